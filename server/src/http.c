/* Where an HTTP/1.x request ends (http.h).  Only what framing needs is read
 * here; gSOAP parses the header again when a worker serves the request.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include "http.h"

#define MAX_CHUNK_LINE 256 /* a chunk's size line, extensions included */

static SrvHttpState refuse(SrvHttpFrame *frame, int status, const char *reason) {
  frame->status = status;
  frame->reason = reason;
  return SRV_HTTP_REFUSED;
}

/* The line at buf[*pos..len) without its CR LF (or bare LF); FALSE while
 * its end has not arrived. */
static gboolean next_line(const char *buf, gsize len, gsize *pos, const char **line, gsize *line_len) {
  const char *start = buf + *pos;
  const char *nl = memchr(start, '\n', len - *pos);
  if (nl == NULL) return FALSE;
  gsize n = (gsize)(nl - start);
  *line = start;
  *line_len = n > 0 && start[n - 1] == '\r' ? n - 1 : n;
  *pos += n + 1;
  return TRUE;
}

static gboolean is_token(const char *s, gsize n, const char *word) {
  return strlen(word) == n && g_ascii_strncasecmp(s, word, n) == 0;
}

/* Whether a comma-separated list of tokens holds word. */
static gboolean list_has(const char *s, gsize n, const char *word) {
  gsize i = 0;
  while (i < n) {
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) i++;
    gsize start = i;
    while (i < n && s[i] != ',') i++;
    gsize end = i;
    while (end > start && (s[end - 1] == ' ' || s[end - 1] == '\t')) end--;
    if (end > start && is_token(s + start, end - start, word)) return TRUE;
  }
  return FALSE;
}

/* Digits only, no sign, no space inside, and no more than fits. */
static gboolean parse_length(const char *s, gsize n, guint64 *out) {
  if (n == 0 || n > 15) return FALSE;
  guint64 v = 0;
  for (gsize i = 0; i < n; i++) {
    if (!g_ascii_isdigit(s[i])) return FALSE;
    v = v * 10 + (guint64)(s[i] - '0');
  }
  *out = v;
  return TRUE;
}

typedef struct {
  gboolean chunked, has_length, close, keep_alive, http10;
  guint64 length;
} Fields;

static SrvHttpState read_header(const char *buf, gsize len, SrvHttpFrame *frame, Fields *f, gsize *body) {
  gsize pos = 0;
  const char *line;
  gsize n;
  /* Empty lines before a request (after a previous one) are ignored. */
  for (;;) {
    gsize at = pos;
    if (!next_line(buf, len, &pos, &line, &n)) {
      if (len - at > SRV_HTTP_MAX_HEADER) return refuse(frame, 431, "an HTTP header over 8 KiB");
      return SRV_HTTP_MORE;
    }
    if (n > 0) {
      frame->skipped = at;
      break;
    }
    if (pos > SRV_HTTP_MAX_HEADER) return refuse(frame, 400, "no request line");
  }
  /* METHOD SP TARGET SP HTTP/1.x */
  const char *sp1 = memchr(line, ' ', n);
  const char *sp2 = sp1 ? memchr(sp1 + 1, ' ', (gsize)(line + n - sp1 - 1)) : NULL;
  if (sp1 == NULL || sp1 == line || sp2 == NULL || sp2 == sp1 + 1) return refuse(frame, 400, "a malformed request line");
  gsize vlen = (gsize)(line + n - sp2 - 1);
  if (is_token(sp2 + 1, vlen, "HTTP/1.0"))
    f->http10 = TRUE;
  else if (!is_token(sp2 + 1, vlen, "HTTP/1.1"))
    return refuse(frame, 400, "not an HTTP/1.0 or HTTP/1.1 request");
  for (;;) {
    if (!next_line(buf, len, &pos, &line, &n)) {
      if (len - frame->skipped > SRV_HTTP_MAX_HEADER) return refuse(frame, 431, "an HTTP header over 8 KiB");
      return SRV_HTTP_MORE;
    }
    if (pos - frame->skipped > SRV_HTTP_MAX_HEADER) return refuse(frame, 431, "an HTTP header over 8 KiB");
    if (n == 0) break;
    if (line[0] == ' ' || line[0] == '\t') return refuse(frame, 400, "a folded header line");
    const char *colon = memchr(line, ':', n);
    if (colon == NULL || colon == line) return refuse(frame, 400, "a header line without a name");
    gsize name_len = (gsize)(colon - line);
    const char *value = colon + 1;
    gsize value_len = (gsize)(line + n - value);
    while (value_len > 0 && (value[0] == ' ' || value[0] == '\t')) value++, value_len--;
    while (value_len > 0 && (value[value_len - 1] == ' ' || value[value_len - 1] == '\t')) value_len--;
    if (is_token(line, name_len, "Content-Length")) {
      guint64 v;
      if (!parse_length(value, value_len, &v)) return refuse(frame, 400, "a malformed Content-Length");
      if (f->has_length && v != f->length) return refuse(frame, 400, "two different Content-Lengths");
      f->has_length = TRUE;
      f->length = v;
    } else if (is_token(line, name_len, "Transfer-Encoding")) {
      if (f->chunked || !is_token(value, value_len, "chunked"))
        return refuse(frame, 501, "a transfer coding other than chunked");
      f->chunked = TRUE;
    } else if (is_token(line, name_len, "Connection")) {
      f->close |= list_has(value, value_len, "close");
      f->keep_alive |= list_has(value, value_len, "keep-alive");
    } else if (is_token(line, name_len, "Expect")) {
      frame->expects_continue = is_token(value, value_len, "100-continue");
    }
  }
  /* A length stated both ways is how requests are smuggled past a proxy. */
  if (f->chunked && f->has_length) return refuse(frame, 400, "both Content-Length and chunked");
  frame->header_length = pos - frame->skipped;
  *body = pos;
  return SRV_HTTP_COMPLETE;
}

