/* lumo-onvif-server: a reference ONVIF server (Device, Media and Imaging
 * services) on gSOAP, answering Imaging requests through liblumo-imaging.
 *
 *   lumo-onvif-server --listen 127.0.0.1:8080 --users FILE [--bus-address ADDRESS]
 *   lumo-onvif-server --version
 *
 * The main thread accepts connections and keeps each one off the workers
 * until its first bytes arrive (gate.c); a fixed pool of workers then
 * serves one request per connection, each with its own gSOAP context.
 * Requests are bounded in size and time, and every request is logged with
 * its operation, outcome and time.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <errno.h>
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
#include "gate.h"
#include "host.h"
#include "replay.h"
#include "soap.nsmap"
#include "server.h"
#include "wsseapi.h"

/* Limits that keep a slow or hostile client from exhausting the server;
 * DEFAULT_* are the defaults of the options that set them. */
#define MAX_REQUEST_BYTES (64 * 1024) /* ONVIF requests here are a few KiB */
#define TRANSFER_TIMEOUT_S 30         /* gSOAP's bound on one whole message transfer */
#define MAX_XML_DEPTH 64
#define MAX_XML_OCCURS 1024
#define DEFAULT_THREADS 4
#define MAX_THREADS 64
#define DEFAULT_IDLE_S 2.0    /* a connection that sends nothing */
#define DEFAULT_REQUEST_S 5.0 /* a whole request, from when a worker takes it */
#define DEFAULT_SEND_S 10     /* one stalled send */
#define DEFAULT_PENDING 64    /* connections waiting for a request or a worker */
#define MAX_PENDING 512       /* well under the usual limit of 1024 open files */
#define MAX_TIMEOUT_S 3600.0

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

static gint64 request_timeout_us = (gint64)(DEFAULT_REQUEST_S * G_USEC_PER_SEC);

/* gSOAP's receive, bounded by the request's deadline rather than per read:
 * a client that trickles its request a byte at a time holds a worker until
 * the deadline, not for a stall time-out per byte.  0 (gSOAP's end of
 * input) once the deadline has passed or the connection fails. */
