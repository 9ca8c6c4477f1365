/* The platform functions that liblumo-imaging calls and its host process
 * defines, as a gSOAP server defines them.  This file is the reference for
 * integrators: copy it into your server and replace the focus service with
 * your camera's.
 *
 * - SOAP arena: every record the library builds for an answer lives in the
 *   request's gSOAP arena (soap_malloc), so it is released with the request
 *   by soap_end() and serialised by gSOAP as it is.
 * - Focus service: by default this reference camera has no focus control,
 *   so the library reports no AutoFocusMode, GetMoveOptions answers an empty
 *   MoveOptions and Move, Stop and GetStatus answer ActionNotSupported.  For
 *   trying clients, --focus auto|manual plays a focus service with autofocus
 *   in that mode (and no motor: moves are still not supported); a camera's
 *   server calls its own focus service here.
 * - Token conversion: strict, one spelling per number.  A video source
 *   token is a decimal number counted from 0 with nothing else around it
 *   and no leading zero ("0", "1", "10"); a sign, blanks, a trailing word,
 *   a leading zero or a number out of range is refused, so that "1abc",
 *   " 1" or "01" never names source 1.
 *
 * The executable exports these symbols (it is linked with
 * -Wl,--dynamic-list) so that the library resolves them when it is loaded.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include <glib.h>

#include "host.h"
#include "stdsoap2.h"

void *tresk_malloc(struct soap *s, size_t size) {
  return s != NULL ? soap_malloc(s, size) : NULL;
}

void *tresk_malloc0(struct soap *s, size_t size) {
  void *p = tresk_malloc(s, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

char *tresk_strdup(struct soap *s, const char *str) {
  return s != NULL && str != NULL ? soap_strdup(s, str) : NULL;
}

/* The played focus service's mode: -1 no focus control, 1 autofocus on,
 * 0 off.  Set once before the workers start. */
static gint32 focus_mode = -1;

void srv_host_play_focus(gint32 mode) { focus_mode = mode; }

gboolean lumo_focus_auto(gint32 source) {
  (void)source;
  return focus_mode >= 0;
}

gboolean lumo_motorized_focus_auto(gint32 source) {
  (void)source;
  return FALSE;
}

gboolean lumo_focus_get_auto(gint32 source, gint32 *mode) {
  (void)source;
  if (focus_mode < 0 || mode == NULL) return FALSE;
  *mode = focus_mode;
  return TRUE;
}

gint32 string_to_gint(const char *str, gint32 *error) {
  guint64 value = 0;
  if (str == NULL || *str == '\0' || strlen(str) > 10 || (str[0] == '0' && str[1] != '\0') ||
      !g_ascii_string_to_unsigned(str, 10, 0, G_MAXINT32, &value, NULL) || !g_ascii_isdigit(str[0])) {
    if (error != NULL) *error = 1;
    return 0;
  }
  return (gint32)value;
}
