// The names that a GetRanges request asks for: the mapped properties of one
// category that the daemon reported for the source.

#include "map/map.h"

#include "map/dict-index.h"

namespace lumo {

GVariant *range_names(GHashTable *map, gint32 category, GVariant *dict) {
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
  if (map != NULL && dict != NULL) {
    // The map is never written once published, so it is walked without a
    // lock; each name is found through the dictionary's index.
    GHashTableIter iter;
    gpointer value = NULL;
    g_hash_table_iter_init(&iter, map);
    while (g_hash_table_iter_next(&iter, NULL, &value)) {
      const auto *entry = static_cast<const VornOnvifMapEntry *>(value);
      if (entry->category != category)
        continue;
      g_autoptr(GVariant) found = dict_lookup(dict, entry->name);
      if (found != NULL)
        g_variant_builder_add(&names, "s", entry->name);
    }
  }
  return g_variant_ref_sink(g_variant_builder_end(&names));
}

}  // namespace lumo