/* The end of a chunked body that starts at pos: the last chunk and the
 * trailer fields, which are read past. */
static SrvHttpState read_chunks(const char *buf, gsize len, gsize pos, gsize max_body, SrvHttpFrame *frame,
                                gsize *end) {
  guint64 total = 0;
  for (;;) {
    const char *line;
    gsize n;
    gsize at = pos;
    if (!next_line(buf, len, &pos, &line, &n)) {
      if (len - at > MAX_CHUNK_LINE) return refuse(frame, 400, "a malformed chunk size");
      return SRV_HTTP_MORE;
    }
    if (n > MAX_CHUNK_LINE) return refuse(frame, 400, "a malformed chunk size");
    guint64 size = 0;
    gsize i = 0;
    for (; i < n && g_ascii_isxdigit(line[i]); i++) {
      if (i >= 8) return refuse(frame, 413, "a request body over the bound");
      size = size * 16 + (guint64)g_ascii_xdigit_value(line[i]);
    }
    if (i == 0 || (i < n && line[i] != ';' && line[i] != ' ' && line[i] != '\t'))
      return refuse(frame, 400, "a malformed chunk size");
    if (size == 0) break;
    total += size;
    if (total > max_body) return refuse(frame, 413, "a request body over the bound");
    if (len - pos < size + 2) return SRV_HTTP_MORE;
    pos += size;
    if (buf[pos] == '\r' && buf[pos + 1] == '\n')
      pos += 2;
    else
      return refuse(frame, 400, "a chunk not ended by CR LF");
  }
  /* Trailer fields up to an empty line. */
  gsize trailer = pos;
  for (;;) {
    const char *line;
    gsize n;
    if (!next_line(buf, len, &pos, &line, &n)) {
      if (len - trailer > SRV_HTTP_MAX_HEADER) return refuse(frame, 431, "an HTTP header over 8 KiB");
      return SRV_HTTP_MORE;
    }
    if (pos - trailer > SRV_HTTP_MAX_HEADER) return refuse(frame, 431, "an HTTP header over 8 KiB");
    if (n == 0) break;
  }
  *end = pos;
  return SRV_HTTP_COMPLETE;
}

SrvHttpState srv_http_frame(const char *buf, gsize len, gsize max_body, SrvHttpFrame *frame) {
  memset(frame, 0, sizeof *frame);
  Fields f = {0};
  gsize body = 0;
  SrvHttpState state = read_header(buf, len, frame, &f, &body);
  if (state != SRV_HTTP_COMPLETE) return state;
  frame->keep_alive = f.http10 ? f.keep_alive && !f.close : !f.close;
  gsize end;
  if (f.chunked) {
    state = read_chunks(buf, len, body, max_body, frame, &end);
    if (state != SRV_HTTP_COMPLETE) return state;
  } else {
    if (f.length > max_body) return refuse(frame, 413, "a request body over the bound");
    /* No length and no chunks: no body, as HTTP/1.1 reads a request. */
    end = body + (gsize)f.length;
    if (len < end) return SRV_HTTP_MORE;
  }
  frame->length = end - frame->skipped;
  return SRV_HTTP_COMPLETE;
}
