/* The server's HTTP side (net.h) on libmicrohttpd.
 *
 * libmicrohttpd accepts, frames requests (Content-Length and chunked bodies,
 * keep-alive, pipelining, 100-continue), times out silent connections and
 * writes answers without blocking.  It runs in its "external" mode: one
 * thread at a time takes a turn of it (turn_locked, under net.run_lock), and the
 * threads take turns at waiting on its epoll set:
 *  - an idle worker is the poller: it waits, takes the turn, and serves a
 *    request that turn made whole itself, handing the poller's place to
 *    another idle worker; so a request on a kept-alive connection reaches a
 *    worker with no hand-off between threads;
 *  - a worker that has an answer resumes the connection and takes a turn at
 *    once, which writes the answer: no wake of another thread either (under
 *    load the worker goes on to the next request instead, and the poller
 *    writes it);
 *  - when every worker is busy, the loop thread is the poller, so accepting,
 *    refusing (503), time-outs and slow readers never wait for a worker.
 * No worker reads or writes a socket outside a turn of libmicrohttpd, whose
 * writes never block, so a client that does not read holds only its own
 * buffers.  What stays ours:
 *  - the request hand-off: a whole request becomes a job, its connection is
 *    suspended until a worker has the answer, then resumed and answered;
 *  - the limits on connections (per peer address and in all, with an idle
 *    connection of the peer that holds the most closed to make room) and on
 *    queued requests (per peer and in all: 503 with Retry-After), and a queue
 *    that takes the peers in turn;
 *  - the framing rules libmicrohttpd lets through (header_refusal);
 *  - log lines of refusals as episodes, not one line per refusal.
 *  - the time bound on a whole request (libmicrohttpd's own bound is on
 *    silence, which a client sending a byte a second never reaches): a
 *    connection over it is shut down by the main thread's tick.
 * libmicrohttpd's callbacks run inside a turn, so under net.run_lock.
 * Connections' state is under net.conn_lock (the callbacks and the tick); the
 * job queue and the poller's place are under net.lock.  Order: run_lock,
 * conn_lock, lock.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

/* scan_field reads the byte after a header value's terminator, which is
 * within libmicrohttpd's buffer with the in-place layout of 0.9.75 to
 * 0.9.77 (Debian's); another version may keep values elsewhere: check that
 * layout before widening this range. */
#if MHD_VERSION < 0x00097500 || MHD_VERSION > 0x00097799
#error "scan_field's bare-LF check depends on libmicrohttpd 0.9.75-0.9.77's header layout"
#endif

#include "episode.h"
#include "net.h"


#define ACCEPT_SLACK 64                          /* connections being closed to make room */
#define SRV_NET_MAX_HEADER (8 * 1024)            /* a request's line and header fields */

enum { EP_PEER_CONNECTIONS, EP_CONNECTIONS, EP_EVICTED, EP_PEER_QUEUE, EP_QUEUE, EP_BODY_MEMORY, EP_FRAMING, EP_LATE, EP_MHD, EP_N };

/* Refusals are logged as episodes: a line when a run starts, a count at
 * most once a minute, a line when it has ended. */
static SrvEpisode episodes[EP_N] = {
    [EP_PEER_CONNECTIONS] = SRV_EPISODE_INIT("new connections refused: a peer over its connection limit"),
    [EP_CONNECTIONS] = SRV_EPISODE_INIT("new connections refused: every connection busy at the bound"),
    [EP_EVICTED] = SRV_EPISODE_INIT("idle connections closed to make room"),
    [EP_PEER_QUEUE] = SRV_EPISODE_INIT("requests refused (503): a peer over its queue limit"),
    [EP_QUEUE] = SRV_EPISODE_INIT("requests refused (503): the queue full"),
    [EP_BODY_MEMORY] = SRV_EPISODE_INIT("requests refused (503): request bodies over their memory bound"),
    [EP_FRAMING] = SRV_EPISODE_INIT("requests refused: malformed HTTP"),
    [EP_LATE] = SRV_EPISODE_INIT("connections closed: a request not whole in time"),
    [EP_MHD] = SRV_EPISODE_INIT("libmicrohttpd errors"),
};

static void hit(int which, const char *format, ...) G_GNUC_PRINTF(2, 3);

/* One refusal of an episode; what it says is logged only when it starts. */
static void hit(int which, const char *format, ...) {
  char what[256];
  va_list ap;
  va_start(ap, format);
  g_vsnprintf(what, sizeof what, format, ap);
  va_end(ap);
  srv_episode_hit(&episodes[which], what);
}


/* ---- Peers, connections, jobs. */

typedef struct Peer Peer;
typedef struct Conn Conn;

struct Peer {
  char key[INET6_ADDRSTRLEN + 2]; /* the address alone */
  guint conns;
  GQueue idle;      /* Conn*, oldest idle first */
  GQueue jobs;      /* queued SrvJob*, oldest first; under queue.lock */
  GList ring_link;  /* in queue.ring while jobs is not empty */
};

