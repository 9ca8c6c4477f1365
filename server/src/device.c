/* Device service: the clock, capabilities, services and device information
 * that a client reads when it connects, and the system's network, DNS,
 * NTP and users as read-only facts: this server does not own the camera's
 * network, so every Set of them answers ActionNotSupported.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lumo-imaging.h"
#include "discovery.h"
#include "auth.h"
#include "identity.h"
#include "server.h"
#include "sysinfo.h"

#define NEW(soap, type) ((type *)soap_malloc0(soap, sizeof(type)))

static void *soap_malloc0(struct soap *soap, size_t size) {
  void *p = soap_malloc(soap, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

static enum xsd__boolean *boolean(struct soap *soap, gboolean value) {
  enum xsd__boolean *b = NEW(soap, enum xsd__boolean);
  *b = value ? xsd__boolean__true_ : xsd__boolean__false_;
  return b;
}

static struct tt__DateTime *date_time(struct soap *soap, const struct tm *tm) {
  struct tt__DateTime *dt = NEW(soap, struct tt__DateTime);
  dt->Date = NEW(soap, struct tt__Date);
  dt->Time = NEW(soap, struct tt__Time);
  dt->Date->Year = tm->tm_year + 1900;
  dt->Date->Month = tm->tm_mon + 1;
  dt->Date->Day = tm->tm_mday;
  dt->Time->Hour = tm->tm_hour;
  dt->Time->Minute = tm->tm_min;
  dt->Time->Second = tm->tm_sec;
  return dt;
}

int __tds__GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTime *request,
                                struct _tds__GetSystemDateAndTimeResponse *response) {
  (void)request;
  time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  struct tt__SystemDateTime *sdt = NEW(soap, struct tt__SystemDateTime);
  /* The reference server reports the host's clock in UTC. */
  sdt->DateTimeType = tt__SetDateTimeType__Manual;
  sdt->DaylightSavings = xsd__boolean__false_;
  sdt->TimeZone = NEW(soap, struct tt__TimeZone);
  sdt->TimeZone->TZ = soap_strdup(soap, "UTC0");
  sdt->UTCDateTime = date_time(soap, &utc);
  sdt->LocalDateTime = date_time(soap, &utc);
  response->SystemDateAndTime = sdt;
  return SOAP_OK;
}

static gboolean wants(const struct _tds__GetCapabilities *request, enum tt__CapabilityCategory category) {
  if (request->__sizeCategory == 0) return TRUE;
  for (int i = 0; i < request->__sizeCategory; i++)
    if (request->Category[i] == tt__CapabilityCategory__All || request->Category[i] == category) return TRUE;
  return FALSE;
}

int __tds__GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *request,
                           struct _tds__GetCapabilitiesResponse *response) {
  /* Categories of services this device does not have are a fault. */
  for (int i = 0; i < request->__sizeCategory; i++) {
    enum tt__CapabilityCategory c = request->Category[i];
    if (c != tt__CapabilityCategory__All && c != tt__CapabilityCategory__Device &&
        c != tt__CapabilityCategory__Media && c != tt__CapabilityCategory__Imaging)
      return srv_fault_not_supported(soap, "ter:NoSuchService", "The device does not have this service");
  }
  struct tt__Capabilities *caps = NEW(soap, struct tt__Capabilities);
  if (wants(request, tt__CapabilityCategory__Device)) {
    struct tt__DeviceCapabilities *d = caps->Device = NEW(soap, struct tt__DeviceCapabilities);
    d->XAddr = srv_xaddr(soap, SRV_DEVICE_PATH);
    d->Security = NEW(soap, struct tt__SecurityCapabilities);
    d->System = NEW(soap, struct tt__SystemCapabilities);
    d->System->__sizeSupportedVersions = 1;
    d->System->SupportedVersions = NEW(soap, struct tt__OnvifVersion);
    d->System->SupportedVersions->Major = 25;
    d->System->SupportedVersions->Minor = 12;
  }
  if (wants(request, tt__CapabilityCategory__Imaging)) {
    caps->Imaging = NEW(soap, struct tt__ImagingCapabilities);
    caps->Imaging->XAddr = srv_xaddr(soap, SRV_IMAGING_PATH);
  }
  if (wants(request, tt__CapabilityCategory__Media)) {
    caps->Media = NEW(soap, struct tt__MediaCapabilities);
    caps->Media->XAddr = srv_xaddr(soap, SRV_MEDIA_PATH);
    /* RTP in RTSP when a stream is configured (--stream-uri); never multicast. */
    caps->Media->StreamingCapabilities = NEW(soap, struct tt__RealTimeStreamingCapabilities);
    caps->Media->StreamingCapabilities->RTPMulticast = boolean(soap, FALSE);
    caps->Media->StreamingCapabilities->RTP_USCORETCP = boolean(soap, FALSE);
    caps->Media->StreamingCapabilities->RTP_USCORERTSP_USCORETCP = boolean(soap, srv_media_streaming());
  }
  response->Capabilities = caps;
  return SOAP_OK;
}

