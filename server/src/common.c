/* Faults, XAddrs and video source tokens, shared by the three services.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "imaging-service.h"
#include "lumo-imaging.h"
#include "server.h"

/* A camera has a handful of video sources; a daemon that reports more is
 * answered with this many. */
#define MAX_SOURCES 64

SrvRequest *srv_request(struct soap *soap) { return (SrvRequest *)soap->user; }

/* ONVIF Core's generic fault table: each ter: subcode with its SOAP code
 * and its reason text.  Clients match on these texts (Home Assistant takes
 * a GetNetworkInterfaces fault as "no interfaces" only when its reason says
 * "not implemented"), so the reason is always the standard one; what this
 * server has to say about the case goes into the fault's Detail. */
static const SrvFaultReason fault_reasons[] = {
    {"ter:WellFormed", TRUE, "Well-formed Error"},
    {"ter:TagMismatch", TRUE, "Tag Mismatch"},
    {"ter:Tag", TRUE, "No Tag"},
    {"ter:Namespace", TRUE, "Namespace Error"},
    {"ter:MissingAttr", TRUE, "Required Attribute not present"},
    {"ter:ProhibAttr", TRUE, "Prohibited Attribute"},
    {"ter:InvalidArgs", TRUE, "Invalid Args"},
    {"ter:InvalidArgVal", TRUE, "Argument Value Invalid"},
    {"ter:UnknownAction", TRUE, "Unknown Action"},
    {"ter:OperationProhibited", TRUE, "Operation not Permitted"},
    {"ter:NotAuthorized", TRUE, "Sender not Authorized"},
    {"ter:ActionNotSupported", FALSE, "Optional Action Not Implemented"},
    {"ter:Action", FALSE, "Action Failed"},
    {"ter:OutofMemory", FALSE, "Out of Memory"},
    {"ter:CriticalError", FALSE, "Critical Error"},
};

const SrvFaultReason *srv_fault_reason(const char *subcode) {
  for (gsize i = 0; subcode != NULL && i < G_N_ELEMENTS(fault_reasons); i++)
    if (strcmp(fault_reasons[i].subcode, subcode) == 0) return &fault_reasons[i];
  return NULL;
}

/* The detail as one element of our own namespace: the Detail of a SOAP 1.2
 * fault holds elements, not text. */
static char *detail_xml(struct soap *soap, const char *detail) {
  if (detail == NULL || detail[0] == '\0') return NULL;
  g_autofree char *text = g_markup_escape_text(detail, -1);
  g_autofree char *xml = g_strdup_printf("<lumo:Text xmlns:lumo=\"" SRV_NS_FAULT_DETAIL "\">%s</lumo:Text>", text);
  return soap_strdup(soap, xml);
}

int srv_fault(struct soap *soap, gboolean sender, const char *subcode, const char *subcode2,
               const char *detail) {
  const SrvFaultReason *standard = srv_fault_reason(subcode);
  /* A subcode outside the table is a fault of this code, not of the
   * request: it still goes out, with the detail as its reason. */
  g_warn_if_fail(standard != NULL);
  const char *reason = standard != NULL ? standard->reason : detail;
  if (standard != NULL) sender = standard->sender;
  /* gSOAP keeps the strings' pointers until the fault is sent: copies in the
   * request's arena outlive the caller's. */
  const char *text = soap_strdup(soap, reason);
  const char *xml = standard != NULL && g_strcmp0(detail, reason) != 0 ? detail_xml(soap, detail) : NULL;
  if (sender)
    soap_sender_fault_subcode(soap, subcode, text, xml);
  else
    soap_receiver_fault_subcode(soap, subcode, text, xml);
  struct SOAP_ENV__Code *code = soap->fault ? soap->fault->SOAP_ENV__Code : NULL;
  if (subcode2 != NULL && code != NULL && code->SOAP_ENV__Subcode != NULL) {
    struct SOAP_ENV__Code *inner = soap_malloc(soap, sizeof *inner);
    if (inner != NULL) {
      inner->SOAP_ENV__Value = soap_strdup(soap, subcode2);
      inner->SOAP_ENV__Subcode = NULL;
      code->SOAP_ENV__Subcode->SOAP_ENV__Subcode = inner;
    }
  }
  SrvRequest *req = srv_request(soap);
  if (req != NULL)
    g_strlcpy(req->outcome, subcode2 != NULL ? subcode2 : subcode, sizeof req->outcome);
  return SOAP_FAULT;
}

int srv_fault_no_source(struct soap *soap, const char *token) {
  g_autofree char *why = g_strdup_printf("No video source with token '%.32s'", token ? token : "");
  return srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:NoSource", why);
}

int srv_fault_not_supported(struct soap *soap, const char *subcode2, const char *detail) {
  return srv_fault(soap, FALSE, "ter:ActionNotSupported", subcode2, detail);
}

/* The local address and port of the request's connection (what the client
 * reached); "127.0.0.1" and 80 when the socket cannot say. */
static unsigned local_address(struct soap *soap, char *host, gsize size) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  g_strlcpy(host, "127.0.0.1", size);
  unsigned port = 80;
  /* The address the client reached, as the event loop saw it. */
  const SrvRequest *req = srv_request(soap);
  const char *colon = req != NULL ? strrchr(req->local, ':') : NULL;
  if (colon != NULL) {
    g_strlcpy(host, req->local, MIN(size, (gsize)(colon - req->local) + 1));
    return (unsigned)g_ascii_strtoull(colon + 1, NULL, 10);
  }
  if (soap_valid_socket(soap->socket) && getsockname(soap->socket, (struct sockaddr *)&addr, &len) == 0) {
    if (addr.ss_family == AF_INET) {
      const struct sockaddr_in *in = (const struct sockaddr_in *)&addr;
      inet_ntop(AF_INET, &in->sin_addr, host, size);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)&addr;
      char text[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      g_snprintf(host, size, "[%s]", text);
      port = ntohs(in6->sin6_port);
    }
  }
  return port;
}

unsigned srv_local_port(struct soap *soap) {
  char host[INET6_ADDRSTRLEN + 2];
  return local_address(soap, host, sizeof host);
}

char *srv_xaddr(struct soap *soap, const char *path) {
  char host[INET6_ADDRSTRLEN + 2];
  unsigned port = local_address(soap, host, sizeof host);
  char url[128];
  g_snprintf(url, sizeof url, "http://%s:%u%s", host, port, path);
  return soap_strdup(soap, url);
}

guint srv_source_count(void) {
  guint32 n = 0;
  if (!isvc_source_count(&n)) return 0;
  return MIN(n, MAX_SOURCES);
}

/* The one spelling of a source number: decimal digits, no leading zero. */
static gboolean canonical_token(const char *token) {
  if (token == NULL || token[0] == '\0' || (token[0] == '0' && token[1] != '\0')) return FALSE;
  for (const char *p = token; *p != '\0'; p++)
    if (!g_ascii_isdigit(*p) || p - token >= 10) return FALSE;
  return TRUE;
}

gboolean srv_resolve_source(struct soap *soap, const char *token, gint32 *source) {
  guint32 reserved = 0;
  /* Checked here as well as by the host's conversion that the library
   * calls, so that no other spelling ("00", "+0") names a source whatever
   * the host. */
  if (canonical_token(token) && lumo_exists_video_source(token, source, &reserved)) return TRUE;
  srv_fault_no_source(soap, token);
  return FALSE;
}