struct Conn {
  struct MHD_Connection *mhd;
  Peer *peer;
  int fd;
  char peer_text[64], local_text[64];
  GList idle_link;  /* in peer->idle while between requests */
  GList all_link;   /* in net.all */
  gboolean idle, evicted;
  guint served;
  gint64 since;     /* connected, or its last answer queued */
  SrvJob *reading;  /* the request being received, from its request line */
};

enum { JOB_READING, JOB_QUEUED, JOB_SERVING, JOB_DONE };

struct SrvNetJobPrivate {
  Conn *conn;
  GString *request;
  gsize head_len;   /* the rebuilt header's length, before the body */
  int state;        /* JOB_*; JOB_DONE set by the worker, read after resume */
  int refusal;      /* an HTTP status decided before any worker */
  const char *why;
  gint64 started;
  gsize held;       /* bytes counted against the body memory bound */
  GList link;       /* in peer->jobs */
  gboolean orphan;  /* the connection went while a worker had it */
  gboolean header_seen; /* the handler's first call is over */
};

static struct {
  SrvNetLimits limits;
  struct MHD_Daemon *daemon;
  GMutex conn_lock;
  GQueue all;        /* every Conn */
  GHashTable *peers; /* key -> Peer */
  char why_413[64];
  guint connections, evicting;
  gsize body_held;
  /* The job queue. */
  GMutex lock;
  GCond changed;
  GQueue ring; /* Peer* with queued jobs, taken in turn */
  guint queued;
  gboolean closed;
  /* Turns of libmicrohttpd, and who waits for the next one. */
  GMutex run_lock;   /* one turn at a time */
  int epoll_fd;      /* libmicrohttpd's */
  int wake_fd;       /* an eventfd beside it: the poller's wait ends */
  gint wait_ms;      /* the longest the next wait may be, set by each turn */
  int poller;        /* POLLER_*: who waits on epoll_fd; under lock */
  guint idle;        /* workers waiting on `changed` */
  GCond loop_turn;   /* the loop thread waiting to be the poller */
  GThread *loop;
  gboolean stopping;
} net = {.epoll_fd = -1, .wake_fd = -1};

enum { POLLER_NONE, POLLER_WORKER, POLLER_LOOP };

void srv_net_address_text(const void *sockaddr, char *out, gsize size) {
  const struct sockaddr *sa = sockaddr;
  char host[INET6_ADDRSTRLEN] = "?";
  if (sa != NULL && sa->sa_family == AF_INET) {
    const struct sockaddr_in *in = sockaddr;
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    g_snprintf(out, size, "%s:%u", host, ntohs(in->sin_port));
  } else if (sa != NULL && sa->sa_family == AF_INET6) {
    const struct sockaddr_in6 *in6 = sockaddr;
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    g_snprintf(out, size, "[%s]:%u", host, ntohs(in6->sin6_port));
  } else {
    g_strlcpy(out, "?", size);
  }
}

static void peer_key(const struct sockaddr *sa, char *out, gsize size) {
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &((const struct sockaddr_in *)sa)->sin_addr, out, (socklen_t)size);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &((const struct sockaddr_in6 *)sa)->sin6_addr, out, (socklen_t)size);
  else
    g_strlcpy(out, "?", size);
}

static void peer_free(gpointer p) { g_free(p); }

void srv_net_default_limits(SrvNetLimits *l, guint workers) {
  struct rlimit nofile = {.rlim_cur = 1024};
  getrlimit(RLIMIT_NOFILE, &nofile);
  /* Descriptors the server needs besides connections: the bus, the log,
   * discovery's sockets, epoll and its wake-ups, a few per worker. */
  guint64 reserve = 64 + 4 * (guint64)workers;
  guint64 fds = nofile.rlim_cur == RLIM_INFINITY ? 65536 : nofile.rlim_cur;
  guint64 conns = fds > reserve + ACCEPT_SLACK + 16 ? fds - reserve - ACCEPT_SLACK : 16;
  memset(l, 0, sizeof *l);
  l->max_connections = (guint)MIN(conns, 4000);
  /* Each connection a peer holds costs the event loop a turn in every round
   * of it: a crowd of 1,000 from one address made a round take over a
   * second, 250 under half of one. */
  l->max_per_peer = MAX(8, l->max_connections / 16);
  /* One peer (a client host, a video management system) may well run a
   * few dozen requests at once; the turn across peers, not this bound,
   * keeps another peer's request from waiting behind them. */
  l->max_queued = MAX(64, 64 * workers);
  l->max_queued_per_peer = MAX(8, 8 * workers);
  l->idle_timeout_s = 2;
  l->keepalive_timeout_s = 10;
  l->send_timeout_s = 10;
  l->request_timeout_s = 5;
  l->max_requests = 100;
  l->max_body = 64 * 1024;
  l->body_memory = 16 * 1024 * 1024;
  l->connection_memory = 16 * 1024;
  l->retry_after_s = 1;
  l->workers = workers;
}

static Conn *conn_of(struct MHD_Connection *c) {
  const union MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != NULL ? info->socket_context : NULL;
}

