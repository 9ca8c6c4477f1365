// The property map as the SOAP server gets it: filled from the table of the
// daemon that the control-daemon client chose.

#include <glib.h>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "map/map.h"

extern "C" {

void vorn_onvif_get_map(GHashTable **out) {
  LUMO_RETURN_IF_FAIL(out != NULL);
  *out = lumo::property_map(lumo::chosen_daemon());
}

}  // extern "C"
