/* Where an HTTP/1.x request ends: the gate reads each request whole before a
 * worker takes it, so it must know, from the bytes received so far, whether
 * the request is complete, how long it is and whether the client wants the
 * connection kept.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_HTTP_H
#define SRV_SERVER_HTTP_H

#include <glib.h>

#define SRV_HTTP_MAX_HEADER (8 * 1024) /* request line and header fields */

typedef enum {
  SRV_HTTP_MORE,     /* not complete yet */
  SRV_HTTP_COMPLETE, /* a whole request: length, keep_alive set */
  SRV_HTTP_REFUSED,  /* status and reason set */
} SrvHttpState;

typedef struct {
  gsize skipped;        /* empty lines before the request line, which are ignored */
  gsize header_length;  /* through the empty line that ends the header, once known */
  gsize length;         /* the whole request, from its first byte (after the skipped lines) */
  gboolean keep_alive;  /* HTTP/1.1 without "Connection: close", or HTTP/1.0 with "keep-alive" */
  gboolean expects_continue; /* "Expect: 100-continue" */
  int status;           /* for a refusal: 400, 413, 431, 501 */
  const char *reason;   /* for a refusal, for the log */
} SrvHttpFrame;

/* Looks at the len bytes received so far of a request.  The body ends at its
 * Content-Length or at the last chunk of a chunked body; a body longer than
 * max_body, a header over SRV_HTTP_MAX_HEADER, a length given twice or both
 * ways, and what is not HTTP/1.x are refused. */
SrvHttpState srv_http_frame(const char *buf, gsize len, gsize max_body, SrvHttpFrame *frame);

#endif /* SRV_SERVER_HTTP_H */