static void set_idle(Conn *c, gboolean idle) {
  if (c->idle == idle || c->evicted) return;
  c->idle = idle;
  if (idle)
    g_queue_push_tail_link(&c->peer->idle, &c->idle_link);
  else
    g_queue_unlink(&c->peer->idle, &c->idle_link);
}

static void on_connection(void *cls, struct MHD_Connection *mhd, void **socket_context,
                          enum MHD_ConnectionNotificationCode code) {
  (void)cls;
  G_GNUC_UNUSED g_autoptr(GMutexLocker) conn_locker = g_mutex_locker_new(&net.conn_lock);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    Conn *c = g_new0(Conn, 1);
    c->mhd = mhd;
    c->idle_link.data = c;
    c->all_link.data = c;
    c->since = g_get_monotonic_time();
    g_queue_push_tail_link(&net.all, &c->all_link);
    const union MHD_ConnectionInfo *info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD);
    c->fd = info != NULL ? info->connect_fd : -1;
    info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const struct sockaddr *client = info != NULL ? info->client_addr : NULL;
    srv_net_address_text(client, c->peer_text, sizeof c->peer_text);
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    if (c->fd >= 0 && getsockname(c->fd, (struct sockaddr *)&local, &len) == 0)
      srv_net_address_text(&local, c->local_text, sizeof c->local_text);
    char key[INET6_ADDRSTRLEN + 2] = "?";
    if (client != NULL) peer_key(client, key, sizeof key);
    Peer *p = g_hash_table_lookup(net.peers, key);
    if (p == NULL) {
      p = g_new0(Peer, 1);
      g_strlcpy(p->key, key, sizeof p->key);
      p->ring_link.data = p;
      g_hash_table_insert(net.peers, p->key, p);
    }
    p->conns++;
    c->peer = p;
    net.connections++;
    set_idle(c, TRUE);
    MHD_set_connection_option(mhd, MHD_CONNECTION_OPTION_TIMEOUT, net.limits.idle_timeout_s);
    *socket_context = c;
    return;
  }
  Conn *c = *socket_context;
  if (c == NULL) return;
  set_idle(c, FALSE);
  g_queue_unlink(&net.all, &c->all_link);
  if (c->evicted) net.evicting--;
  net.connections--;
  Peer *p = c->peer;
  if (--p->conns == 0) {
    G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&net.lock);
    if (p->jobs.length == 0) g_hash_table_remove(net.peers, p->key);
  }
  g_free(c);
  *socket_context = NULL;
}

/* Room for one more connection: an idle connection of the peer that holds
 * the most is shut down (libmicrohttpd sees its end on its next round and
 * closes it).  FALSE when no connection is idle. */
static gboolean evict_one(void) {
  Peer *most = NULL;
  GHashTableIter it;
  gpointer value;
  g_hash_table_iter_init(&it, net.peers);
  while (g_hash_table_iter_next(&it, NULL, &value)) {
    Peer *p = value;
    if (p->idle.length > 0 && (most == NULL || p->conns > most->conns)) most = p;
  }
  if (most == NULL) return FALSE;
  Conn *victim = g_queue_peek_head(&most->idle);
  set_idle(victim, FALSE);
  victim->evicted = TRUE;
  net.evicting++;
  shutdown(victim->fd, SHUT_RDWR);
  hit(EP_EVICTED, "%s - closed: idle, of the peer with the most connections (%u) at the bound of %u",
      victim->peer_text, most->conns, net.limits.max_connections);
  return TRUE;
}

static enum MHD_Result on_accept(void *cls, const struct sockaddr *addr, socklen_t addrlen) {
  (void)cls;
  (void)addrlen;
  G_GNUC_UNUSED g_autoptr(GMutexLocker) conn_locker = g_mutex_locker_new(&net.conn_lock);
  char key[INET6_ADDRSTRLEN + 2];
  peer_key(addr, key, sizeof key);
  Peer *p = g_hash_table_lookup(net.peers, key);
  if (p != NULL && p->conns >= net.limits.max_per_peer) {
    hit(EP_PEER_CONNECTIONS, "%s - refused: a new connection over the limit of %u per peer address", key,
        net.limits.max_per_peer);
    return MHD_NO;
  }
  if (net.connections - net.evicting >= net.limits.max_connections && !evict_one()) {
    hit(EP_CONNECTIONS, "%s - refused: a new connection, all %u busy", key, net.limits.max_connections);
    return MHD_NO;
  }
  return MHD_YES;
}

static void mhd_log(void *cls, const char *format, va_list ap) {
  (void)cls;
  char text[256];
  g_vsnprintf(text, sizeof text, format, ap);
  g_strchomp(text);
  srv_episode_hit(&episodes[EP_MHD], text);
}

/* ---- Framing rules beyond libmicrohttpd's. */

typedef struct {
  guint lengths, codings;
  gboolean chunked, bad_value, bad_name, expect_other;
  GString *head; /* the header fields passed on to the worker */
} HeaderScan;

static gboolean is_name(const char *key, size_t n, const char *name) {
  return strlen(name) == n && g_ascii_strncasecmp(key, name, n) == 0;
}