/* The Device service's capabilities, in one place for GetServiceCapabilities
 * and the literal form of GetServices. */
static struct tds__DeviceServiceCapabilities *device_capabilities(struct soap *soap) {
  struct tds__DeviceServiceCapabilities *c = NEW(soap, struct tds__DeviceServiceCapabilities);
  c->Network = NEW(soap, struct tds__NetworkCapabilities);
  c->Security = NEW(soap, struct tds__SecurityCapabilities);
  c->Security->UsernameToken = boolean(soap, TRUE);
  c->Security->HttpDigest = boolean(soap, FALSE);
  c->System = NEW(soap, struct tds__SystemCapabilities);
  return c;
}

int __tds__GetServiceCapabilities(struct soap *soap, struct _tds__GetServiceCapabilities *request,
                                  struct _tds__GetServiceCapabilitiesResponse *response) {
  (void)request;
  response->Capabilities = device_capabilities(soap);
  return SOAP_OK;
}

char *srv_device_capabilities_xml(struct soap *soap) {
  (void)soap;
  return soap_strdup(soap,
                     "<tds:Capabilities><tds:Network/><tds:Security UsernameToken=\"true\" HttpDigest=\"false\"/>"
                     "<tds:System/></tds:Capabilities>");
}

static struct tds__Service service(struct soap *soap, const char *ns, const char *path, int major, int minor,
                                   char *capabilities) {
  struct tds__Service s;
  memset(&s, 0, sizeof s);
  s.Namespace = soap_strdup(soap, ns);
  s.XAddr = srv_xaddr(soap, path);
  s.Version = NEW(soap, struct tt__OnvifVersion);
  s.Version->Major = major;
  s.Version->Minor = minor;
  if (capabilities != NULL) {
    s.Capabilities = NEW(soap, struct _tds__Service_Capabilities);
    s.Capabilities->__any = capabilities;
  }
  return s;
}

int __tds__GetServices(struct soap *soap, struct _tds__GetServices *request,
                       struct _tds__GetServicesResponse *response) {
  gboolean with = request->IncludeCapability == xsd__boolean__true_;
  struct tds__Service *list = soap_malloc(soap, 3 * sizeof *list);
  list[0] = service(soap, SRV_NS_DEVICE, SRV_DEVICE_PATH, 25, 12, with ? srv_device_capabilities_xml(soap) : NULL);
  list[1] = service(soap, SRV_NS_MEDIA, SRV_MEDIA_PATH, 25, 12, with ? srv_media_capabilities_xml(soap) : NULL);
  list[2] =
      service(soap, SRV_NS_IMAGING, SRV_IMAGING_PATH, 25, 12, with ? srv_imaging_capabilities_xml(soap) : NULL);
  response->__sizeService = 3;
  response->Service = list;
  return SOAP_OK;
}

