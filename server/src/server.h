/* lumo-onvif-server: what the parts of the server share.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_H
#define SRV_SERVER_H

#include <glib.h>

#include "soapH.h"
#include "xmlguard.h"

/* Paths of the three services; the Device service's is the ONVIF convention. */
#define SRV_DEVICE_PATH "/onvif/device_service"
#define SRV_MEDIA_PATH "/onvif/media_service"
#define SRV_IMAGING_PATH "/onvif/imaging_service"

#define SRV_NS_DEVICE "http://www.onvif.org/ver10/device/wsdl"
#define SRV_NS_MEDIA "http://www.onvif.org/ver10/media/wsdl"
#define SRV_NS_IMAGING "http://www.onvif.org/ver20/imaging/wsdl"

/* What one worker thread knows about the request it is serving; reached
 * through soap->user. */
typedef struct {
  char peer[64];       /* client address, for the log */
  char operation[64];  /* local name of the body's first element */
  char outcome[96];    /* "ok" or the fault's most specific subcode */
  char user[64];       /* authenticated user, empty when none */
  char local[64];      /* "ADDR:PORT" the client reached, for the XAddrs */
  int stand_in;        /* gSOAP's socket, never the client's: nothing is sent on it */
  const char *input;   /* the whole request as the event loop read it */
  gsize input_len, input_pos;
  GByteArray *answer;  /* the answer's body, which the event loop writes */
  int status;          /* the answer's HTTP status, 0 until gSOAP starts one */
  char content_type[96];
  gboolean keep_alive;  /* the answer keeps the connection open */
  gboolean warm_up;     /* the server's own request at start (never from the network) */
  gboolean extra_token; /* a second Security header or UsernameToken came */
  gboolean in_body;     /* the HTTP header was read: what arrives is XML */
  gboolean compressed;  /* the body came with a Content-Encoding */
  gboolean served;      /* handed to the service: credentials checked or none needed */
  SrvXmlGuard xml;      /* the check of the XML as it arrives */
  guint skipped;        /* elements of the Body that gSOAP skipped (no record has a place for them) */
  char skipped_names[4][64]; /* the first of them, as they came */
} SrvRequest;

SrvRequest *srv_request(struct soap *soap);

/* Faults as ONVIF defines them: env:Sender or env:Receiver, then one or two
 * ter: subcodes.  The reason is the standard text of the first subcode
 * (srv_fault_reason), which also decides Sender or Receiver; `detail`, when
 * it says more than that text, goes into the fault's Detail as one
 * lumo:Text element.  Returns SOAP_FAULT for the operation to return. */
int srv_fault(struct soap *soap, gboolean sender, const char *subcode, const char *subcode2,
               const char *detail);
int srv_fault_no_source(struct soap *soap, const char *token);
int srv_fault_not_supported(struct soap *soap, const char *subcode2, const char *detail);

/* The namespace of the element that carries a fault's detail. */
#define SRV_NS_FAULT_DETAIL "urn:lumo-imaging:fault-detail"

/* One row of ONVIF Core's generic fault table. */
typedef struct {
  const char *subcode; /* "ter:ActionNotSupported" */
  gboolean sender;     /* env:Sender, else env:Receiver */
  const char *reason;  /* "Optional Action Not Implemented" */
} SrvFaultReason;

/* The row of a generic subcode, or NULL for one the table lacks. */
const SrvFaultReason *srv_fault_reason(const char *subcode);

/* The XAddr of a service path, built from the local address the request
 * came in on (what the client reached), in the request's arena. */
char *srv_xaddr(struct soap *soap, const char *path);
/* The local port of the request's connection: the port the server listens on. */
unsigned srv_local_port(struct soap *soap);

/* Number of video sources as the library sees them (tokens "0".."n-1"). */
guint srv_source_count(void);

/* Video source token to the library's source number; NoSource fault (and
 * FALSE) when the token names no source. */
gboolean srv_resolve_source(struct soap *soap, const char *token, gint32 *source);

/* Capabilities of the three services as literal XML, for GetServices with
 * IncludeCapability. */
char *srv_device_capabilities_xml(struct soap *soap);
char *srv_media_capabilities_xml(struct soap *soap);
char *srv_imaging_capabilities_xml(struct soap *soap);

/* The streams a camera's integrator configured: the i-th URI is video
 * source i's; sources past the lists have none.  What the streams carry is
 * one format for all. */
typedef struct {
  char **stream_uris, **snapshot_uris; /* owned by the caller, for the process's life */
  guint n_streams, n_snapshots;
  int width, height, rate, quality; /* quality 0..100 */
} SrvStreamConfig;

/* Before the first request; without it no source has a stream. */
void srv_media_set_streams(const SrvStreamConfig *config);
gboolean srv_media_streaming(void);

/* srv_log and srv_log_request. */
#include "journal.h"

#endif /* SRV_SERVER_H */