static enum MHD_Result scan_field(void *cls, enum MHD_ValueKind kind, const char *key, size_t key_size,
                                  const char *value, size_t value_size) {
  (void)kind;
  HeaderScan *s = cls;
  for (size_t i = 0; i < key_size; i++)
    if (key[i] <= ' ' || key[i] == 0x7f) s->bad_name = TRUE;
  if (key_size == 0) s->bad_name = TRUE;
  for (size_t i = 0; value != NULL && i < value_size; i++)
    if (value[i] == '\r' || value[i] == '\n' || value[i] == '\0') s->bad_value = TRUE;
  /* libmicrohttpd parses the header in its own buffer, in place, and ends
   * each line's value by overwriting its CR LF with two NULs; a value's
   * size stops at its first NUL.  So a byte other than NUL right after the
   * value's end is either the rest of a value cut short by a NUL or the
   * next line after a bare LF: both refused.  The byte after the value's
   * terminator is inside that buffer only with this layout, which the
   * version check at the top of this file pins. */
  if (value != NULL && value[value_size] == '\0' && value[value_size + 1] != '\0') s->bad_value = TRUE;
  if (is_name(key, key_size, "Content-Length")) {
    s->lengths++;
    return MHD_YES;
  }
  if (is_name(key, key_size, "Transfer-Encoding")) {
    s->codings++;
    s->chunked = value != NULL && g_ascii_strcasecmp(value, "chunked") == 0;
    return MHD_YES;
  }
  /* What the event loop answered or decides. */
  if (is_name(key, key_size, "Connection") || is_name(key, key_size, "Keep-Alive") ||
      is_name(key, key_size, "Expect") || is_name(key, key_size, "TE") || is_name(key, key_size, "Upgrade"))
    return MHD_YES;
  if (s->head != NULL && value != NULL && !s->bad_name && !s->bad_value)
    g_string_append_printf(s->head, "%.*s: %.*s\r\n", (int)key_size, key, (int)value_size, value);
  return MHD_YES;
}

/* The status for a request whose header libmicrohttpd took but HTTP/1.1
 * refuses, or 0.  RFC 9112: whitespace before a field's colon is 400; a
 * Transfer-Encoding with a Content-Length is 400 here (a proxy in front may
 * frame such a request otherwise); a coding other than chunked is 501; a
 * POST needs its length (411). */
static int header_refusal(struct MHD_Connection *mhd, const char *method, HeaderScan *s, const char **why) {
  MHD_get_connection_values_n(mhd, MHD_HEADER_KIND, scan_field, s);
  if (s->bad_name) return *why = "a header field name with whitespace or control bytes", 400;
  if (s->bad_value) return *why = "a CR, LF or NUL inside a header field value, or a bare LF ending its line", 400;
  if (s->codings > 0 && s->lengths > 0) return *why = "both Transfer-Encoding and Content-Length", 400;
  if (s->codings > 1 || (s->codings == 1 && !s->chunked)) return *why = "a transfer coding other than chunked", 501;
  if (s->lengths > 1) return *why = "Content-Length given twice", 400;
  if (strcmp(method, "POST") == 0 && s->lengths == 0 && s->codings == 0)
    return *why = "a POST with neither Content-Length nor chunked", 411;
  return 0;
}

/* Whether a (decoded) request path is fit for a request line: no byte
 * below 0x21 and no DEL. */
static gboolean url_is_plain(const char *url) {
  for (const unsigned char *u = (const unsigned char *)url; *u != '\0'; u++)
    if (*u < 0x21 || *u == 0x7f) return FALSE;
  return TRUE;
}

static void unqueue_locked(SrvJob *job) {
  Peer *peer = job->priv->conn->peer;
  g_queue_unlink(&peer->jobs, &job->priv->link);
  if (peer->jobs.length == 0) g_queue_unlink(&net.ring, &peer->ring_link);
  net.queued--;
}

/* A full queue makes room for a peer that has fewer requests in it than
 * another: that other peer's newest request is taken out, to be answered
 * 503; its connection is resumed by the caller.  NULL when no peer holds
 * more than `fewer` + 1 requests. */
static SrvJob *displace_locked(guint fewer) {
  Peer *most = NULL;
  for (GList *l = net.ring.head; l != NULL; l = l->next) {
    Peer *p = l->data;
    if (most == NULL || p->jobs.length > most->jobs.length) most = p;
  }
  if (most == NULL || most->jobs.length <= fewer + 1) return NULL;
  SrvJob *job = g_queue_peek_tail(&most->jobs);
  unqueue_locked(job);
  job->status = 503;
  g_atomic_int_set(&job->priv->state, JOB_DONE);
  return job;
}

/* ---- Answers. */

static enum MHD_Result answer(struct MHD_Connection *mhd, Conn *c, int status, const char *type, GByteArray *body,
                              gboolean close) {
  struct MHD_Response *r = MHD_create_response_from_buffer(body != NULL ? body->len : 0, body != NULL ? body->data : NULL,
                                                             MHD_RESPMEM_MUST_COPY);
  if (r == NULL) return MHD_NO;
  if (type != NULL && type[0] != '\0') MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (c != NULL && c->served + 1 >= net.limits.max_requests) close = TRUE;
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  if (status == 503) {
    char after[16];
    g_snprintf(after, sizeof after, "%u", net.limits.retry_after_s);
    MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, after);
  }
  /* The answer must be read within the send limit. */
  MHD_set_connection_option(mhd, MHD_CONNECTION_OPTION_TIMEOUT, net.limits.send_timeout_s);
  enum MHD_Result rc = MHD_queue_response(mhd, (unsigned)status, r);
  MHD_destroy_response(r);
  return rc;
}