int __tds__GetDeviceInformation(struct soap *soap, struct _tds__GetDeviceInformation *request,
                                struct _tds__GetDeviceInformationResponse *response) {
  (void)request;
  response->Manufacturer = soap_strdup(soap, "lumo-imaging");
  response->Model = soap_strdup(soap, "lumo-onvif-server");
  response->FirmwareVersion = soap_strdup(soap, LUMO_SERVER_VERSION);
  response->SerialNumber = soap_strdup(soap, srv_identity_serial());
  response->HardwareId = soap_strdup(soap, srv_identity_hardware_id());
  return SOAP_OK;
}

int __tds__GetScopes(struct soap *soap, struct _tds__GetScopes *request, struct _tds__GetScopesResponse *response) {
  (void)request;
  const char *const *scopes = srv_discovery_scopes();
  int n = (int)g_strv_length((char **)scopes);
  response->__sizeScopes = n;
  response->Scopes = soap_malloc(soap, (size_t)n * sizeof(struct tt__Scope));
  for (int i = 0; i < n; i++) {
    response->Scopes[i].ScopeDef = tt__ScopeDefinition__Fixed;
    response->Scopes[i].ScopeItem = soap_strdup(soap, scopes[i]);
  }
  return SOAP_OK;
}

int __tds__GetDiscoveryMode(struct soap *soap, struct _tds__GetDiscoveryMode *request,
                            struct _tds__GetDiscoveryModeResponse *response) {
  (void)soap;
  (void)request;
  response->DiscoveryMode = srv_discovery_running() && srv_discovery_discoverable()
                                ? tt__DiscoveryMode__Discoverable
                                : tt__DiscoveryMode__NonDiscoverable;
  return SOAP_OK;
}

int __tds__SetDiscoveryMode(struct soap *soap, struct _tds__SetDiscoveryMode *request,
                            struct _tds__SetDiscoveryModeResponse *response) {
  (void)response;
  gboolean discoverable = request->DiscoveryMode == tt__DiscoveryMode__Discoverable;
  if (!srv_discovery_running()) {
    if (!discoverable) return SOAP_OK; /* it already is not */
    return srv_fault(soap, FALSE, "ter:Action", NULL,
                     "WS-Discovery is off in this server (--no-discovery, or a loopback listen address)");
  }
  srv_discovery_set_discoverable(discoverable);
  return SOAP_OK;
}

/* ------------------------------------------------------------ system facts */

static int network_not_owned(struct soap *soap) {
  return srv_fault_not_supported(soap, NULL, "This server reports the system's network and users; it does not change them");
}

static struct tt__PrefixedIPv4Address ipv4_address(struct soap *soap, const SrvAddress *a) {
  struct tt__PrefixedIPv4Address out = {soap_strdup(soap, a->address), (int)a->prefix};
  return out;
}

static struct tt__PrefixedIPv6Address ipv6_address(struct soap *soap, const SrvAddress *a) {
  struct tt__PrefixedIPv6Address out = {soap_strdup(soap, a->address), (int)a->prefix};
  return out;
}

/* Addresses as the system has them: ONVIF's "manual" ones, link-local ones
 * apart; nothing here knows whether DHCP gave them, so DHCP is off. */
static struct tt__IPv4NetworkInterface *ipv4_interface(struct soap *soap, const SrvInterface *it) {
  struct tt__IPv4NetworkInterface *v4 = NEW(soap, struct tt__IPv4NetworkInterface);
  v4->Enabled = it->n_ipv4 > 0 ? xsd__boolean__true_ : xsd__boolean__false_;
  struct tt__IPv4Configuration *c = v4->Config = NEW(soap, struct tt__IPv4Configuration);
  c->DHCP = xsd__boolean__false_;
  c->Manual = soap_malloc(soap, (it->n_ipv4 + 1) * sizeof *c->Manual);
  for (guint i = 0; i < it->n_ipv4; i++) {
    if (g_str_has_prefix(it->ipv4[i].address, "169.254.") && c->LinkLocal == NULL) {
      c->LinkLocal = NEW(soap, struct tt__PrefixedIPv4Address);
      *c->LinkLocal = ipv4_address(soap, &it->ipv4[i]);
    } else {
      c->Manual[c->__sizeManual++] = ipv4_address(soap, &it->ipv4[i]);
    }
  }
  return v4;
}

