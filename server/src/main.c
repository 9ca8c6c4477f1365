/* lumo-onvif-server: a reference ONVIF server (Device, Media and Imaging
 * services) on gSOAP, answering Imaging requests through liblumo-imaging.
 *
 *   lumo-onvif-server --listen 127.0.0.1:8080 --users FILE [--bus-address ADDRESS]
 *                     [--keep-alive-timeout S] [--keep-alive-requests N] ...
 *                     [--no-discovery | --discovery-interface NAME...] [--uuid UUID] [--serial TEXT]
 *   lumo-onvif-server --version
 *
 * libmicrohttpd's event loop owns the connections and reads each request
 * whole (net.c); a fixed pool of workers serves it from that buffer, each
 * with its own gSOAP context, and hands back the answer, which the event
 * loop writes.  Requests are bounded in size and time, connections and
 * queued requests per peer address and in all, and every request is logged
 * with its operation, outcome and time.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>

#include "auth.h"
#include "episode.h"
#include "discovery.h"
#include "host.h"
#include "identity.h"
#include "lifecycle.h"
#include "net.h"
#include "replay.h"
#include "soap.nsmap"
#include "server.h"
#include "warm.h"
#include "wsseapi.h"

/* Limits that keep a slow or hostile client from exhausting the server;
 * DEFAULT_* are the defaults of the options that set them. */
#define MAX_REQUEST_BYTES (64 * 1024) /* ONVIF requests here are a few KiB */
#define MAX_HEADER_BYTES (16 * 1024)  /* the header as rebuilt for gSOAP, within the connection's buffer */
#define MAX_XML_DEPTH 64
#define MAX_XML_OCCURS 1024
#define DEFAULT_THREADS 4
#define MAX_THREADS 64
#define MAX_KEEPALIVE_REQUESTS 100000
#define MAX_TIMEOUT_S 3600.0
#define MAX_CONNECTIONS 100000
#define LISTEN_BACKLOG 4096 /* the kernel takes at most net.core.somaxconn */

static volatile sig_atomic_t stopping;

static void on_signal(int sig) {
  (void)sig;
  stopping = 1;
}

static gboolean auth_required = TRUE;

/* Which requests need credentials.  GetSystemDateAndTime never does: a
 * client reads the clock first to compute its password digest, and its token
 * may be stale until it has.  The discovery operations (GetServices,
 * GetCapabilities and the Device service's GetServiceCapabilities) answer a
 * client without credentials, as ONVIF's pre-authentication class wants;
 * credentials that come with them are checked all the same, so that a client
 * with a wrong password learns it when it connects.  Everything else needs
 * a valid UsernameToken. */
static gboolean needs_credentials(struct soap *soap) {
  static const char *const discovery[] = {"tds:GetCapabilities", "tds:GetServices", "tds:GetServiceCapabilities"};
  if (soap_match_tag(soap, soap->tag, "tds:GetSystemDateAndTime") == SOAP_OK) return FALSE;
  for (gsize i = 0; i < G_N_ELEMENTS(discovery); i++)
    if (soap_match_tag(soap, soap->tag, discovery[i]) == SOAP_OK)
      return soap->header != NULL && soap->header->wsse__Security != NULL;
  return TRUE;
}

/* Each service path serves its own service's operations only. */
static const struct {
  const char *path;
  const char *ns; /* the prefix of the service's namespace, as in the nsmap */
} services[] = {{SRV_DEVICE_PATH, "tds:"}, {SRV_MEDIA_PATH, "trt:"}, {SRV_IMAGING_PATH, "timg:"}};

/* The nsmap prefix of the service at the request's path (its query left
 * aside), or NULL when no service is there. */
static const char *service_at(const struct soap *soap) {
  const char *path = soap->path;
  gsize len = strcspn(path, "?");
  for (gsize i = 0; i < G_N_ELEMENTS(services); i++)
    if (strlen(services[i].path) == len && strncmp(path, services[i].path, len) == 0) return services[i].ns;
  return NULL;
}

/* gSOAP's receive: the request that the event loop read whole.  Its end is the
 * end of the input (0), so that a document cut short fails at once. */
static size_t recv_buffered(struct soap *soap, char *buf, size_t size) {
  SrvRequest *req = srv_request(soap);
  gsize n = MIN(size, req->input_len - req->input_pos);
  memcpy(buf, req->input + req->input_pos, n);
  req->input_pos += n;
  return n;
}

/* gSOAP's start of an HTTP answer, which begin_response wraps. */
static int (*http_response)(struct soap *soap, int status, ULONG64 count);

/* status is gSOAP's error code for a fault, or an HTTP status.  After a
 * request that gSOAP could not read (a fault of gSOAP's own, not one of a
 * service), the connection goes. */
static int begin_response(struct soap *soap, int status, ULONG64 count) {
  SrvRequest *req = srv_request(soap);
  if (req != NULL && status > SOAP_OK && status < 100 && status != SOAP_FAULT) req->keep_alive = FALSE;
  return http_response(soap, status, count);
}

/* gSOAP's writer of HTTP header fields, which post_header wraps. */
static int (*http_post_header)(struct soap *soap, const char *key, const char *val);

