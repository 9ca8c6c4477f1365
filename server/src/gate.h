/* The connection gate: accepted connections wait here, off the workers,
 * until they have a request to read.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_GATE_H
#define SRV_SERVER_GATE_H

#include <glib.h>
#include <signal.h>

typedef struct {
  gint64 idle_timeout_us; /* a connection silent this long is closed */
  guint max_pending;      /* connections waiting for a request or for a worker */
} SrvGateLimits;

/* Accepts connections on the listening socket (made non-blocking here) and
 * waits with poll() for each one's first bytes; a connection with bytes to
 * read joins the queue that srv_gate_next() serves.  A connection that
 * sends nothing within the idle limit is closed.  At most max_pending
 * connections wait: a new one beyond it closes the oldest silent one, or is
 * refused when all the others have requests waiting for a worker.  Every
 * closing is logged with the client's address.  Returns once *stopping is
 * set (checked at least every 250 ms), after waking the workers; the
 * connections still waiting are closed unserved. */
void srv_gate_run(int listener, const SrvGateLimits *limits, volatile sig_atomic_t *stopping);

/* For a worker: the next connection with a request to read, or -1 once the
 * gate stopped.  The caller owns and closes the socket. */
int srv_gate_next(void);

/* "ADDR:PORT" of a connected socket's client, or "?". */
void srv_peer_text(int fd, char *out, gsize size);

#endif /* SRV_SERVER_GATE_H */
