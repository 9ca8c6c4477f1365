/* Device service: the clock, capabilities, services and device information
 * that a client reads when it connects.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>
#include <time.h>

#include "lumo-imaging.h"
#include "discovery.h"
#include "server.h"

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
  response->SerialNumber = soap_strdup(soap, "0");
  response->HardwareId = soap_strdup(soap, "reference");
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
