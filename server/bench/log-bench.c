/* lumo-log-bench: the cost of one request log line, interleaved in one run:
 *
 *   bare     the line formatted with snprintf and written with one write()
 *            (the baseline: what any log line costs at least)
 *   glib     the line through GLib's standard-streams writer, as the server
 *            wrote it before (g_message: a GDateTime in local time and an
 *            isatty() for every line)
 *   server   srv_log_request through the server's own writer (journal.c)
 *
 *   lumo-log-bench [--rounds R] [--quick] [--to FILE]
 *
 * Standard error goes to /dev/null (or FILE, appended to) while timing.  Each round times 2,000
 * lines of each kind; the report gives the median of the rounds' per-line
 * time in microseconds and its ratio against bare.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>

#include "journal.h"

#define PER_ROUND 2000
#define LINE_ARGS "127.0.0.1:40312", "GetImagingSettings", "ok", " user=", "operator", 0.7
#define LINE_FORMAT "%s %s %s%s%s %.1f ms"

static void bare(void) {
  char line[512];
  int n = snprintf(line, sizeof line, "lumo-onvif-server: 12:00:00.000: " LINE_FORMAT "\n", LINE_ARGS);
  if (write(STDERR_FILENO, line, (size_t)n) < 0) abort();
}

static void glib_streams(void) {
  g_autofree char *line = g_strdup_printf(LINE_FORMAT, LINE_ARGS);
  const GLogField fields[] = {{"MESSAGE", line, -1}, {"PRIORITY", "5", -1}};
  g_log_writer_standard_streams(G_LOG_LEVEL_MESSAGE, fields, G_N_ELEMENTS(fields), NULL);
}

static void server(void) { srv_log_request(LINE_FORMAT, LINE_ARGS); }

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  gint rounds = 30;
  gboolean quick = FALSE;
  g_autofree char *to = NULL;
  GOptionEntry entries[] = {{"rounds", 0, 0, G_OPTION_ARG_INT, &rounds, "Rounds (default 30)", "R"},
                            {"to", 0, 0, G_OPTION_ARG_FILENAME, &to, "Write the lines to FILE (default /dev/null)",
                             "FILE"},
                            {"quick", 0, 0, G_OPTION_ARG_NONE, &quick, "Three rounds (a smoke test)", NULL},
                            {NULL, 0, 0, 0, NULL, NULL, NULL}};
  g_autoptr(GOptionContext) context = g_option_context_new("- the cost of a request log line");
  g_option_context_add_main_entries(context, entries, NULL);
  g_autoptr(GError) error = NULL;
  if (!g_option_context_parse(context, &argc, &argv, &error) || rounds < 1) {
    fprintf(stderr, "lumo-log-bench: %s\n", error ? error->message : "--rounds takes a positive number");
    return 2;
  }
  if (quick) rounds = 3;
  /* JOURNAL_STREAM must not send the lines to a journal. */
  g_unsetenv("JOURNAL_STREAM");
  srv_journal_init();
  int saved = dup(STDERR_FILENO);
  int null = open(to ? to : "/dev/null", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (saved < 0 || null < 0) return 1;

  static void (*const kinds[])(void) = {bare, glib_streams, server};
  static const char *const names[] = {"bare", "glib", "server"};
  enum { KINDS = G_N_ELEMENTS(kinds) };
  double *us[KINDS];
  for (int k = 0; k < KINDS; k++) us[k] = g_new0(double, rounds);
  dup2(null, STDERR_FILENO);
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < KINDS; k++) {
      int kind = (k + r) % KINDS; /* a different order each round */
      gint64 start = g_get_monotonic_time();
      for (int i = 0; i < PER_ROUND; i++) kinds[kind]();
      us[kind][r] = (double)(g_get_monotonic_time() - start) / PER_ROUND;
    }
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(null);

  double median[KINDS];
  for (int k = 0; k < KINDS; k++) {
    qsort(us[k], (size_t)rounds, sizeof us[k][0], compare);
    median[k] = rounds % 2 ? us[k][rounds / 2] : (us[k][rounds / 2 - 1] + us[k][rounds / 2]) / 2;
    g_free(us[k]);
  }
  printf("one request log line, median of %d rounds of %d lines, to %s:\n", rounds, PER_ROUND,
         to ? to : "/dev/null");
  for (int k = 0; k < KINDS; k++)
    printf("  %-7s %7.3f us  %5.2f x bare\n", names[k], median[k], median[k] / median[0]);
  return 0;
}