/* gSOAP's HTTP answer header goes nowhere: the event loop writes its own.
 * Only the status (from the status line) and the content type are kept;
 * interim answers (100 Continue) were the event loop's to send. */
static int post_header(struct soap *soap, const char *key, const char *val) {
  SrvRequest *req = srv_request(soap);
  if (req == NULL || req->answer == NULL) return http_post_header(soap, key, val);
  if (key != NULL && val == NULL && g_str_has_prefix(key, "HTTP/")) {
    const char *sp = strchr(key, ' ');
    int status = sp != NULL ? atoi(sp + 1) : 0;
    if (status >= 200) req->status = status;
  } else if (key != NULL && val != NULL && g_ascii_strcasecmp(key, "Content-Type") == 0) {
    g_strlcpy(req->content_type, val, sizeof req->content_type);
  }
  return SOAP_OK;
}

/* gSOAP's send: the answer's body, into the job's buffer. */
static int send_buffered(struct soap *soap, const char *s, size_t n) {
  SrvRequest *req = srv_request(soap);
  if (req == NULL || req->answer == NULL) return SOAP_EOF;
  g_byte_array_append(req->answer, (const guint8 *)s, (guint)n);
  return SOAP_OK;
}

/* gSOAP's HTTP header parser, run first by parse_then_guard. */
static int (*http_parse)(struct soap *soap);

/* After the HTTP header, what gSOAP receives is the XML body, which the
 * guard reads from then on (guard_received). */
static int parse_then_guard(struct soap *soap) {
  int rc = http_parse(soap);
  SrvRequest *req = srv_request(soap);
  if (rc != SOAP_OK || req == NULL) return rc;
  req->in_body = TRUE;
  /* No client here compresses a request, and the guard reads raw XML. */
  req->compressed = soap->zlib_in != SOAP_ZLIB_NONE;
  return SOAP_OK;
}

/* gSOAP's fpreparerecv: every block of the body as received, after the
 * transfer coding (gSOAP passes the part of the body that came with the
 * header once it has parsed the header).  A refusal stops gSOAP with
 * SOAP_STOP, so that it sends no fault of its own: the worker sends the
 * refusal (send_refusal). */
static int guard_received(struct soap *soap, const char *buf, size_t len) {
  SrvRequest *req = srv_request(soap);
  if (req == NULL || !req->in_body) return SOAP_OK;
  if (req->compressed) return SOAP_STOP;
  return srv_xml_guard_feed(&req->xml, buf, len) == SRV_XML_OK ? SOAP_OK : SOAP_STOP;
}

/* gSOAP has no connection of its own to close: the event loop owns them. */
static int keep_open(struct soap *soap, SOAP_SOCKET s) {
  (void)soap;
  (void)s;
  return SOAP_OK;
}

static int keep_open_shutdown(struct soap *soap, SOAP_SOCKET s, int how) {
  (void)soap;
  (void)s;
  (void)how;
  return SOAP_OK;
}

/* Sends an answer to a refused request; the connection is closed after it. */
static void answer_early(struct soap *soap, int http_status) {
  SrvRequest *req = srv_request(soap);
  req->keep_alive = FALSE;
  soap->socket = req->stand_in; /* gSOAP let go of it when the receive failed */
  if (http_status != 0)
    soap_send_empty_response(soap, http_status);
  else
    soap_send_fault(soap);
}

/* A request that the XML guard or the transfer refused: a Sender fault
 * (HTTP 400), or 415 for a compressed body. */
static gboolean send_refusal(struct soap *soap) {
  SrvRequest *req = srv_request(soap);
  if (req->compressed) {
    g_strlcpy(req->outcome, "refused: a compressed request", sizeof req->outcome);
    answer_early(soap, 415);
    return TRUE;
  }
  if (req->xml.verdict == SRV_XML_OK) {
    /* The event loop read the request whole, so an end of input (with no socket
     * error: a failed send is one too) means that the body ended, at its
     * Content-Length or its last chunk, before its XML did: the answer
     * need not wait for more. */
    if (soap->error != SOAP_EOF || soap->errnum != 0) return FALSE;
    soap->version = 2;
    soap->header = NULL;
    srv_fault(soap, TRUE, "ter:InvalidArgs", NULL, "The request ended before its XML was complete");
    g_strlcpy(req->outcome, "refused: the XML ended early", sizeof req->outcome);
    answer_early(soap, 0);
    return TRUE;
  }
  /* The fault of the version that ONVIF uses, whatever the refused message
   * got to say of it. */
  soap->version = 2;
  soap->header = NULL;
  srv_fault(soap, TRUE, "ter:InvalidArgs", NULL, srv_xml_verdict_text(req->xml.verdict));
  g_snprintf(req->outcome, sizeof req->outcome, "refused: %s", srv_xml_verdict_text(req->xml.verdict));
  answer_early(soap, 0);
  return TRUE;
}

/* One request on the worker's context: the envelope and header are read,
 * the operation is named from the body's first element, the credentials
 * are checked where needs_credentials() says so, then the generated
 * dispatcher deserialises the body and calls the service. */