static enum MHD_Result refuse(struct MHD_Connection *mhd, Conn *c, int status, const char *why, int episode) {
  hit(episode, "%s - refused: %s (%d)", c ? c->peer_text : "?", why, status);
  return answer(mhd, c, status, NULL, NULL, status != 503);
}

static SrvJob *job_new(Conn *c) {
  SrvJob *job = g_new0(SrvJob, 1);
  job->priv = g_new0(struct SrvNetJobPrivate, 1);
  job->priv->conn = c;
  job->priv->link.data = job;
  job->priv->started = g_get_monotonic_time();
  job->answer = g_byte_array_new();
  if (c != NULL) {
    g_strlcpy(job->peer, c->peer_text, sizeof job->peer);
    g_strlcpy(job->local, c->local_text, sizeof job->local);
  }
  return job;
}

static void job_free(SrvJob *job) {
  if (job->priv->request != NULL) g_string_free(job->priv->request, TRUE);
  g_byte_array_unref(job->answer);
  g_free(job->priv);
  g_free(job);
}

/* A request line has come: the request's time starts. */
static void *on_request_line(void *cls, const char *uri, struct MHD_Connection *mhd) {
  (void)cls;
  (void)uri;
  G_GNUC_UNUSED g_autoptr(GMutexLocker) conn_locker = g_mutex_locker_new(&net.conn_lock);
  Conn *c = conn_of(mhd);
  SrvJob *job = job_new(c);
  if (c != NULL) {
    set_idle(c, FALSE);
    c->reading = job;
  }
  return job;
}

/* The request is whole (or refused): no more time bound on receiving it. */
static void received(Conn *c) {
  if (c == NULL) return;
  G_GNUC_UNUSED g_autoptr(GMutexLocker) conn_locker = g_mutex_locker_new(&net.conn_lock);
  c->reading = NULL;
}

