// Internal lookups of the property map.
#ifndef LUMO_MAP_H
#define LUMO_MAP_H

#include <glib.h>

#include "lumo-imaging.h"

namespace lumo {

// The map entry of setting key `key` in `map`, or NULL when it has none.
const VornOnvifMapEntry *map_lookup(GHashTable *map, gint32 key);

// The names of the entries of `category` in `map` that `dict` holds, in the
// map's order: a new (non-floating) reference of type as.  Empty when `map`
// or `dict` is NULL.
GVariant *range_names(GHashTable *map, gint32 category, GVariant *dict);

}  // namespace lumo

#endif  // LUMO_MAP_H
