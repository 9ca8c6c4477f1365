/* The server's HTTP side on libmicrohttpd: it reads each request whole and
 * writes each answer, never blocking on a socket; worker threads take whole
 * requests from a queue that is fair across peer addresses, and hand back
 * whole answers.  The workers also take the turns of libmicrohttpd's event
 * loop (net.c): an idle worker waits on it and serves the request it reads,
 * and a worker writes its own answer, so a request costs no hand-off between
 * threads; a thread of the layer's own runs the loop while every worker is
 * busy.  A client that does not read its answer holds only its own buffers.
 *
 * Nothing here knows SOAP: a job carries an HTTP request rebuilt as plain
 * bytes (the method line, the client's header fields, a Content-Length and
 * the body, whatever its transfer coding was), and its answer is a status,
 * a content type and a body.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_NET_H
#define SRV_SERVER_NET_H

#include <glib.h>

typedef struct {
  guint max_connections;     /* all connections, in any state */
  guint max_per_peer;        /* connections from one peer address */
  guint max_queued;          /* requests waiting for a worker, in all */
  guint max_queued_per_peer; /* requests of one peer address waiting for a worker */
  guint idle_timeout_s;      /* a new connection that sends nothing this long is closed */
  guint keepalive_timeout_s; /* a kept-alive connection silent this long after an answer is closed */
  guint send_timeout_s;      /* an answer the client does not read for this long is given up */
  guint request_timeout_s;   /* a body not whole this long after its header is refused (408) */
  guint max_requests;        /* requests on one connection; the last answer closes it */
  gsize max_body;            /* bytes of one request's body */
  gsize body_memory;         /* bytes of request bodies held at once, over all connections */
  gsize connection_memory;   /* libmicrohttpd's buffer of one connection (header, answer head) */
  guint retry_after_s;       /* what a 503 tells the client to wait */
  guint workers;
} SrvNetLimits;

/* Defaults sized from RLIMIT_NOFILE and the worker count (see README). */
void srv_net_default_limits(SrvNetLimits *limits, guint workers);

typedef struct SrvJob SrvJob;
struct SrvJob {
  /* What the worker reads. */
  char peer[64];     /* "ADDR:PORT", "[ADDR6]:PORT" */
  char local[64];    /* the address the client reached, same form */
  char *request;     /* the whole request, NUL-terminated, request_len bytes */
  gsize request_len;
  gboolean last;     /* the answer closes the connection whatever the worker says */
  /* What the worker writes. */
  int status;              /* HTTP status of the answer */
  char content_type[96];   /* empty: none */
  GByteArray *answer;      /* the answer's body (created with the job) */
  gboolean close;          /* close the connection after the answer */
  /* The layer's own. */
  struct SrvNetJobPrivate *priv;
};

/* Starts the event loop on a bound, listening socket.  FALSE (error set)
 * when libmicrohttpd cannot start. */
gboolean srv_net_start(int listener, const SrvNetLimits *limits, GError **error);

/* For a worker: the next request, in turn across peer addresses, or NULL
 * once the layer is stopping; while none is queued, the worker may wait on
 * the event loop and run it.  The worker fills the answer and gives the job
 * back with srv_net_done(), which writes it (a turn of the event loop on the
 * worker's thread); it must not touch the job afterwards. */
SrvJob *srv_net_next(void);
void srv_net_done(SrvJob *job);

/* Called now and then (every 250 ms) from the main thread: ends the log
 * episodes that have gone quiet. */
void srv_net_tick(void);

/* First: no worker gets a job any more, and the queued ones are answered
 * 503; srv_net_next() returns NULL.  Then, after the workers are joined,
 * srv_net_stop() closes every connection and ends the event loop. */
void srv_net_close_queue(void);
void srv_net_stop(void);

/* "ADDR:PORT" or "[ADDR6]:PORT" of a socket address. */
void srv_net_address_text(const void *sockaddr, char *out, gsize size);

#endif /* SRV_SERVER_NET_H */