static enum MHD_Result on_request(void *cls, struct MHD_Connection *mhd, const char *url, const char *method,
                                  const char *version, const char *upload, size_t *upload_size, void **req_cls) {
  (void)cls;
  SrvJob *job = *req_cls;
  if (job == NULL) *req_cls = job = on_request_line(NULL, url, mhd);
  if (!job->priv->header_seen) {
    job->priv->header_seen = TRUE;
    Conn *c = job->priv->conn;
    struct SrvNetJobPrivate *p = job->priv;
    const union MHD_ConnectionInfo *size = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (size != NULL && size->header_size > SRV_NET_MAX_HEADER) {
      received(c);
      return refuse(mhd, c, 431, "an HTTP header over 8 KiB", EP_FRAMING);
    }
    /* libmicrohttpd hands over the path percent-decoded: a %0D%0A in it
     * would put header lines into the request rebuilt for gSOAP that the
     * framing rules never saw. */
    if (!url_is_plain(url) || !url_is_plain(method)) {
      received(c);
      return refuse(mhd, c, 400, "a control byte, space or DEL in the method or the decoded request path", EP_FRAMING);
    }
    p->request = g_string_sized_new(512);
    g_string_append_printf(p->request, "%s %s HTTP/1.1\r\n", method, url);
    HeaderScan scan = {.head = p->request};
    int status = header_refusal(mhd, method, &scan, &p->why);
    if (status != 0) {
      received(c);
      return refuse(mhd, c, status, p->why, EP_FRAMING);
    }
    const char *length = MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length != NULL && g_ascii_strtoull(length, NULL, 10) > net.limits.max_body) {
      received(c);
      return refuse(mhd, c, 413, net.why_413, EP_FRAMING);
    }
    p->head_len = p->request->len;
    job->last = strcmp(version, MHD_HTTP_VERSION_1_0) == 0 &&
                !(MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Connection") != NULL &&
                  strcasestr(MHD_lookup_connection_value(mhd, MHD_HEADER_KIND, "Connection"), "keep-alive"));
    return MHD_YES;
  }
  struct SrvNetJobPrivate *p = job->priv;
  Conn *c = p->conn;
  if (*upload_size > 0) {
    /* Body bytes: kept while within the bounds; past one, read and dropped
     * (the answer can only be queued once the body has ended). */
    gsize n = *upload_size;
    *upload_size = 0;
    if (p->refusal != 0) return MHD_YES;
    if (g_get_monotonic_time() - p->started > (gint64)net.limits.request_timeout_s * G_USEC_PER_SEC) {
      p->refusal = 408, p->why = "a body not whole within the request time-out";
      return MHD_YES;
    }
    gsize body = p->request->len - p->head_len;
    if (body + n > net.limits.max_body) {
      p->refusal = 413, p->why = net.why_413;
      return MHD_YES;
    }
    if (net.body_held + n > net.limits.body_memory) {
      p->refusal = 503, p->why = "request bodies over their memory bound";
      return MHD_YES;
    }
    g_string_append_len(p->request, upload, (gssize)n);
    p->held += n;
    net.body_held += n;
    return MHD_YES;
  }
  if (p->state == JOB_DONE) {
    if (c != NULL) MHD_set_connection_option(mhd, MHD_CONNECTION_OPTION_TIMEOUT, net.limits.keepalive_timeout_s);
    return answer(mhd, c, job->status, job->content_type, job->answer, job->close || job->last);
  }
  received(c);
  if (p->refusal != 0)
    return refuse(mhd, c, p->refusal, p->why,
                  p->refusal == 503 ? EP_BODY_MEMORY : EP_FRAMING);
  /* The whole request: its length, then the body after the header. */
  gsize body = p->request->len - p->head_len;
  g_autofree char *rest = g_strndup(p->request->str + p->head_len, body);
  g_string_truncate(p->request, p->head_len);
  g_string_append_printf(p->request, "Content-Length: %" G_GSIZE_FORMAT "\r\n\r\n", body);
  g_string_append_len(p->request, rest, (gssize)body);
  job->request = p->request->str;
  job->request_len = p->request->len;
  Peer *peer = c != NULL ? c->peer : NULL;
  g_mutex_lock(&net.lock);
  int full = -1;
  SrvJob *displaced = NULL;
  if (net.closed || peer == NULL)
    full = EP_QUEUE;
  else if (peer->jobs.length >= net.limits.max_queued_per_peer)
    full = EP_PEER_QUEUE;
  else if (net.queued >= net.limits.max_queued && (displaced = displace_locked(peer->jobs.length)) == NULL)
    full = EP_QUEUE;
  if (full != -1) {
    g_mutex_unlock(&net.lock);
    return refuse(mhd, c, 503,
                  full == EP_PEER_QUEUE ? "the peer's requests over its queue limit" : "the queue of requests full",
                  full);
  }
  /* Suspended first: a worker may resume it as soon as it is queued. */
  MHD_suspend_connection(mhd);
  p->state = JOB_QUEUED;
  g_queue_push_tail_link(&peer->jobs, &p->link);
  if (peer->jobs.length == 1) g_queue_push_tail_link(&net.ring, &peer->ring_link);
  net.queued++;
  /* Who takes it is settled once the turn is over: the worker whose turn
   * this is, or, after the loop thread's turn, an idle worker. */
  g_mutex_unlock(&net.lock);
  if (displaced != NULL) {
    hit(EP_QUEUE, "%s - refused: the queue full, the newest request of the peer with the most in it (503)",
        displaced->peer);
    MHD_resume_connection(displaced->priv->conn->mhd);
  }
  return MHD_YES;
}


static void on_completed(void *cls, struct MHD_Connection *mhd, void **req_cls,
                         enum MHD_RequestTerminationCode code) {
  (void)cls;
  (void)code;
  SrvJob *job = *req_cls;
  *req_cls = NULL;
  Conn *c = conn_of(mhd);
  if (c != NULL) {
    G_GNUC_UNUSED g_autoptr(GMutexLocker) conn_locker = g_mutex_locker_new(&net.conn_lock);
    c->served++;
    c->reading = NULL;
    c->since = g_get_monotonic_time();
    set_idle(c, TRUE);
  }
  if (job == NULL) return;
  /* The body's bytes count until the request is over; callbacks run one
   * turn at a time. */
  net.body_held -= job->priv->held;
  job->priv->held = 0;
  g_mutex_lock(&net.lock);
  if (job->priv->state == JOB_QUEUED) unqueue_locked(job);
  if (job->priv->state == JOB_SERVING) {
    job->priv->orphan = TRUE; /* the worker frees it */
    job = NULL;
  }
  g_mutex_unlock(&net.lock);
  if (job != NULL) job_free(job);
}

#define MAX_WAIT_MS 1000 /* the poller's longest wait, whatever libmicrohttpd says */

static void wake_poller(void) {
  guint64 one = 1;
  if (net.wake_fd >= 0 && write(net.wake_fd, &one, sizeof one) < 0) {
    /* EAGAIN: the counter is full, so the poller is woken anyway. */
  }
}

/* One turn of libmicrohttpd: whatever is ready, without waiting; `resume`
 * (if any) is resumed first, so that its answer is written in this turn.
 * Then how long the poller's next wait may be. */
static int turn_locked(struct MHD_Connection *resume) {
  if (resume != NULL) MHD_resume_connection(resume);
  MHD_run(net.daemon);
  MHD_UNSIGNED_LONG_LONG ms = 0;
  int wait = MAX_WAIT_MS;
  if (MHD_get_timeout(net.daemon, &ms) == MHD_YES && ms < MAX_WAIT_MS) wait = (int)ms;
  g_atomic_int_set(&net.wait_ms, wait);
  return wait;
}

/* The poller's wait on libmicrohttpd's epoll set (and the wake-up), then a
 * turn. */
