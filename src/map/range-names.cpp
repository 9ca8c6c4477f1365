// The names that a GetRanges request asks for: the mapped properties of one
// category that the daemon reported for the source.

#include "map/map.h"

#include <vector>

#include "map/dict-index.h"

namespace lumo {

GVariant *range_names(GHashTable *map, gint32 category, GVariant *dict) {
  std::vector<const char *> names;
  if (map != NULL && dict != NULL) {
    // The map is never written once published, so it is walked without a
    // lock; each name is found through the dictionary's index.
    names.reserve(g_hash_table_size(map));
    GHashTableIter iter;
    gpointer value = NULL;
    g_hash_table_iter_init(&iter, map);
    while (g_hash_table_iter_next(&iter, NULL, &value)) {
      const auto *entry = static_cast<const VornOnvifMapEntry *>(value);
      if (entry->category == category && dict_contains(dict, entry->name))
        names.push_back(entry->name);
    }
  }
  // One array made at once, not a format string per name.
  return g_variant_ref_sink(
      g_variant_new_strv(names.data(), static_cast<gssize>(names.size())));
}

}  // namespace lumo
