/* The connection gate.  One thread accepts connections and reads their
 * requests with poll() over all of them; only a connection with a whole
 * request goes to a worker, and a kept-alive connection comes back here
 * after each answer.  So clients that connect and send nothing, or send
 * their request slowly, hold a socket and a bounded buffer for at most their
 * time limit and never a worker, and their number is bounded.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gate.h"
#include "http.h"
#include "server.h"

#define ROUND_US (G_USEC_PER_SEC / 4) /* longest poll: how soon a stop request is seen */
#define ACCEPTS_PER_ROUND 64          /* a flood of connections cannot starve the rest */
#define DRAIN_US G_USEC_PER_SEC       /* after a refusal, what the client still sends is read this long */
#define READ_BLOCK 16384
#define FRAMING_SLACK 4096            /* chunk size lines and trailers beyond the body */

enum { IDLE, READING, CLOSING };

void srv_peer_text(int fd, char *out, gsize size) {
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  g_strlcpy(out, "?", size);
  if (getpeername(fd, (struct sockaddr *)&addr, &len) != 0) return;
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (addr.ss_family == AF_INET) {
    const struct sockaddr_in *in = (const struct sockaddr_in *)&addr;
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)&addr;
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  g_snprintf(out, size, "%s:%u", host, port);
}

static void conn_free(SrvConn *c) {
  if (c->fd >= 0) close(c->fd);
  g_free(c->buf);
  g_free(c);
}

/* Connections with a whole request, oldest first, for the workers; and the
 * connections that workers hand back.  The ready queue's capacity is the
 * pending bound plus one per worker: the gate keeps its own connections and
 * the queued ones under the pending bound when it admits one, and each
 * connection handed back was taken from the queue. */
static struct {
  GMutex lock;
  GCond changed;
  SrvConn **items;
  guint capacity, head, count;
  GQueue returned;
  int wake; /* eventfd: a connection came back */
  gboolean stopped;
} ready = {.wake = -1};

static guint ready_count(void) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&ready.lock);
  return ready.count;
}

static void ready_push(SrvConn *c) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&ready.lock);
  g_assert(ready.count < ready.capacity);
  ready.items[(ready.head + ready.count) % ready.capacity] = c;
  ready.count++;
  g_cond_signal(&ready.changed);
}

SrvConn *srv_gate_next(void) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&ready.lock);
  while (ready.count == 0 && !ready.stopped) g_cond_wait(&ready.changed, &ready.lock);
  if (ready.stopped) return NULL;
  SrvConn *c = ready.items[ready.head];
  ready.head = (ready.head + 1) % ready.capacity;
  ready.count--;
  return c;
}

void srv_gate_done(SrvConn *c, gboolean keep) {
  /* What came after the request stays for the next one. */
  gsize end = c->start + c->request_len;
  memmove(c->buf, c->buf + end, c->len - end);
  c->len -= end;
  c->start = c->request_len = 0;
  g_mutex_lock(&ready.lock);
  if (keep && !ready.stopped) {
    g_queue_push_tail(&ready.returned, c);
    c = NULL;
    const guint64 one = 1;
    ssize_t n G_GNUC_UNUSED = write(ready.wake, &one, sizeof one);
  }
  g_mutex_unlock(&ready.lock);
  if (c == NULL) return;
  /* Bytes of a next request still unread would make closing reset the
   * connection, which can destroy the answer before the client read it. */
  shutdown(c->fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && recv(c->fd, sink, sizeof sink, MSG_DONTWAIT) > 0; i++) continue;
  conn_free(c);
}

typedef struct {
  const SrvGateLimits *limits;
  SrvConn **conns; /* oldest first */
  guint count;
  struct pollfd *fds; /* the listener, the wake-up, then one per connection */
  gsize max_buffer;
  char idle_why[64], keepalive_why[80], late_why[64];
} Gate;