static void wait_and_turn(void) {
  struct pollfd fds[2] = {{.fd = net.epoll_fd, .events = POLLIN}, {.fd = net.wake_fd, .events = POLLIN}};
  if (poll(fds, 2, g_atomic_int_get(&net.wait_ms)) > 0 && (fds[1].revents & POLLIN) != 0) {
    guint64 count;
    if (read(net.wake_fd, &count, sizeof count) < 0) {
      /* EAGAIN: another thread read it first. */
    }
  }
  G_GNUC_UNUSED g_autoptr(GMutexLocker) run_locker = g_mutex_locker_new(&net.run_lock);
  turn_locked(NULL);
}

/* A worker's answer: written in the worker's own turn when the layer is
 * quiet.  What that leaves ready at once (the connection going back to
 * reading, another request read) is done in a turn or two more here;
 * anything still ready then, or a wait shorter than the poller's, ends the
 * poller's wait.  Under load (requests queued, or another thread in a turn)
 * the worker only resumes the connection, which signals the event loop, and
 * goes on to the next request: the poller writes the answer, so that the
 * workers serve requests rather than take turns at the loop one after
 * another. */
static void answer_turn(struct MHD_Connection *mhd, gboolean busy) {
  if (busy || !g_mutex_trylock(&net.run_lock)) {
    MHD_resume_connection(mhd);
    return;
  }
  int wait = turn_locked(mhd);
  for (int i = 0; i < 2 && wait == 0; i++) wait = turn_locked(NULL);
  g_mutex_unlock(&net.run_lock);
  if (wait < MAX_WAIT_MS) wake_poller();
}

/* The poller's place is free: an idle worker takes it, else the loop
 * thread.  (A worker woken here may take a job instead; then it passes the
 * place on in turn.) */
static void pass_poller_locked(void) {
  if (net.idle > 0 && !net.closed) {
    g_cond_signal(&net.changed);
    return;
  }
  net.poller = POLLER_LOOP;
  g_cond_signal(&net.loop_turn);
}

/* Jobs still queued go to idle workers; with none idle, a worker waiting as
 * the poller stops waiting to take one. */
static void dispatch_locked(void) {
  guint n = MIN(net.queued, net.idle);
  for (guint i = 0; i < n; i++) g_cond_signal(&net.changed);
  if (net.queued > net.idle && net.poller == POLLER_WORKER) wake_poller();
}

static SrvJob *take_locked(void) {
  Peer *peer = g_queue_peek_head(&net.ring);
  SrvJob *job = g_queue_peek_head(&peer->jobs);
  unqueue_locked(job);
  /* The peer goes to the back of the turn. */
  if (peer->jobs.length > 0) {
    g_queue_unlink(&net.ring, &peer->ring_link);
    g_queue_push_tail_link(&net.ring, &peer->ring_link);
  }
  job->priv->state = JOB_SERVING;
  return job;
}

SrvJob *srv_net_next(void) {
  /* Held on return; let go only while this worker waits as the poller. */
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&net.lock);
  for (;;) {
    if (net.closed) {
      if (net.poller == POLLER_NONE) pass_poller_locked();
      return NULL;
    }
    if (net.ring.length > 0) {
      SrvJob *job = take_locked();
      if (net.poller == POLLER_NONE) pass_poller_locked();
      dispatch_locked();
      return job;
    }
    if (net.poller == POLLER_NONE && net.daemon != NULL) {
      net.poller = POLLER_WORKER;
      g_mutex_unlock(&net.lock);
      wait_and_turn();
      g_mutex_lock(&net.lock);
      net.poller = POLLER_NONE;
      continue;
    }
    net.idle++;
    g_cond_wait(&net.changed, &net.lock);
    net.idle--;
  }
}

void srv_net_done(SrvJob *job) {
  g_mutex_lock(&net.lock);
  gboolean orphan = job->priv->orphan;
  struct MHD_Connection *mhd = orphan ? NULL : job->priv->conn->mhd;
  g_atomic_int_set(&job->priv->state, JOB_DONE);
  gboolean busy = net.queued > 0;
  g_mutex_unlock(&net.lock);
  if (orphan)
    job_free(job);
  else
    answer_turn(mhd, busy);
}

/* The loop thread: the poller while every worker is busy (and after the
 * workers have stopped), so that connections are accepted, refused and
 * timed out, and answers written, whatever the workers do. */
static gpointer loop_main(gpointer data) {
  (void)data;
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&net.lock);
  while (!net.stopping) {
    if (net.poller != POLLER_LOOP) {
      g_cond_wait(&net.loop_turn, &net.lock);
      continue;
    }
    g_mutex_unlock(&net.lock);
    wait_and_turn();
    g_mutex_lock(&net.lock);
    /* A worker back and idle takes the place: it serves what it reads. */
    if (net.idle > 0 && !net.closed) {
      net.poller = POLLER_NONE;
      g_cond_signal(&net.changed);
    }
    dispatch_locked();
  }
  return NULL;
}

/* Shuts down the connections whose request is not whole in time: from its
 * request line, the request time-out; before a request line, a connection
 * still open a second past its idle (keep-alive) limit, which a silent one
 * never is, is sending one too slowly. */