static void serve_request(struct soap *soap) {
  SrvRequest *req = srv_request(soap);
  srv_xml_guard_init(&req->xml, MAX_XML_DEPTH);
  if (soap_begin_serve(soap) != SOAP_OK) {
    req->keep_alive = FALSE;
    g_strlcpy(req->operation, "-", sizeof req->operation);
    if (send_refusal(soap)) return;
    g_snprintf(req->outcome, sizeof req->outcome, "unreadable request (gSOAP error %d)", soap->error);
    return;
  }
  if (soap_peek_element(soap) != SOAP_OK) {
    /* No operation element: an empty body, or a request too large or too
     * deep, cut off at the limit. */
    req->keep_alive = FALSE;
    g_strlcpy(req->operation, "-", sizeof req->operation);
    if (send_refusal(soap)) return;
    g_snprintf(req->outcome, sizeof req->outcome, "unreadable request (gSOAP error %d)", soap->error);
    if (soap->error < SOAP_STOP) soap_send_fault(soap);
    return;
  }
  const char *colon = strchr(soap->tag, ':');
  g_strlcpy(req->operation, colon ? colon + 1 : soap->tag, sizeof req->operation);
  if (!req->in_body) {
    /* gSOAP reads a bare XML message too, without an HTTP header: that has
     * no path, and the XML guard, which starts after the HTTP header, has
     * not read it. */
    req->keep_alive = FALSE;
    g_strlcpy(req->outcome, "refused: a message without an HTTP header", sizeof req->outcome);
    return;
  }
  const char *ns = service_at(soap);
  if (ns == NULL) {
    g_snprintf(req->outcome, sizeof req->outcome, "no service at %.60s", soap->path);
    soap_send_empty_response(soap, 404);
    return;
  }
  /* An empty local name matches the namespace alone. */
  if (soap_match_tag(soap, soap->tag, ns) != SOAP_OK) {
    soap->header = NULL;
    srv_fault_not_supported(soap, NULL, "The operation is not one of the service at this address");
    soap_send_fault(soap);
    return;
  }
  if (auth_required && !req->warm_up && needs_credentials(soap) && srv_auth_check(soap, req->user, sizeof req->user) != SOAP_OK) {
    soap->header = NULL;
    soap_send_fault(soap);
    return;
  }
  /* Nothing of the request's header (its security token) goes back. */
  soap->header = NULL;
  req->served = TRUE;
  int rc = soap_serve_request(soap);
  if (rc != SOAP_OK && send_refusal(soap)) return;
  if (rc == SOAP_NO_METHOD) {
    srv_fault_not_supported(soap, NULL, "The operation is not supported by this device");
    soap_send_fault(soap);
  } else if (rc != SOAP_OK && rc < SOAP_STOP) {
    if (req->outcome[0] == '\0') g_snprintf(req->outcome, sizeof req->outcome, "gSOAP error %d", rc);
    soap_send_fault(soap);
  } else if (rc == SOAP_OK && req->outcome[0] == '\0') {
    g_strlcpy(req->outcome, "ok", sizeof req->outcome);
  }
}

/* gSOAP asks whether its socket is still alive (it polls it) before it
 * writes a fault, and writes none without one.  A worker's context gets one
 * end of a socket pair that nothing is ever sent on: the answer goes into a
 * buffer (send_buffered), and the event loop owns the client's socket. */
static int stand_in_socket(int pair[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) g_error("socketpair: %s", g_strerror(errno));
  return pair[0];
}

/* Serves a GetImagingSettings of source 0 on a worker's context before the
 * server answers anyone, its answer into a buffer thrown away: the first request of
 * a client then finds gSOAP's parser and serialisers, the service layer and
 * the context's arena as warm as the next one does.  It is not logged, and it
 * needs no credentials: it never comes from the network. */