static struct tt__IPv6NetworkInterface *ipv6_interface(struct soap *soap, const SrvInterface *it) {
  struct tt__IPv6NetworkInterface *v6 = NEW(soap, struct tt__IPv6NetworkInterface);
  v6->Enabled = it->n_ipv6 > 0 ? xsd__boolean__true_ : xsd__boolean__false_;
  struct tt__IPv6Configuration *c = v6->Config = NEW(soap, struct tt__IPv6Configuration);
  c->DHCP = tt__IPv6DHCPConfiguration__Off;
  c->Manual = soap_malloc(soap, (it->n_ipv6 + 1) * sizeof *c->Manual);
  c->LinkLocal = soap_malloc(soap, (it->n_ipv6 + 1) * sizeof *c->LinkLocal);
  for (guint i = 0; i < it->n_ipv6; i++) {
    struct in6_addr a;
    gboolean link_local = inet_pton(AF_INET6, it->ipv6[i].address, &a) == 1 && IN6_IS_ADDR_LINKLOCAL(&a);
    if (link_local)
      c->LinkLocal[c->__sizeLinkLocal++] = ipv6_address(soap, &it->ipv6[i]);
    else
      c->Manual[c->__sizeManual++] = ipv6_address(soap, &it->ipv6[i]);
  }
  return v6;
}

int __tds__GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *request,
                                struct _tds__GetNetworkInterfacesResponse *response) {
  (void)request;
  guint n = 0;
  g_autofree SrvInterface *list = srv_sysinfo_interfaces(&n);
  /* The answer needs one interface at least. */
  if (n == 0) return srv_fault_not_supported(soap, NULL, "The system has no network interface with a hardware address");
  response->__sizeNetworkInterfaces = (int)n;
  response->NetworkInterfaces = soap_malloc(soap, n * sizeof *response->NetworkInterfaces);
  for (guint i = 0; i < n; i++) {
    const SrvInterface *it = &list[i];
    struct tt__NetworkInterface *ni = &response->NetworkInterfaces[i];
    memset(ni, 0, sizeof *ni);
    ni->token = soap_strdup(soap, it->name);
    ni->Enabled = it->up ? xsd__boolean__true_ : xsd__boolean__false_;
    ni->Info = NEW(soap, struct tt__NetworkInterfaceInfo);
    ni->Info->Name = soap_strdup(soap, it->name);
    ni->Info->HwAddress = soap_strdup(soap, it->hw);
    if (it->mtu > 0) {
      ni->Info->MTU = NEW(soap, int);
      *ni->Info->MTU = (int)it->mtu;
    }
    ni->IPv4 = ipv4_interface(soap, it);
    ni->IPv6 = ipv6_interface(soap, it);
  }
  return SOAP_OK;
}

int __tds__GetHostname(struct soap *soap, struct _tds__GetHostname *request,
                       struct _tds__GetHostnameResponse *response) {
  (void)request;
  char name[256];
  struct tt__HostnameInformation *h = response->HostnameInformation = NEW(soap, struct tt__HostnameInformation);
  h->FromDHCP = xsd__boolean__false_;
  if (gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    if (srv_sysinfo_dns_name_valid(name)) h->Name = soap_strdup(soap, name);
  }
  return SOAP_OK;
}

static void ip_address(struct soap *soap, const char *text, struct tt__IPAddress *out) {
  memset(out, 0, sizeof *out);
  if (strchr(text, ':') != NULL) {
    out->Type = tt__IPType__IPv6;
    out->IPv6Address = soap_strdup(soap, text);
  } else {
    out->Type = tt__IPType__IPv4;
    out->IPv4Address = soap_strdup(soap, text);
  }
}