static void cut_late(gint64 now) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) conn_locker = g_mutex_locker_new(&net.conn_lock);
  for (GList *l = net.all.head; l != NULL; l = l->next) {
    Conn *c = l->data;
    if (c->evicted) continue;
    gboolean late;
    if (c->reading != NULL)
      late = now - c->reading->priv->started > (gint64)net.limits.request_timeout_s * G_USEC_PER_SEC;
    else
      late = c->idle && now - c->since > (gint64)((c->served ? net.limits.keepalive_timeout_s : net.limits.idle_timeout_s) + 1) *
                                             G_USEC_PER_SEC;
    if (!late) continue;
    set_idle(c, FALSE);
    c->evicted = TRUE;
    net.evicting++;
    shutdown(c->fd, SHUT_RDWR);
    hit(EP_LATE, "%s - closed: a request not whole within %u s of its request line (or its request line late)",
        c->peer_text, net.limits.request_timeout_s);
  }
}

void srv_net_tick(void) {
  gint64 now = g_get_monotonic_time();
  if (net.daemon != NULL) cut_late(now);
  for (int i = 0; i < EP_N; i++) srv_episode_tick(&episodes[i]);
}

gboolean srv_net_start(int listener, const SrvNetLimits *limits, GError **error) {
  net.limits = *limits;
  net.peers = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, peer_free);
  g_snprintf(net.why_413, sizeof net.why_413, "a request body over %" G_GSIZE_FORMAT " bytes", limits->max_body);
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
  net.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  /* The external mode: turns are taken by this layer's threads (turn_locked). */
  struct MHD_Daemon *daemon = net.wake_fd < 0 ? NULL : MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, on_accept, NULL, on_request,
      NULL, MHD_OPTION_EXTERNAL_LOGGER, mhd_log, NULL, MHD_OPTION_LISTEN_SOCKET, (MHD_socket)listener, MHD_OPTION_CONNECTION_LIMIT,
      (unsigned)(limits->max_connections + ACCEPT_SLACK), MHD_OPTION_CONNECTION_TIMEOUT,
      (unsigned)limits->keepalive_timeout_s, MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)limits->connection_memory,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, NULL, MHD_OPTION_NOTIFY_CONNECTION, on_connection, NULL,
      MHD_OPTION_URI_LOG_CALLBACK, on_request_line, NULL,
      MHD_OPTION_STRICT_FOR_CLIENT, (int)1, MHD_OPTION_END);
  const union MHD_DaemonInfo *epoll = daemon != NULL ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD) : NULL;
  if (epoll == NULL) {
    if (daemon != NULL) MHD_stop_daemon(daemon);
    if (net.wake_fd >= 0) close(net.wake_fd);
    net.wake_fd = -1;
    g_set_error_literal(error, g_quark_from_static_string("srv-net"), 1, "libmicrohttpd did not start");
    g_clear_pointer(&net.peers, g_hash_table_unref);
    return FALSE;
  }
  net.epoll_fd = epoll->epoll_fd;
  g_atomic_int_set(&net.wait_ms, 0);
  net.loop = g_thread_new("http", loop_main, NULL);
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&net.lock);
  net.daemon = daemon;
  net.poller = POLLER_NONE;
  pass_poller_locked();
  return TRUE;
}

void srv_net_close_queue(void) {
  g_mutex_lock(&net.lock);
  net.closed = TRUE;
  GQueue answered = G_QUEUE_INIT;
  while (net.ring.length > 0) {
    Peer *peer = g_queue_peek_head(&net.ring);
    SrvJob *job = g_queue_peek_head(&peer->jobs);
    unqueue_locked(job);
    job->status = 503;
    job->close = TRUE;
    g_atomic_int_set(&job->priv->state, JOB_DONE);
    g_queue_push_tail(&answered, job->priv->conn->mhd);
  }
  g_cond_broadcast(&net.changed);
  g_mutex_unlock(&net.lock);
  for (GList *l = answered.head; l != NULL; l = l->next) MHD_resume_connection(l->data);
  g_queue_clear(&answered);
  wake_poller(); /* a worker waiting as the poller comes back to stop */
}

void srv_net_stop(void) {
  if (net.loop != NULL) {
    g_mutex_lock(&net.lock);
    net.stopping = TRUE;
    g_cond_signal(&net.loop_turn);
    g_mutex_unlock(&net.lock);
    wake_poller();
    g_thread_join(net.loop);
    net.loop = NULL;
  }
  if (net.daemon != NULL) {
    {
      /* Answers resumed since the last turn are written if they can be. */
      G_GNUC_UNUSED g_autoptr(GMutexLocker) run_locker = g_mutex_locker_new(&net.run_lock);
      turn_locked(NULL);
    }
    MHD_stop_daemon(net.daemon);
  }
  net.daemon = NULL;
  net.epoll_fd = -1;
  if (net.wake_fd >= 0) close(net.wake_fd);
  net.wake_fd = -1;
  g_clear_pointer(&net.peers, g_hash_table_unref);
}
