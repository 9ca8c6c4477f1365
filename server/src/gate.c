/* The connection gate.  One thread accepts connections and waits with
 * poll() over all of them for their first bytes; only a connection with a
 * request to read goes to a worker.  So clients that connect and send
 * nothing hold a socket for at most the idle limit and never a worker, and
 * their number is bounded.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gate.h"
#include "server.h"

#define ROUND_US (G_USEC_PER_SEC / 4) /* longest poll: how soon a stop request is seen */
#define ACCEPTS_PER_ROUND 64          /* a flood of connections cannot starve the rest */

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

/* Connections with a request to read, oldest first, for the workers.  Its
 * capacity is the pending bound, and the gate never lets silent plus queued
 * connections exceed it, so a push always finds room. */
static struct {
  GMutex lock;
  GCond changed;
  int *items;
  guint capacity, head, count;
  gboolean stopped;
} ready;

static guint ready_count(void) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&ready.lock);
  return ready.count;
}

static void ready_push(int fd) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&ready.lock);
  g_assert(ready.count < ready.capacity);
  ready.items[(ready.head + ready.count) % ready.capacity] = fd;
  ready.count++;
  g_cond_signal(&ready.changed);
}

int srv_gate_next(void) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&ready.lock);
  while (ready.count == 0 && !ready.stopped) g_cond_wait(&ready.changed, &ready.lock);
  if (ready.stopped) return -1;
  int fd = ready.items[ready.head];
  ready.head = (ready.head + 1) % ready.capacity;
  ready.count--;
  return fd;
}

/* A connection that has sent nothing yet. */
typedef struct {
  int fd;
  gint64 since; /* accepted, monotonic time */
  char peer[64];
} Silent;

typedef struct {
  const SrvGateLimits *limits;
  Silent *silent; /* oldest first */
  guint count;
  struct pollfd *fds; /* the listener, then one per silent connection */
} Gate;

static void drop(Gate *gate, guint i, const char *why) {
  srv_log("%s - %s", gate->silent[i].peer, why);
  close(gate->silent[i].fd);
  gate->silent[i].fd = -1;
}

/* Closes up the list after drop() or a hand-over left holes in it. */
static void compact(Gate *gate) {
  guint kept = 0;
  for (guint i = 0; i < gate->count; i++)
    if (gate->silent[i].fd >= 0) gate->silent[kept++] = gate->silent[i];
  gate->count = kept;
}

/* A silent connection that poll() found readable: bytes go to a worker; an
 * end of file or an error before any byte is closed here. */
static void look_at(Gate *gate, guint i) {
  char byte;
  ssize_t n = recv(gate->silent[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    ready_push(gate->silent[i].fd);
    gate->silent[i].fd = -1;
  } else if (n == 0) {
    drop(gate, i, "closed by the client before a request");
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    drop(gate, i, "connection lost before a request");
  }
}

static void admit(Gate *gate, int fd) {
  const int on = 1;
  /* An answer goes out in a few writes, then the socket closes: no need to
   * wait for acknowledgements in between. */
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char peer[64];
  srv_peer_text(fd, peer, sizeof peer);
  guint max = gate->limits->max_pending;
  guint queued;
  while (gate->count + (queued = ready_count()) >= max) {
    if (gate->count == 0) {
      /* Every waiting connection has a request: the newest one goes. */
      srv_log("%s - refused: %u requests already waiting for a worker", peer, queued);
      close(fd);
      return;
    }
    /* The oldest may have sent its request since the last poll: then it
     * joins the queue and the next oldest is looked at. */
    look_at(gate, 0);
    if (gate->silent[0].fd >= 0) {
      char why[96];
      g_snprintf(why, sizeof why, "closed: the oldest silent one of %u waiting connections", max);
      drop(gate, 0, why);
    }
    compact(gate);
  }
  Silent *s = &gate->silent[gate->count++];
  s->fd = fd;
  s->since = g_get_monotonic_time();
  g_strlcpy(s->peer, peer, sizeof s->peer);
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

void srv_gate_run(int listener, const SrvGateLimits *limits, volatile sig_atomic_t *stopping) {
  Gate gate = {.limits = limits};
  gate.silent = g_new0(Silent, limits->max_pending);
  gate.fds = g_new0(struct pollfd, limits->max_pending + 1);
  g_mutex_lock(&ready.lock);
  ready.items = g_new0(int, limits->max_pending);
  ready.capacity = limits->max_pending;
  g_mutex_unlock(&ready.lock);
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
  char idle_why[64];
  g_snprintf(idle_why, sizeof idle_why, "closed: no request within %.3g s",
             (double)limits->idle_timeout_us / G_USEC_PER_SEC);

  while (!*stopping) {
    gint64 now = g_get_monotonic_time();
    gint64 wait_us = ROUND_US;
    for (guint i = 0; i < gate.count; i++) {
      gint64 left = gate.silent[i].since + limits->idle_timeout_us - now;
      if (left <= 0)
        drop(&gate, i, idle_why);
      else if (left < wait_us)
        wait_us = left;
    }
    compact(&gate);
    gate.fds[0] = (struct pollfd){.fd = listener, .events = POLLIN};
    for (guint i = 0; i < gate.count; i++)
      gate.fds[i + 1] = (struct pollfd){.fd = gate.silent[i].fd, .events = POLLIN};
    int n = poll(gate.fds, gate.count + 1, (int)((wait_us + 999) / 1000));
    if (n < 0) {
      if (errno != EINTR) {
        srv_log("poll failed: %s", g_strerror(errno));
        g_usleep(G_USEC_PER_SEC / 10);
      }
      continue;
    }
    for (guint i = 0; i < gate.count; i++)
      if (gate.fds[i + 1].revents != 0) look_at(&gate, i);
    compact(&gate);
    if (gate.fds[0].revents & POLLIN) accept_some(&gate, listener);
  }

  for (guint i = 0; i < gate.count; i++) close(gate.silent[i].fd);
  g_mutex_lock(&ready.lock);
  ready.stopped = TRUE;
  for (; ready.count > 0; ready.count--) {
    close(ready.items[ready.head]); /* queued, never served */
    ready.head = (ready.head + 1) % ready.capacity;
  }
  g_clear_pointer(&ready.items, g_free);
  g_cond_broadcast(&ready.changed);
  g_mutex_unlock(&ready.lock);
  g_free(gate.silent);
  g_free(gate.fds);
}