static size_t recv_by_deadline(struct soap *soap, char *buf, size_t size) {
  SrvRequest *req = srv_request(soap);
  for (;;) {
    gint64 left = req->deadline - g_get_monotonic_time();
    if (left <= 0) {
      req->late = TRUE;
      soap->errnum = ETIMEDOUT;
      return 0;
    }
    struct pollfd p = {.fd = soap->socket, .events = POLLIN};
    int n = poll(&p, 1, (int)((left + 999) / 1000));
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    if (n > 0) {
      ssize_t got = recv(soap->socket, buf, size, MSG_DONTWAIT);
      if (got >= 0) return (size_t)got;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    }
    soap->errnum = errno;
    return 0;
  }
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

/* A worker's connection is closed by the worker, never by gSOAP: gSOAP
 * closes it on some errors before an answer could be sent (a chunked body
 * refused mid-way), and answer_early reads on after the answer. */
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

/* Sends an answer before the whole request was read, then reads what the
 * client still sends, while it goes on sending (at most 100 ms apart, for
 * at most a second, no later than the request's deadline) and up to
 * MAX_REQUEST_BYTES: closing with unread bytes would reset the connection
 * and lose the answer. */
static void answer_early(struct soap *soap, int http_status) {
  SrvRequest *req = srv_request(soap);
  int fd = req->socket;
  soap->socket = fd;
  if (http_status != 0)
    soap_send_empty_response(soap, http_status);
  else
    soap_send_fault(soap);
  if (!soap_valid_socket(fd)) return;
  shutdown(fd, SHUT_WR);
  gint64 until = MIN(req->deadline, g_get_monotonic_time() + G_USEC_PER_SEC);
  char buf[4096];
  for (gsize total = 0; total < MAX_REQUEST_BYTES;) {
    gint64 left = MIN(until - g_get_monotonic_time(), 100 * 1000);
    if (left <= 0) break;
    struct pollfd p = {.fd = fd, .events = POLLIN};
    int n = poll(&p, 1, (int)((left + 999) / 1000));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    total += (gsize)got;
  }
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
  if (req->xml.verdict == SRV_XML_OK) return FALSE;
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
    g_strlcpy(req->operation, "-", sizeof req->operation);
    if (send_refusal(soap)) return;
    g_snprintf(req->outcome, sizeof req->outcome, "unreadable request (gSOAP error %d)", soap->error);
    return;
  }
  if (soap_peek_element(soap) != SOAP_OK) {
    /* No operation element: an empty body, or a request too large or too
     * deep, cut off at the limit. */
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
  if (auth_required && needs_credentials(soap) && srv_auth_check(soap, req->user, sizeof req->user) != SOAP_OK) {
    soap->header = NULL;
    soap_send_fault(soap);
    return;
  }
  /* Nothing of the request's header (its security token) goes back. */
  soap->header = NULL;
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

static gpointer worker(gpointer data) {
  struct soap *soap = data;
  SrvRequest req;
  soap->user = &req;
  for (;;) {
    int s = srv_gate_next();
    if (s < 0) break;
    memset(&req, 0, sizeof req);
    srv_peer_text(s, req.peer, sizeof req.peer);
    gint64 start = g_get_monotonic_time();
    req.deadline = start + request_timeout_us;
    req.socket = s;
    soap->socket = s;
    soap->path[0] = '\0'; /* gSOAP sets it from an HTTP header only */
    serve_request(soap);
    if (req.late)
      g_snprintf(req.outcome, sizeof req.outcome, "request not complete within %.3g s",
                 (double)request_timeout_us / G_USEC_PER_SEC);
    double ms = (double)(g_get_monotonic_time() - start) / 1000.0;
    srv_log("%s %s %s%s%s %.1f ms", req.peer, req.operation, req.outcome[0] ? req.outcome : "no answer",
             req.user[0] ? " user=" : "", req.user, ms);
    soap_destroy(soap);
    soap_end(soap);
    soap_force_closesock(soap);
    close(s);
  }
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

static int bound_port(SOAP_SOCKET s) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getsockname(s, (struct sockaddr *)&addr, &len) != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(((const struct sockaddr_in *)&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(((const struct sockaddr_in6 *)&addr)->sin6_port);
  return -1;
}

int main(int argc, char **argv) {
  g_autofree char *listen = NULL;
  g_autofree char *users_path = NULL;
  g_autofree char *bus_address = NULL;
  gboolean no_auth = FALSE;
  gint threads = DEFAULT_THREADS;
  gdouble idle_s = DEFAULT_IDLE_S;
  gdouble request_s = DEFAULT_REQUEST_S;
  gint send_s = DEFAULT_SEND_S;
  gint max_pending = DEFAULT_PENDING;
  g_autofree char *focus = NULL;
  gint replay_bound = SRV_REPLAY_DEFAULT_BOUND;
  gboolean version = FALSE;
  GOptionEntry entries[] = {
      {"listen", 0, 0, G_OPTION_ARG_STRING, &listen, "Address and port to listen on (default 127.0.0.1:8080)",
       "ADDR:PORT"},
      {"users", 0, 0, G_OPTION_ARG_FILENAME, &users_path, "Users file: one user:password a line, no permission for group or others",
       "FILE"},
      {"no-auth", 0, 0, G_OPTION_ARG_NONE, &no_auth, "Serve without authentication (loopback addresses only)",
       NULL},
      {"bus-address", 0, 0, G_OPTION_ARG_STRING, &bus_address,
       "D-Bus address of the camera's system bus (default: the system bus)", "ADDRESS"},
      {"threads", 0, 0, G_OPTION_ARG_INT, &threads, "Worker threads, that is concurrent requests (default 4)", "N"},
      {"idle-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &idle_s,
       "Close a connection that sends no request within SECONDS (default 2)", "SECONDS"},
      {"request-timeout", 0, 0, G_OPTION_ARG_DOUBLE, &request_s,
       "Give up a request that has not arrived whole SECONDS after a worker took it (default 5)", "SECONDS"},
      {"send-timeout", 0, 0, G_OPTION_ARG_INT, &send_s,
       "Give up an answer whose sending stalls for SECONDS (default 10)", "SECONDS"},
      {"max-pending", 0, 0, G_OPTION_ARG_INT, &max_pending,
       "Connections waiting for a request or a worker; one more closes the oldest silent one (default 64)", "N"},
      {"focus", 0, 0, G_OPTION_ARG_STRING, &focus,
       "Play a focus service with autofocus in this mode: auto or manual (default: no focus control)", "MODE"},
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
  /* Written as "x >= a && x <= b" so that NaN is refused too. */
  if (!(idle_s >= 0.1 && idle_s <= MAX_TIMEOUT_S) || !(request_s >= 0.1 && request_s <= MAX_TIMEOUT_S)) {
    fprintf(stderr, "lumo-onvif-server: --idle-timeout and --request-timeout take 0.1 to %g seconds\n",
            MAX_TIMEOUT_S);
    return 2;
  }
  if (send_s < 1 || send_s > (int)MAX_TIMEOUT_S) {
    fprintf(stderr, "lumo-onvif-server: --send-timeout takes 1 to %d seconds\n", (int)MAX_TIMEOUT_S);
    return 2;
  }
  if (max_pending < 1 || max_pending > MAX_PENDING) {
    fprintf(stderr, "lumo-onvif-server: --max-pending takes 1 to %d\n", MAX_PENDING);
    return 2;
  }
  request_timeout_us = (gint64)(request_s * G_USEC_PER_SEC);
  SrvGateLimits gate_limits = {.idle_timeout_us = (gint64)(idle_s * G_USEC_PER_SEC),
                                .max_pending = (guint)max_pending};
  if (focus != NULL) {
    if (strcmp(focus, "auto") != 0 && strcmp(focus, "manual") != 0) {
      fprintf(stderr, "lumo-onvif-server: --focus takes auto or manual\n");
      return 2;
    }
    srv_host_play_focus(strcmp(focus, "auto") == 0 ? 1 : 0);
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
      fprintf(stderr, "lumo-onvif-server: %s\n", error->message);
      return 1;
    }
  }
  auth_required = !no_auth;
  if (auth_required) srv_auth_init((guint)replay_bound);
  if (bus_address != NULL) g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_address, TRUE);

  /* The library shares the process's system-bus connection; a lost bus must
   * fail requests, not terminate the server. */
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
  if (bus != NULL)
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  else
    fprintf(stderr, "lumo-onvif-server: warning: no system bus yet: %s\n", error->message);
  g_clear_error(&error);

  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);

  struct soap *master = soap_new1(SOAP_C_UTFSTRING);
  soap_set_namespaces(master, namespaces);
  soap_register_plugin(master, soap_wsse);
  master->fignore = srv_auth_ignore;
  http_parse = master->fparse;
  master->fparse = parse_then_guard;
  master->fpreparerecv = guard_received;
  master->bind_flags = SO_REUSEADDR;
  master->frecv = recv_by_deadline; /* the receive time-out: one deadline per request */
  master->send_timeout = send_s;
  master->transfer_timeout = TRANSFER_TIMEOUT_S;
  master->recv_maxlength = MAX_REQUEST_BYTES;
  master->maxlevel = MAX_XML_DEPTH;
  master->maxoccurs = MAX_XML_OCCURS;
  if (!soap_valid_socket(soap_bind(master, host, port, 64))) {
    fprintf(stderr, "lumo-onvif-server: cannot listen on %s:%d: ", host, port);
    soap_print_fault(master, stderr);
    soap_free(master);
    srv_users_clear();
    srv_auth_clear();
    return 1;
  }
  g_autofree char *device_url =
      g_strdup_printf(strchr(host, ':') ? "http://[%s]:%d%s" : "http://%s:%d%s", host, bound_port(master->master),
                      SRV_DEVICE_PATH);
  printf("READY %s\n", device_url);
  fflush(stdout);
  srv_log("listening on %s (%s, %d worker threads, at most %d connections waiting)", device_url,
           auth_required ? "WS-Security UsernameToken digest" : "no authentication", threads, max_pending);

  GThread **pool = g_new0(GThread *, threads);
  struct soap **contexts = g_new0(struct soap *, threads);
  for (int i = 0; i < threads; i++) {
    contexts[i] = soap_copy(master);
    contexts[i]->fclosesocket = keep_open;
    contexts[i]->fshutdownsocket = keep_open_shutdown;
    pool[i] = g_thread_new("worker", worker, contexts[i]);
  }
  srv_gate_run(master->master, &gate_limits, &stopping);
  srv_log("stopping");
  for (int i = 0; i < threads; i++) {
    g_thread_join(pool[i]);
    soap_destroy(contexts[i]);
    soap_end(contexts[i]);
    soap_free(contexts[i]);
  }
  g_free(pool);
  g_free(contexts);
  soap_destroy(master);
  soap_end(master);
  soap_free(master);
  srv_users_clear();
  srv_auth_clear();
  return 0;
}
