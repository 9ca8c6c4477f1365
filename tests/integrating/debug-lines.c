/* A host whose standard output is its answer (a CGI program): the library's
 * debug lines must not land in it.  With the argument "stderr" it installs
 * the guide's handler (docs/integrating.md, "Diagnostics"); with "default"
 * it leaves GLib's default handler, which prints debug lines to standard
 * output when G_MESSAGES_DEBUG names the domain.  Then it answers one
 * request for video source token 0. */
#include <stdio.h>
#include <string.h>

#include <glib.h>

#include "lumo-imaging.h"

/* guide: debug-handler */
static void debug_to_stderr(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{ (void) level; (void) data; fprintf(stderr, "%s: %s\n", domain, message); }
/* guide: end */

int main(int argc, char **argv) {
  gint32 source = 0;
  guint32 reserved = 0;
  if (argc != 2 || (strcmp(argv[1], "stderr") != 0 && strcmp(argv[1], "default") != 0)) {
    fprintf(stderr, "usage: debug-lines stderr|default\n");
    return 2;
  }
  if (strcmp(argv[1], "stderr") == 0) {
/* guide: install-debug-handler */
g_log_set_handler("lumo-imaging", G_LOG_LEVEL_DEBUG, debug_to_stderr, NULL);
/* guide: end */
  }
  printf("Content-Type: text/plain\n\n%s\n",
         lumo_exists_video_source("0", &source, &reserved) ? "source 0" : "NoSource");
  return 0;
}