int __tds__GetDNS(struct soap *soap, struct _tds__GetDNS *request, struct _tds__GetDNSResponse *response) {
  (void)request;
  g_auto(GStrv) servers = NULL;
  g_auto(GStrv) search = NULL;
  srv_sysinfo_dns(&servers, &search);
  struct tt__DNSInformation *d = response->DNSInformation = NEW(soap, struct tt__DNSInformation);
  /* What the resolver uses, whoever wrote it there: "manual" to ONVIF. */
  d->FromDHCP = xsd__boolean__false_;
  guint n = g_strv_length(servers), m = g_strv_length(search);
  d->__sizeSearchDomain = (int)m;
  d->SearchDomain = soap_malloc(soap, (m + 1) * sizeof *d->SearchDomain);
  for (guint i = 0; i < m; i++) d->SearchDomain[i] = soap_strdup(soap, search[i]);
  d->__sizeDNSManual = (int)n;
  d->DNSManual = soap_malloc(soap, (n + 1) * sizeof *d->DNSManual);
  for (guint i = 0; i < n; i++) ip_address(soap, servers[i], &d->DNSManual[i]);
  return SOAP_OK;
}

int __tds__GetNTP(struct soap *soap, struct _tds__GetNTP *request, struct _tds__GetNTPResponse *response) {
  (void)request;
  g_auto(GStrv) servers = srv_sysinfo_ntp();
  struct tt__NTPInformation *t = response->NTPInformation = NEW(soap, struct tt__NTPInformation);
  t->FromDHCP = xsd__boolean__false_;
  guint n = g_strv_length(servers);
  t->__sizeNTPManual = (int)n;
  t->NTPManual = soap_malloc(soap, (n + 1) * sizeof *t->NTPManual);
  for (guint i = 0; i < n; i++) {
    struct tt__NetworkHost *h = &t->NTPManual[i];
    memset(h, 0, sizeof *h);
    guint8 buf[16];
    if (inet_pton(AF_INET, servers[i], buf) == 1) {
      h->Type = tt__NetworkHostType__IPv4;
      h->IPv4Address = soap_strdup(soap, servers[i]);
    } else if (inet_pton(AF_INET6, servers[i], buf) == 1) {
      h->Type = tt__NetworkHostType__IPv6;
      h->IPv6Address = soap_strdup(soap, servers[i]);
    } else {
      h->Type = tt__NetworkHostType__DNS;
      h->DNSname = soap_strdup(soap, servers[i]);
    }
  }
  return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *request,
                               struct _tds__GetNetworkProtocolsResponse *response) {
  (void)request;
  struct tt__NetworkProtocol *p = NEW(soap, struct tt__NetworkProtocol);
  p->Name = tt__NetworkProtocolType__HTTP;
  p->Enabled = xsd__boolean__true_;
  p->__sizePort = 1;
  p->Port = NEW(soap, int);
  *p->Port = (int)srv_local_port(soap);
  response->__sizeNetworkProtocols = 1;
  response->NetworkProtocols = p;
  return SOAP_OK;
}

int __tds__GetUsers(struct soap *soap, struct _tds__GetUsers *request, struct _tds__GetUsersResponse *response) {
  (void)request;
  g_auto(GStrv) names = srv_users_names();
  guint n = g_strv_length(names);
  response->__sizeUser = (int)n;
  response->User = soap_malloc(soap, (n + 1) * sizeof *response->User);
  for (guint i = 0; i < n; i++) {
    struct tt__User *u = &response->User[i];
    memset(u, 0, sizeof *u);
    u->Username = soap_strdup(soap, names[i]);
    /* Every user of the users file may do everything this server does. */
    u->UserLevel = tt__UserLevel__Administrator;
  }
  return SOAP_OK;
}

/* The Set counterparts: one answer. */
#define NOT_OWNED(op)                                                                          \
  int __tds__##op(struct soap *soap, struct _tds__##op *request, struct _tds__##op##Response *response) { \
    (void)request;                                                                             \
    (void)response;                                                                            \
    return network_not_owned(soap);                                                            \
  }

NOT_OWNED(SetNetworkInterfaces)
NOT_OWNED(SetHostname)
NOT_OWNED(SetHostnameFromDHCP)
NOT_OWNED(SetDNS)
NOT_OWNED(SetNTP)
NOT_OWNED(SetNetworkProtocols)
NOT_OWNED(CreateUsers)
NOT_OWNED(DeleteUsers)
NOT_OWNED(SetUser)
