// Internal lookups of the property map.
#ifndef LUMO_MAP_H
#define LUMO_MAP_H

#include <glib.h>

#include "lumo-imaging.h"

namespace lumo {

// The map entry of setting key `key` in `map`, or NULL when it has none.
const VornOnvifMapEntry *map_lookup(GHashTable *map, gint32 key);

}  // namespace lumo

#endif  // LUMO_MAP_H