static void warm_worker_context(struct soap *soap) {
  static const char envelope[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
      "<GetImagingSettings xmlns=\"" SRV_NS_IMAGING "\"><VideoSourceToken>0</VideoSourceToken>"
      "</GetImagingSettings></s:Body></s:Envelope>";
  g_autofree char *request = g_strdup_printf("POST " SRV_IMAGING_PATH " HTTP/1.1\r\nHost: localhost\r\n"
                                             "Content-Type: application/soap+xml; charset=utf-8\r\n"
                                             "Content-Length: %" G_GSIZE_FORMAT "\r\n\r\n%s",
                                             sizeof envelope - 1, envelope);
  SrvRequest req;
  memset(&req, 0, sizeof req);
  req.warm_up = TRUE;
  req.input = request;
  req.input_len = strlen(request);
  g_autoptr(GByteArray) answer = g_byte_array_new();
  req.answer = answer;
  int pair[2];
  soap->user = &req;
  soap->socket = req.stand_in = stand_in_socket(pair);
  soap->keep_alive = 0;
  soap->path[0] = '\0';
  serve_request(soap);
  soap_destroy(soap);
  soap_end(soap);
  soap->socket = SOAP_INVALID_SOCKET;
  close(pair[0]);
  close(pair[1]);
  soap->user = NULL;
}

/* Requests refused before the service had them (credentials, the XML
 * guard, unreadable or for no service) are counted as episodes: a crowd of
 * wrong passwords must not write a line a request. */
static SrvEpisode refused_auth = SRV_EPISODE_INIT("requests refused: not authorized");
static SrvEpisode refused_other =
    SRV_EPISODE_INIT("requests refused before being served: unreadable, refused by the XML guard or for no service");

static void refused_hit(const SrvRequest *req) {
  char what[256];
  g_snprintf(what, sizeof what, "%s %s %s", req->peer, req->operation[0] ? req->operation : "-",
             req->outcome[0] ? req->outcome : "no answer");
  srv_episode_hit(g_str_has_prefix(req->outcome, "ter:NotAuthorized") ? &refused_auth : &refused_other, what);
}

static void refused_tick(void) {
  srv_episode_tick(&refused_auth);
  srv_episode_tick(&refused_other);
}

static gpointer worker(gpointer data) {
  struct soap *soap = data;
  SrvRequest req;
  int pair[2];
  int stand_in = stand_in_socket(pair);
  soap->user = &req;
  for (SrvJob *job; (job = srv_net_next()) != NULL;) {
    memset(&req, 0, sizeof req);
    g_strlcpy(req.peer, job->peer, sizeof req.peer);
    g_strlcpy(req.local, job->local, sizeof req.local);
    gint64 start = g_get_monotonic_time();
    req.input = job->request;
    req.input_len = job->request_len;
    req.keep_alive = TRUE;
    req.answer = job->answer;
    soap->socket = req.stand_in = stand_in;
    soap->keep_alive = 0; /* the event loop keeps connections, not gSOAP */
    soap->errnum = 0;
    soap->path[0] = '\0'; /* gSOAP sets it from an HTTP header only */
    serve_request(soap);
    /* No answer at all (a request gSOAP could not read): an empty 400, and
     * the connection goes. */
    gboolean answered = req.status != 0 && req.outcome[0] != '\0';
    if (!answered) g_byte_array_set_size(job->answer, 0);
    job->status = answered ? req.status : 400;
    job->close = !answered || !req.keep_alive;
    g_strlcpy(job->content_type, answered ? req.content_type : "", sizeof job->content_type);
    double ms = (double)(g_get_monotonic_time() - start) / 1000.0;
    if (req.served && !g_str_has_prefix(req.outcome, "refused: ")) {
      srv_log_request("%s %s %s%s%s %.1f ms", req.peer, req.operation, req.outcome[0] ? req.outcome : "no answer",
                      req.user[0] ? " user=" : "", req.user, ms);
    } else {
      refused_hit(&req);
      srv_log_debug("%s %s %s %.1f ms", req.peer, req.operation, req.outcome[0] ? req.outcome : "no answer", ms);
    }
    soap_destroy(soap);
    soap_end(soap);
    srv_net_done(job);
  }
  soap->socket = SOAP_INVALID_SOCKET;
  close(pair[0]);
  close(pair[1]);
  soap->user = NULL;
  return NULL;
}

/* "ADDR:PORT", "[ADDR]:PORT"; the address is numeric or "localhost". */
static gboolean parse_listen(const char *text, char **host, int *port, gboolean *loopback) {
  const char *colon = strrchr(text, ':');
  if (colon == NULL || colon == text) return FALSE;
  g_autofree char *addr = g_strndup(text, (gsize)(colon - text));
  if (addr[0] == '[') {
    gsize len = strlen(addr);
    if (len < 3 || addr[len - 1] != ']') return FALSE;
    char *inner = g_strndup(addr + 1, len - 2);
    g_free(addr);
    addr = inner;
  }
  guint64 p = 0;
  if (!g_ascii_string_to_unsigned(colon + 1, 10, 0, 65535, &p, NULL)) return FALSE;
  if (strcmp(addr, "localhost") == 0) {
    g_free(addr);
    addr = g_strdup("127.0.0.1");
  }
  struct in_addr v4;
  struct in6_addr v6;
  if (inet_pton(AF_INET, addr, &v4) == 1) {
    *loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (inet_pton(AF_INET6, addr, &v6) == 1) {
    *loopback = IN6_IS_ADDR_LOOPBACK(&v6);
  } else {
    return FALSE;
  }
  *host = g_steal_pointer(&addr);
  *port = (int)p;
  return TRUE;
}

/* A URI that the server hands out as it is: of the scheme given, a host, no
 * user information (it would be a secret told to every client), printable
 * ASCII without blanks, of a sane length. */
static gboolean plain_uri(const char *uri, const char *scheme) {
  gsize n = strlen(scheme);
  if (g_ascii_strncasecmp(uri, scheme, n) != 0 || strncmp(uri + n, "://", 3) != 0) return FALSE;
  const char *authority = uri + n + 3;
  gsize len = strcspn(authority, "/?#");
  if (len == 0 || memchr(authority, '@', len) != NULL || strlen(uri) > 1024) return FALSE;
  for (const char *c = uri; *c; c++)
    if (*c <= ' ' || *c >= 0x7f) return FALSE;
  return TRUE;
}

/* The streams options into the Media service's configuration. */
static gboolean configure_streams(char **streams, char **snapshots, const char *resolution, int rate, int quality) {
  SrvStreamConfig c = {.width = 1920, .height = 1080, .rate = 25, .quality = quality};
  c.stream_uris = streams;
  c.snapshot_uris = snapshots;
  c.n_streams = streams ? g_strv_length(streams) : 0;
  c.n_snapshots = snapshots ? g_strv_length(snapshots) : 0;
  for (guint i = 0; i < c.n_streams; i++)
    if (!plain_uri(streams[i], "rtsp")) {
      fprintf(stderr, "lumo-onvif-server: --stream-uri takes an rtsp:// URI with a host and no user or password\n");
      return FALSE;
    }
  for (guint i = 0; i < c.n_snapshots; i++)
    if (!plain_uri(snapshots[i], "http")) {
      fprintf(stderr, "lumo-onvif-server: --snapshot-uri takes an http:// URI with a host and no user or password\n");
      return FALSE;
    }
  if (c.n_snapshots > c.n_streams) {
    fprintf(stderr, "lumo-onvif-server: a --snapshot-uri belongs to a source with a --stream-uri\n");
    return FALSE;
  }
  if (resolution != NULL) {
    unsigned w = 0, h = 0;
    char end = 0;
    if (sscanf(resolution, "%5ux%5u%c", &w, &h, &end) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
      fprintf(stderr, "lumo-onvif-server: --stream-resolution takes WIDTHxHEIGHT, each 16..8192, e.g. 1280x720\n");
      return FALSE;
    }
    c.width = (int)w;
    c.height = (int)h;
  }
  if (rate != 0) {
    if (rate < 1 || rate > 120) {
      fprintf(stderr, "lumo-onvif-server: --stream-rate takes 1 to 120 frames per second\n");
      return FALSE;
    }
    c.rate = rate;
  }
  if (quality < 0 || quality > 100) {
    fprintf(stderr, "lumo-onvif-server: --stream-quality takes 0 to 100\n");
    return FALSE;
  }
  if (c.n_streams == 0 && (resolution != NULL || rate != 0)) {
    fprintf(stderr, "lumo-onvif-server: --stream-resolution and --stream-rate describe a --stream-uri\n");
    return FALSE;
  }
  srv_media_set_streams(&c);
  srv_discovery_set_streaming(c.n_streams > 0);
  return TRUE;
}

static int bound_port(SOAP_SOCKET s) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getsockname(s, (struct sockaddr *)&addr, &len) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(((const struct sockaddr_in *)&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(((const struct sockaddr_in6 *)&addr)->sin6_port);
  return -1;
}

int main(int argc, char **argv) {
  srv_journal_init();
  g_autofree char *listen = NULL;
  g_autofree char *users_path = NULL;
  g_autofree char *bus_address = NULL;
  gboolean no_auth = FALSE;
  gint threads = DEFAULT_THREADS;
  /* Negative: the default, sized once the worker count is known. */
  gdouble idle_s = -1, request_s = -1, keepalive_s = -1;
  gint keepalive_requests = -1;
  gdouble send_s = -1;
  gint max_connections = -1, max_peer_connections = -1, max_queued = -1, max_peer_queued = -1;
  g_autofree char *focus = NULL;
  gint replay_bound = SRV_REPLAY_DEFAULT_BOUND;
  gboolean strict_replay = FALSE;
  gboolean version = FALSE;
  gboolean no_discovery = FALSE;
  g_auto(GStrv) discovery_interfaces = NULL;
  g_autofree char *uuid = NULL;
  g_autofree char *serial = NULL;
  g_auto(GStrv) stream_uris = NULL;
  g_auto(GStrv) snapshot_uris = NULL;
  g_autofree char *stream_resolution = NULL;
  gint stream_rate = 0, stream_quality = 70;
  GOptionEntry entries[] = {
      {"listen", 0, 0, G_OPTION_ARG_STRING, &listen, "Address and port to listen on (default 127.0.0.1:8080)",
       "ADDR:PORT"},
      {"users", 0, 0, G_OPTION_ARG_FILENAME, &users_path,
       "Users file: one user:password a line; no permission for others, group read only for the server's own group",
       "FILE"},
      {"no-auth", 0, 0, G_OPTION_ARG_NONE, &no_auth, "Serve without authentication (loopback addresses only)",
       NULL},
      {"bus-address", 0, 0, G_OPTION_ARG_STRING, &bus_address,
       "D-Bus address of the camera's system bus (default: the system bus)", "ADDRESS"},
      {"threads", 0, 0, G_OPTION_ARG_INT, &threads, "Worker threads, that is concurrent requests (default 4)", "N"},
      {"idle-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &idle_s,
       "Close a connection that sends no request within SECONDS (whole seconds, rounded up; default 2)", "SECONDS"},
      {"request-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &request_s,
       "Refuse a request whose body has not arrived whole SECONDS after its header (default 5)", "SECONDS"},
      {"keep-alive-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &keepalive_s,
       "Close a kept-alive connection that sends no next request within SECONDS (default 10)", "SECONDS"},
      {"keep-alive-requests", 0, 0, G_OPTION_ARG_INT, &keepalive_requests,
       "Requests served on one connection; the last answer closes it, 1 keeps none alive (default 100)", "N"},
      {"send-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &send_s,
       "Give up an answer whose sending stalls for SECONDS (default 10)", "SECONDS"},
      {"max-connections", 0, 0, G_OPTION_ARG_INT, &max_connections,
       "Connections in any state; one more closes an idle one of the peer with the most, or is refused "
       "(default: from the open-files limit, at most 4000)", "N"},
      {"max-peer-connections", 0, 0, G_OPTION_ARG_INT, &max_peer_connections,
       "Connections from one peer address; one more is refused (default: a sixteenth of --max-connections)", "N"},
      {"max-queued", 0, 0, G_OPTION_ARG_INT, &max_queued,
       "Requests waiting for a worker; one more is answered 503 (default: 64 per worker)", "N"},
      {"max-peer-queued", 0, 0, G_OPTION_ARG_INT, &max_peer_queued,
       "Requests of one peer address waiting for a worker; one more is answered 503 (default: 8 per worker)", "N"},
      {"focus", 0, 0, G_OPTION_ARG_STRING, &focus,
       "Play a focus service with autofocus in this mode: auto or manual (default: no focus control)", "MODE"},
      {"no-discovery", 0, 0, G_OPTION_ARG_NONE, &no_discovery,
       "Do not answer or send WS-Discovery messages (never on a loopback address anyway)", NULL},
      {"discovery-interface", 0, 0, G_OPTION_ARG_STRING_ARRAY, &discovery_interfaces,
       "Take part in WS-Discovery on this interface only; repeatable (default: every IPv4 multicast interface)",
       "NAME"},
      {"uuid", 0, 0, G_OPTION_ARG_STRING, &uuid,
       "The device's UUID: WS-Discovery's endpoint address, and what the serial number and hardware id follow "
       "(default: derived from /etc/machine-id)", "UUID"},
      {"serial", 0, 0, G_OPTION_ARG_STRING, &serial,
       "Serial number in GetDeviceInformation (default: the UUID's hex digits)", "TEXT"},
      {"stream-uri", 0, 0, G_OPTION_ARG_STRING_ARRAY, &stream_uris,
       "RTSP URI of a video source's H.264 stream; repeatable, the first for source 0 (default: no stream)", "URI"},
      {"snapshot-uri", 0, 0, G_OPTION_ARG_STRING_ARRAY, &snapshot_uris,
       "HTTP URI of a video source's JPEG snapshot; repeatable, the first for source 0 (default: none)", "URI"},
      {"stream-resolution", 0, 0, G_OPTION_ARG_STRING, &stream_resolution,
       "Width and height of the streams' picture (default 1920x1080)", "WxH"},
      {"stream-rate", 0, 0, G_OPTION_ARG_INT, &stream_rate, "Frame rate of the streams (default 25)", "N"},
      {"stream-quality", 0, 0, G_OPTION_ARG_INT, &stream_quality,
       "Encoder quality that the profiles state, 0..100 (default 70)", "Q"},
      {"strict-replay", 0, 0, G_OPTION_ARG_NONE, &strict_replay,
       "Refuse every token used before (default: a Get* may repeat its token from the same address within 2 s, "
       "up to 8 times)",
       NULL},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version of lumo-onvif-server and exit", NULL},
      /* For tests of a full replay set. */
      {"replay-bound", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_INT, &replay_bound,
       "Tokens the replay check holds at most (default 100000)", "N"},
      {NULL, 0, 0, 0, NULL, NULL, NULL}};
  g_autoptr(GOptionContext) context = g_option_context_new("- reference ONVIF server on liblumo-imaging");
  g_option_context_add_main_entries(context, entries, NULL);
  g_autoptr(GError) error = NULL;
  if (!g_option_context_parse(context, &argc, &argv, &error) || argc > 1) {
    fprintf(stderr, "lumo-onvif-server: %s\n", error ? error->message : "unexpected argument");
    return 2;
  }
  if (version) {
    printf("lumo-onvif-server %s\n", LUMO_SERVER_VERSION);
    return 0;
  }
  srv_lifecycle_block_signals();
  char *host = NULL;
  int port = 0;
  gboolean loopback = FALSE;
  if (!parse_listen(listen ? listen : "127.0.0.1:8080", &host, &port, &loopback)) {
    fprintf(stderr, "lumo-onvif-server: --listen takes ADDR:PORT with a numeric address, e.g. 127.0.0.1:8080\n");
    return 2;
  }
  G_GNUC_UNUSED g_autofree char *host_owned = host; /* frees host on every return */
  if (threads < 1 || threads > MAX_THREADS) {
    fprintf(stderr, "lumo-onvif-server: --threads takes 1 to %d\n", MAX_THREADS);
    return 2;
  }
  SrvNetLimits limits;
  srv_net_default_limits(&limits, (guint)threads);
  limits.max_body = MAX_REQUEST_BYTES;
  /* Each given option replaces its default; out of its range it is refused
   * (written as "x >= a && x <= b" so that NaN is refused too). */
  const struct {
    const char *name;
    gdouble given;
    guint *into;
  } seconds[] = {{"--idle-timeout", idle_s, &limits.idle_timeout_s},
                 {"--request-timeout", request_s, &limits.request_timeout_s},
                 {"--keep-alive-timeout", keepalive_s, &limits.keepalive_timeout_s},
                 {"--send-timeout", send_s, &limits.send_timeout_s}};
  for (gsize i = 0; i < G_N_ELEMENTS(seconds); i++) {
    if (seconds[i].given == -1) continue;
    if (!(seconds[i].given >= 0.1 && seconds[i].given <= MAX_TIMEOUT_S)) {
      fprintf(stderr, "lumo-onvif-server: %s takes 0.1 to %g seconds\n", seconds[i].name, MAX_TIMEOUT_S);
      return 2;
    }
    /* The event loop counts whole seconds. */
    *seconds[i].into = (guint)ceil(seconds[i].given);
  }
  const struct {
    const char *name;
    gint given, max;
    guint *into;
  } counts[] = {{"--keep-alive-requests", keepalive_requests, MAX_KEEPALIVE_REQUESTS, &limits.max_requests},
                {"--max-connections", max_connections, MAX_CONNECTIONS, &limits.max_connections},
                {"--max-peer-connections", max_peer_connections, MAX_CONNECTIONS, &limits.max_per_peer},
                {"--max-queued", max_queued, MAX_CONNECTIONS, &limits.max_queued},
                {"--max-peer-queued", max_peer_queued, MAX_CONNECTIONS, &limits.max_queued_per_peer}};
  for (gsize i = 0; i < G_N_ELEMENTS(counts); i++) {
    if (counts[i].given == -1) continue;
    if (counts[i].given < 1 || counts[i].given > counts[i].max) {
      fprintf(stderr, "lumo-onvif-server: %s takes 1 to %d\n", counts[i].name, counts[i].max);
      return 2;
    }
    *counts[i].into = (guint)counts[i].given;
  }
  /* A peer limit over the whole bound means the whole bound. */
  if (max_peer_connections == -1 || limits.max_per_peer > limits.max_connections)
    limits.max_per_peer = MIN(limits.max_per_peer, limits.max_connections);
  if (max_peer_queued == -1 || limits.max_queued_per_peer > limits.max_queued)
    limits.max_queued_per_peer = MIN(limits.max_queued_per_peer, limits.max_queued);
  if (focus != NULL) {
    if (strcmp(focus, "auto") != 0 && strcmp(focus, "manual") != 0) {
      fprintf(stderr, "lumo-onvif-server: --focus takes auto or manual\n");
      return 2;
    }
    srv_host_play_focus(strcmp(focus, "auto") == 0 ? 1 : 0);
  }
  if (!configure_streams(stream_uris, snapshot_uris, stream_resolution, stream_rate, stream_quality)) return 2;
  if (uuid != NULL && !g_uuid_string_is_valid(uuid)) {
    fprintf(stderr, "lumo-onvif-server: --uuid takes a UUID, e.g. 6f1c2d4e-8a3b-4c5d-9e7f-102132435465\n");
    return 2;
  }
  if (serial != NULL && !srv_identity_serial_valid(serial)) {
    fprintf(stderr, "lumo-onvif-server: --serial takes 1 to %d letters, digits and -._:/\n", SRV_SERIAL_MAX);
    return 2;
  }
  if (no_discovery && discovery_interfaces != NULL) {
    fprintf(stderr, "lumo-onvif-server: --no-discovery and --discovery-interface exclude each other\n");
    return 2;
  }
  if (loopback && discovery_interfaces != NULL) {
    fprintf(stderr, "lumo-onvif-server: --discovery-interface needs a listen address that is not loopback\n");
    return 2;
  }
  if (replay_bound < 1) {
    fprintf(stderr, "lumo-onvif-server: --replay-bound takes a positive number\n");
    return 2;
  }
  if (no_auth && users_path != NULL) {
    fprintf(stderr, "lumo-onvif-server: --no-auth and --users exclude each other\n");
    return 2;
  }
  if (no_auth && !loopback) {
    fprintf(stderr, "lumo-onvif-server: --no-auth is allowed on a loopback address only\n");
    return 2;
  }
  if (!no_auth) {
    if (users_path == NULL) {
      fprintf(stderr, "lumo-onvif-server: no users: give --users FILE (there is no built-in user), "
                      "or --no-auth on a loopback address\n");
      return 2;
    }
    if (!srv_users_load(users_path, &error)) {
      srv_log_error("%s", error->message);
      return SRV_EXIT_CONFIG;
    }
  }
  auth_required = !no_auth;
  srv_identity_init(uuid, serial);
  if (auth_required) srv_auth_init((guint)replay_bound, strict_replay);
  if (bus_address != NULL) g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address, TRUE);

  /* The library shares the process's system-bus connection; a lost bus must
   * fail requests, not terminate the server. */
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
  if (bus != NULL)
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  else
    srv_log("warning: no system bus yet: %s", error->message);
  g_clear_error(&error);

  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);

  /* SOAP_IO_STORE: gSOAP serialises an answer once, into its own buffer,
   * and takes its length from that (in its default mode it serialises an
   * answer twice, the first time only to count its bytes). */
  struct soap *master = soap_new2(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING | SOAP_IO_STORE);
  soap_set_namespaces(master, namespaces);
  soap_register_plugin(master, soap_wsse);
  master->fignore = srv_auth_ignore;
  http_parse = master->fparse;
  master->fparse = parse_then_guard;
  master->fpreparerecv = guard_received;
  master->bind_flags = SO_REUSEADDR;
  master->frecv = recv_buffered;
  http_post_header = master->fposthdr;
  http_response = master->fresponse;
  master->fresponse = begin_response;
  master->fposthdr = post_header;
  master->fsend = send_buffered;
  /* The event loop bounds the request; gSOAP's bound is only a second fence. */
  master->recv_maxlength = MAX_HEADER_BYTES + MAX_REQUEST_BYTES + 4096;
  master->maxlevel = MAX_XML_DEPTH;
  master->maxoccurs = MAX_XML_OCCURS;
  /* A deep backlog: under a churn of new connections (refused at a limit,
   * then tried again at once) a good client's connection waits there a few
   * microseconds for the event loop's next accept; in a full one its SYN is
   * dropped and tried again only a second later. */
  if (!soap_valid_socket(soap_bind(master, host, port, LISTEN_BACKLOG))) {
    int status = srv_listen_failed(host, port, master->errnum);
    soap_end(master); /* the fault that soap_bind set */
    soap_free(master);
    srv_users_clear();
    srv_auth_clear();
    srv_identity_clear();
    return status;
  }
  g_autofree char *device_url =
      g_strdup_printf(strchr(host, ':') ? "http://[%s]:%d%s" : "http://%s:%d%s", host, bound_port(master->master),
                      SRV_DEVICE_PATH);
  /* WS-Discovery, where a client on the network can reach the server: a
   * loopback address is never announced. */
  if (!no_discovery && !loopback) {
    SrvDiscoveryOptions discovery = {.http_port = bound_port(master->master),
                                     .listen_address = strcmp(host, "0.0.0.0") == 0 ? NULL : host,
                                     .interfaces = discovery_interfaces,
                                     .uuid = srv_identity_uuid()};
    if (!srv_discovery_start(&discovery, &error)) {
      fprintf(stderr, "lumo-onvif-server: %s%s\n", discovery_interfaces ? "" : "warning: ", error->message);
      if (discovery_interfaces != NULL) {
        soap_free(master);
        srv_users_clear();
        srv_auth_clear();
        srv_identity_clear();
        return 1;
      }
      g_clear_error(&error);
    }
  }
  /* The first request must not pay for discovering the daemon and
   * connecting to the bus. */
  struct soap *warm_context = soap_copy(master);
  srv_warm_start(warm_context);
  srv_log("listening on %s (%s, %d worker threads; at most %u connections, %u per peer address; "
          "at most %u requests queued, %u per peer address)",
          device_url, auth_required ? "WS-Security UsernameToken digest" : "no authentication", threads,
          limits.max_connections, limits.max_per_peer, limits.max_queued, limits.max_queued_per_peer);

  GThread **pool = g_new0(GThread *, threads);
  struct soap **contexts = g_new0(struct soap *, threads);
  for (int i = 0; i < threads; i++) {
    contexts[i] = soap_copy(master);
    contexts[i]->fclosesocket = keep_open;
    contexts[i]->fshutdownsocket = keep_open_shutdown;
    warm_worker_context(contexts[i]);
    pool[i] = g_thread_new("worker", worker, contexts[i]);
  }
  gboolean serving = srv_net_start(master->master, &limits, &error);
  if (serving) {
    printf("READY %s\n", device_url);
    fflush(stdout);
    srv_reload_start(users_path);
    srv_notify("READY=1");
    while (!stopping) {
      g_usleep(G_USEC_PER_SEC / 4);
      srv_net_tick();
      refused_tick();
      srv_auth_tick();
    }
    srv_notify("STOPPING=1");
    srv_log("stopping");
    srv_reload_stop();
  } else {
    fprintf(stderr, "lumo-onvif-server: %s\n", error->message);
    g_clear_error(&error);
  }
  srv_net_close_queue();
  srv_warm_stop();
  soap_free(warm_context);
  for (int i = 0; i < threads; i++) {
    g_thread_join(pool[i]);
    soap_destroy(contexts[i]);
    soap_end(contexts[i]);
    soap_free(contexts[i]);
  }
  g_free(pool);
  g_free(contexts);
  if (serving) {
    srv_net_stop(); /* closes the listening socket too */
    master->master = SOAP_INVALID_SOCKET;
  }
  srv_discovery_stop(); /* Bye; after the workers, which may change the mode */
  soap_destroy(master);
  soap_end(master);
  soap_free(master);
  srv_users_clear();
  srv_auth_clear();
  srv_identity_clear();
  return serving ? 0 : 1;
}
