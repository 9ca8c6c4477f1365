// Internal lookups of the property map.
#ifndef LUMO_MAP_H
#define LUMO_MAP_H

#include <glib.h>

#include "lumo-imaging.h"
#include "platform/daemons.h"

namespace lumo {

// The map entry of setting key `key` in `map`, or NULL when it has none.
const VornOnvifMapEntry *map_lookup(GHashTable *map, gint32 key);

// The names of the entries of `category` in `map` that `dict` holds, in the
// map's order: a new (non-floating) reference of type as.  Empty when `map`
// or `dict` is NULL.
GVariant *range_names(GHashTable *map, gint32 category, GVariant *dict);

// The process-wide property map, filled at the first call from the table of
// `daemon` (the daemon chosen for the process, so every call passes the
// same one); NULL for Daemon::None and while the map does not exist (before
// load, after vorn_onvif_finialize_map).
GHashTable *property_map(vorn::Daemon daemon);

}  // namespace lumo

#endif  // LUMO_MAP_H