static void drop(Gate *gate, guint i, const char *why) {
  if (why != NULL) srv_log("%s - %s", gate->conns[i]->peer, why);
  conn_free(gate->conns[i]);
  gate->conns[i] = NULL;
}

/* Closes up the list after drop() or a hand-over left holes in it. */
static void compact(Gate *gate) {
  guint kept = 0;
  for (guint i = 0; i < gate->count; i++)
    if (gate->conns[i] != NULL) gate->conns[kept++] = gate->conns[i];
  gate->count = kept;
}

static const char *status_text(int status) {
  switch (status) {
  case 400: return "Bad Request";
  case 408: return "Request Timeout";
  case 413: return "Content Too Large";
  case 431: return "Request Header Fields Too Large";
  default: return "Not Implemented";
  }
}

/* An answer of the gate's own, without a worker: the status alone, then the
 * connection is closed once the client has stopped sending (or after
 * DRAIN_US), so that unread bytes do not reset it before the client read
 * the answer. */
static void refuse(Gate *gate, guint i, int status, const char *why) {
  SrvConn *c = gate->conns[i];
  srv_log("%s - %s", c->peer, why);
  char answer[160];
  int n = g_snprintf(answer, sizeof answer, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     status, status_text(status));
  /* A few dozen bytes fit in any socket buffer; a client that does not
   * read them loses them. */
  ssize_t sent G_GNUC_UNUSED = send(c->fd, answer, (size_t)n, MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(c->fd, SHUT_WR);
  g_clear_pointer(&c->buf, g_free);
  c->len = c->cap = 0;
  c->state = CLOSING;
  c->since = g_get_monotonic_time();
}

/* Looks at what a connection has received: a whole request goes to the
 * workers, a refused one is answered here; otherwise it waits for more. */
static void frame(Gate *gate, guint i) {
  SrvConn *c = gate->conns[i];
  SrvHttpFrame f;
  switch (srv_http_frame(c->buf, c->len, gate->limits->max_body, &f)) {
  case SRV_HTTP_MORE:
    if (c->len > 0 && c->state == IDLE) {
      c->state = READING; /* the request's time runs from its first byte */
      c->since = g_get_monotonic_time();
    }
    if (f.expects_continue && f.header_length > 0 && !c->continued) {
      /* The client waits for this before it sends its body. */
      static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      ssize_t sent G_GNUC_UNUSED = send(c->fd, cont, sizeof cont - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      c->continued = TRUE;
    }
    return;
  case SRV_HTTP_COMPLETE:
    c->start = f.skipped;
    c->request_len = f.length;
    c->served++;
    c->keep_alive = f.keep_alive && c->served < gate->limits->max_requests;
    c->continued = FALSE;
    c->state = IDLE;
    ready_push(c);
    gate->conns[i] = NULL;
    return;
  case SRV_HTTP_REFUSED: {
    char why[128];
    if (f.status == 413)
      g_snprintf(why, sizeof why, "refused: a request body over %" G_GSIZE_FORMAT " bytes (413)",
                 gate->limits->max_body);
    else
      g_snprintf(why, sizeof why, "refused: %s (%d)", f.reason, f.status);
    refuse(gate, i, f.status, why);
    return;
  }
  }
}

/* A connection that poll() found readable. */
static void look_at(Gate *gate, guint i) {
  SrvConn *c = gate->conns[i];
  if (c->state == CLOSING) {
    char sink[4096];
    ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) drop(gate, i, NULL);
    return;
  }
  if (c->len == gate->max_buffer) {
    refuse(gate, i, 413, "refused: a request over the bound (413)");
    return;
  }
  if (c->cap - c->len < READ_BLOCK && c->cap < gate->max_buffer) {
    c->cap = MIN(MAX(c->cap * 2, c->len + READ_BLOCK), gate->max_buffer);
    c->buf = g_realloc(c->buf, c->cap);
  }
  ssize_t n = recv(c->fd, c->buf + c->len, c->cap - c->len, MSG_DONTWAIT);
  if (n > 0) {
    c->len += (gsize)n;
    frame(gate, i);
  } else if (n == 0) {
    /* After an answer, that is how a client ends a connection: no news. */
    if (c->state == READING)
      drop(gate, i, "closed by the client before its request was whole");
    else
      drop(gate, i, c->served == 0 ? "closed by the client before a request" : NULL);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    drop(gate, i, c->state == READING || c->served == 0 ? "connection lost before a whole request"
                                                         : "connection lost between requests");
  }
}

static SrvConn *conn_new(int fd) {
  SrvConn *c = g_new0(SrvConn, 1);
  c->fd = fd;
  srv_peer_text(fd, c->peer, sizeof c->peer);
  c->state = IDLE;
  c->since = g_get_monotonic_time();
  return c;
}

/* The connection that makes room for a new one: one closing anyway, else
 * the oldest silent one, else the one that has been sending its request the
 * longest; G_MAXUINT when every one has a request waiting for a worker. */
static guint victim(Gate *gate) {
  static const int order[] = {CLOSING, IDLE, READING};
  for (gsize k = 0; k < G_N_ELEMENTS(order); k++)
    for (guint i = 0; i < gate->count; i++)
      if (gate->conns[i] != NULL && gate->conns[i]->state == order[k]) return i;
  return G_MAXUINT;
}

static void admit(Gate *gate, int fd) {
  const int on = 1;
  /* Answers go out in a few writes, and a kept-alive client sends its next
   * request right after reading one: no need to wait for acknowledgements. */
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SrvConn *c = conn_new(fd);
  guint max = gate->limits->max_pending;
  guint queued;
  while (gate->count + (queued = ready_count()) >= max) {
    guint i = victim(gate);
    if (i == G_MAXUINT) {
      srv_log("%s - refused: %u requests already waiting for a worker", c->peer, queued);
      conn_free(c);
      return;
    }
    int state = gate->conns[i]->state;
    if (state == IDLE) {
      /* It may have sent its request since the last poll: then it is read
       * first, and the next one is looked at. */
      look_at(gate, i);
      if (gate->conns[i] != NULL && gate->conns[i]->state == IDLE) {
        char why[96];
        g_snprintf(why, sizeof why, "closed: the oldest silent one of %u waiting connections", max);
        drop(gate, i, why);
      }
    } else if (state == READING) {
      char why[112];
      g_snprintf(why, sizeof why, "closed: the oldest incomplete request of %u waiting connections", max);
      drop(gate, i, why);
    } else {
      drop(gate, i, NULL);
    }
    compact(gate);
  }
  gate->conns[gate->count++] = c;
}

static void accept_some(Gate *gate, int listener) {
  for (int n = 0; n < ACCEPTS_PER_ROUND; n++) {
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(gate, fd);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      /* Out of sockets: let the workers close some before trying again. */
      srv_log("cannot accept a connection: %s", g_strerror(errno));
      g_usleep(G_USEC_PER_SEC / 10);
    }
    return; /* EAGAIN: none left; ECONNABORTED and the like: the next round */
  }
}

