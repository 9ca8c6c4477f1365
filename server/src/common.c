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

int srv_fault(struct soap *soap, gboolean sender, const char *subcode, const char *subcode2,
               const char *reason) {
  /* gSOAP keeps the reason's pointer until the fault is sent: a copy in the
   * request's arena outlives the caller's string. */
  const char *text = soap_strdup(soap, reason);
  if (sender)
    soap_sender_fault_subcode(soap, subcode, text, NULL);
  else
    soap_receiver_fault_subcode(soap, subcode, text, NULL);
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

int srv_fault_not_supported(struct soap *soap, const char *subcode2, const char *reason) {
  return srv_fault(soap, FALSE, "ter:ActionNotSupported", subcode2, reason);
}

char *srv_xaddr(struct soap *soap, const char *path) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  char host[INET6_ADDRSTRLEN] = "127.0.0.1";
  unsigned port = 80;
  if (soap_valid_socket(soap->socket) && getsockname(soap->socket, (struct sockaddr *)&addr, &len) == 0) {
    if (addr.ss_family == AF_INET) {
      const struct sockaddr_in *in = (const struct sockaddr_in *)&addr;
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)&addr;
      char text[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      g_snprintf(host, sizeof host, "[%s]", text);
      port = ntohs(in6->sin6_port);
    }
  }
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
