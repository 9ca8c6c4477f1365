/* The device's identity (identity.h).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include "discovery.h"
#include "identity.h"

static char *uuid_text;
static char *serial_text;
static char *hardware_text;

gboolean srv_identity_serial_valid(const char *text) {
  if (text == NULL) return FALSE;
  gsize n = strlen(text);
  if (n == 0 || n > SRV_SERIAL_MAX) return FALSE;
  for (const char *p = text; *p != '\0'; p++)
    if (!g_ascii_isalnum(*p) && strchr("-._:/", *p) == NULL) return FALSE;
  return TRUE;
}

char *srv_identity_serial_of(const char *uuid) {
  GString *out = g_string_sized_new(32);
  for (const char *p = uuid; p != NULL && *p != '\0'; p++)
    if (g_ascii_isxdigit(*p)) g_string_append_c(out, g_ascii_toupper(*p));
  return g_string_free(out, FALSE);
}

void srv_identity_init(const char *uuid, const char *serial) {
  srv_identity_clear();
  uuid_text = uuid != NULL ? g_ascii_strdown(uuid, -1) : srv_discovery_machine_uuid();
  serial_text = serial != NULL ? g_strdup(serial) : srv_identity_serial_of(uuid_text);
  hardware_text = g_strconcat("urn:uuid:", uuid_text, NULL);
}

void srv_identity_clear(void) {
  g_clear_pointer(&uuid_text, g_free);
  g_clear_pointer(&serial_text, g_free);
  g_clear_pointer(&hardware_text, g_free);
}

const char *srv_identity_uuid(void) { return uuid_text; }
const char *srv_identity_serial(void) { return serial_text; }
const char *srv_identity_hardware_id(void) { return hardware_text; }
