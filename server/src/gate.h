/* The connection gate: accepted connections wait here, off the workers,
 * until a whole request of theirs has arrived, and again between the
 * requests of a kept-alive connection.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_GATE_H
#define SRV_SERVER_GATE_H

#include <glib.h>
#include <signal.h>

typedef struct {
  gint64 idle_timeout_us;      /* a new connection that sends nothing this long is closed */
  gint64 keepalive_timeout_us; /* a kept-alive connection silent this long after an answer is closed */
  gint64 request_timeout_us;   /* a request not whole this long after its first byte is refused */
  guint max_pending;           /* connections waiting for a request or for a worker */
  guint max_requests;          /* requests served on one connection; the last answer closes it */
  gsize max_body;              /* bytes of a request's body */
  guint workers;               /* worker threads, which hand connections back */
} SrvGateLimits;

/* A connection and the bytes received on it.  A worker that takes it finds
 * one whole request at buf + start, request_len bytes long. */
typedef struct {
  int fd;
  char peer[64];      /* "ADDR:PORT" of the client, for the log */
  char *buf;          /* received bytes, the current request's first */
  gsize len, cap;
  gsize start;        /* the request's first byte (empty lines before it are skipped) */
  gsize request_len;  /* the whole request's length */
  gboolean keep_alive; /* the client asked to keep the connection and the bound allows it */
  guint served;       /* requests handed to workers so far, this one included */
  /* The gate's own state. */
  int state;
  gint64 since;
  gboolean continued; /* "100 Continue" was sent for this request */
} SrvConn;

/* Accepts connections on the listening socket (made non-blocking here) and
 * reads each one's request with poll() over all of them, whole (its header
 * bounded by the header bound, its body by max_body, its time by the request
 * limit from its first byte), before a connection joins the queue that
 * srv_gate_next() serves.  A connection that sends nothing within the idle
 * limit (after an answer: the keep-alive limit) is closed; a request over a
 * bound or late is refused with its HTTP status and the connection closed.
 * At most max_pending connections wait: a new one beyond it closes the
 * oldest silent one (else the oldest one still sending its request), or is
 * refused when all the others have requests waiting for a worker.  Every
 * closing is logged with the client's address.  Returns once *stopping is
 * set (checked at least every 250 ms), after waking the workers; the
 * connections still waiting are closed unserved. */
void srv_gate_run(int listener, const SrvGateLimits *limits, volatile sig_atomic_t *stopping);

/* For a worker: the next connection with a whole request, or NULL once the
 * gate stopped.  The worker gives it back with srv_gate_done(). */
SrvConn *srv_gate_next(void);

/* After the answer: keep hands the connection back to the gate to wait for
 * its next request (bytes after the request are kept: the next request may
 * have come with it); otherwise, or once the gate stopped, it is closed. */
void srv_gate_done(SrvConn *conn, gboolean keep);

/* "ADDR:PORT" of a connected socket's client, or "?". */
void srv_peer_text(int fd, char *out, gsize size);

#endif /* SRV_SERVER_GATE_H */