/* Connections that workers handed back wait for their next request, which
 * may have come whole with the last one. */
static void take_back(Gate *gate) {
  guint64 count;
  ssize_t n G_GNUC_UNUSED = read(ready.wake, &count, sizeof count);
  for (;;) {
    g_mutex_lock(&ready.lock);
    SrvConn *c = g_queue_pop_head(&ready.returned);
    g_mutex_unlock(&ready.lock);
    if (c == NULL) break;
    c->state = IDLE;
    c->since = g_get_monotonic_time();
    guint i = gate->count++;
    gate->conns[i] = c;
    if (c->len > 0) frame(gate, i);
  }
  compact(gate);
}

static gint64 limit_of(const Gate *gate, const SrvConn *c, const char **why) {
  switch (c->state) {
  case IDLE:
    *why = c->served == 0 ? gate->idle_why : gate->keepalive_why;
    return c->served == 0 ? gate->limits->idle_timeout_us : gate->limits->keepalive_timeout_us;
  case READING:
    *why = gate->late_why;
    return gate->limits->request_timeout_us;
  default:
    *why = NULL;
    return DRAIN_US;
  }
}

void srv_gate_run(int listener, const SrvGateLimits *limits, volatile sig_atomic_t *stopping) {
  guint capacity = limits->max_pending + limits->workers;
  Gate gate = {.limits = limits, .max_buffer = SRV_HTTP_MAX_HEADER + limits->max_body + FRAMING_SLACK};
  gate.conns = g_new0(SrvConn *, capacity);
  gate.fds = g_new0(struct pollfd, capacity + 2);
  g_mutex_lock(&ready.lock);
  ready.items = g_new0(SrvConn *, capacity);
  ready.capacity = capacity;
  ready.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_mutex_unlock(&ready.lock);
  if (ready.wake < 0) g_error("eventfd: %s", g_strerror(errno));
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
  g_snprintf(gate.idle_why, sizeof gate.idle_why, "closed: no request within %.3g s",
             (double)limits->idle_timeout_us / G_USEC_PER_SEC);
  g_snprintf(gate.keepalive_why, sizeof gate.keepalive_why, "closed: no further request within %.3g s",
             (double)limits->keepalive_timeout_us / G_USEC_PER_SEC);
  g_snprintf(gate.late_why, sizeof gate.late_why, "request not complete within %.3g s",
             (double)limits->request_timeout_us / G_USEC_PER_SEC);

  while (!*stopping) {
    gint64 now = g_get_monotonic_time();
    gint64 wait_us = ROUND_US;
    for (guint i = 0; i < gate.count; i++) {
      const char *why;
      gint64 left = gate.conns[i]->since + limit_of(&gate, gate.conns[i], &why) - now;
      if (left > 0) {
        wait_us = MIN(wait_us, left);
      } else if (gate.conns[i]->state == READING) {
        refuse(&gate, i, 408, why);
        wait_us = MIN(wait_us, DRAIN_US);
      } else {
        drop(&gate, i, why);
      }
    }
    compact(&gate);
    gate.fds[0] = (struct pollfd){.fd = listener, .events = POLLIN};
    gate.fds[1] = (struct pollfd){.fd = ready.wake, .events = POLLIN};
    for (guint i = 0; i < gate.count; i++)
      gate.fds[i + 2] = (struct pollfd){.fd = gate.conns[i]->fd, .events = POLLIN};
    guint polled = gate.count;
    int n = poll(gate.fds, polled + 2, (int)((wait_us + 999) / 1000));
    if (n < 0) {
      if (errno != EINTR) {
        srv_log("poll failed: %s", g_strerror(errno));
        g_usleep(G_USEC_PER_SEC / 10);
      }
      continue;
    }
    for (guint i = 0; i < polled; i++)
      if (gate.fds[i + 2].revents != 0) look_at(&gate, i);
    compact(&gate);
    if (gate.fds[1].revents & POLLIN) take_back(&gate);
    if (gate.fds[0].revents & POLLIN) accept_some(&gate, listener);
  }

  for (guint i = 0; i < gate.count; i++) conn_free(gate.conns[i]);
  g_mutex_lock(&ready.lock);
  ready.stopped = TRUE;
  for (; ready.count > 0; ready.count--) {
    conn_free(ready.items[ready.head]); /* queued, never served */
    ready.head = (ready.head + 1) % ready.capacity;
  }
  for (SrvConn *c; (c = g_queue_pop_head(&ready.returned)) != NULL;) conn_free(c);
  g_clear_pointer(&ready.items, g_free);
  close(ready.wake);
  ready.wake = -1;
  g_cond_broadcast(&ready.changed);
  g_mutex_unlock(&ready.lock);
  g_free(gate.conns);
  g_free(gate.fds);
}
