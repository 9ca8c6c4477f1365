/* The server's log writer.  GLib's default writer looks up the local time
 * zone, builds a GDateTime and asks isatty() for every line; a request line
 * here costs a cached clock text (formatted once a second per thread) and
 * one write().
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "journal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Decided once: whether standard error is the journal's stream
 * (JOURNAL_STREAM names its device and inode), and whether debug lines are
 * wanted (G_MESSAGES_DEBUG). */
static gboolean to_journal;
static gboolean debug_wanted;

/* "HH:MM:SS" of the second last formatted by this thread. */
static __thread gint64 clock_second = -1;
static __thread char clock_text[16];

static const char *clock_of(gint64 now_us) {
  gint64 second = now_us / G_USEC_PER_SEC;
  if (second != clock_second) {
    time_t t = (time_t)second;
    struct tm tm;
    if (localtime_r(&t, &tm) == NULL || strftime(clock_text, sizeof clock_text, "%H:%M:%S", &tm) == 0)
      g_strlcpy(clock_text, "--:--:--", sizeof clock_text);
    clock_second = second;
  }
  return clock_text;
}

static const char *level_word(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "error";
  if (level & G_LOG_LEVEL_CRITICAL) return "critical";
  if (level & G_LOG_LEVEL_WARNING) return "warning";
  if (level & G_LOG_LEVEL_DEBUG) return "debug";
  return NULL; /* message and info: the text alone */
}

gsize srv_journal_format(char *buf, gsize size, GLogLevelFlags level, const char *domain, const char *message,
                         gint64 now_us) {
  const char *word = level_word(level);
  /* srv_log's warnings say so in their text already. */
  if (word != NULL && g_str_has_prefix(message, word) && message[strlen(word)] == ':') word = NULL;
  int n = g_snprintf(buf, size, SRV_LOG_IDENTIFIER ": %s.%03d: %s%s%s%s%s", clock_of(now_us),
                     (int)(now_us % G_USEC_PER_SEC / 1000), domain ? domain : "", domain ? ": " : "",
                     word ? word : "", word ? ": " : "", message);
  return n < 0 ? 0 : MIN((gsize)n, size - 1);
}

static void write_all(int fd, const char *text, gsize len) {
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= (gsize)n;
  }
}

static GLogWriterOutput to_stderr(GLogLevelFlags level, const GLogField *fields, gsize n_fields) {
  const char *message = NULL;
  const char *domain = NULL;
  for (gsize i = 0; i < n_fields; i++) {
    if (strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) message = fields[i].value;
    else if (strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) domain = fields[i].value;
  }
  if (message == NULL) message = "";
  char line[1024];
  gsize len = srv_journal_format(line, sizeof line - 1, level, domain, message, g_get_real_time());
  if (len == sizeof line - 2) {
    /* Longer than the stack buffer: once more on the heap (rare; never a
     * request line, whose fields are bounded). */
    gsize size = strlen(message) + 256;
    g_autofree char *big = g_malloc(size + 1);
    len = srv_journal_format(big, size, level, domain, message, g_get_real_time());
    big[len++] = '\n';
    write_all(STDERR_FILENO, big, len);
    return G_LOG_WRITER_HANDLED;
  }
  line[len++] = '\n';
  write_all(STDERR_FILENO, line, len);
  return G_LOG_WRITER_HANDLED;
}

/* GLib passes a handful of fields; more than this are cut off. */
#define MAX_FIELDS 32

static GLogWriterOutput write_log(GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer data) {
  (void)data;
  if ((level & G_LOG_LEVEL_DEBUG) && !debug_wanted) return G_LOG_WRITER_HANDLED;
  if (to_journal) {
    GLogField all[MAX_FIELDS + 1];
    gsize n = 0;
    for (gsize i = 0; i < n_fields && n < MAX_FIELDS; i++)
      if (strcmp(fields[i].key, "SYSLOG_IDENTIFIER") != 0) all[n++] = fields[i];
    all[n++] = (GLogField){"SYSLOG_IDENTIFIER", SRV_LOG_IDENTIFIER, -1};
    if (g_log_writer_journald(level, all, n, NULL) == G_LOG_WRITER_HANDLED) return G_LOG_WRITER_HANDLED;
    /* journald gone: the same line on the stream, which it may still read. */
  }
  return to_stderr(level, fields, n_fields);
}

void srv_journal_init(void) {
  g_set_prgname(SRV_LOG_IDENTIFIER);
  to_journal = g_log_writer_is_journald(STDERR_FILENO);
  const char *debug = g_getenv("G_MESSAGES_DEBUG");
  debug_wanted = debug != NULL && debug[0] != '\0';
  g_log_set_writer_func(write_log, NULL, NULL);
}

static void emit(GLogLevelFlags level, const char *priority, const char *text) {
  const GLogField fields[] = {
      {"MESSAGE", text, -1},
      {"PRIORITY", priority, -1},
  };
  g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

void srv_log(const char *format, ...) {
  va_list args;
  va_start(args, format);
  g_autofree char *line = g_strdup_vprintf(format, args);
  va_end(args);
  if (g_str_has_prefix(line, "warning: "))
    emit(G_LOG_LEVEL_WARNING, "4", line);
  else
    emit(G_LOG_LEVEL_MESSAGE, "5", line);
}

void srv_log_request(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  g_vsnprintf(line, sizeof line, format, args);
  va_end(args);
  emit(G_LOG_LEVEL_INFO, "6", line);
}

void srv_log_debug(const char *format, ...) {
  if (!debug_wanted) return;
  char line[512];
  va_list args;
  va_start(args, format);
  g_vsnprintf(line, sizeof line, format, args);
  va_end(args);
  emit(G_LOG_LEVEL_DEBUG, "7", line);
}

void srv_log_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  g_autofree char *line = g_strdup_vprintf(format, args);
  va_end(args);
  /* The journal's error priority (journalctl -p warning shows it); GLib's
   * level stays below critical, which tests make fatal. */
  emit(G_LOG_LEVEL_MESSAGE, "3", line);
}
