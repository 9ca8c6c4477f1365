// Look-ups in the property and range dictionaries that the library fetched,
// through an index made in one pass over each dictionary instead of a scan
// per key.  The index of a dictionary is kept beside the caller's snapshot,
// in a process-wide registry keyed by the dictionary: registered at the end
// of the fetch, made at its first look-up, and released by
// lumo_free_properties().  A dictionary that the
// library did not fetch (one a caller put into a snapshot) has no index and
// is scanned as before.
#ifndef LUMO_MAP_DICT_INDEX_H
#define LUMO_MAP_DICT_INDEX_H

#include <glib.h>

namespace lumo {

// Registers `dict` (type a{sv}) for an index, made at its first look-up;
// the registry holds a reference to `dict` until index_release().  A dictionary already
// registered keeps the index it has.  NULL or another type is ignored.
void index_register(GVariant *dict);

// Drops the index of `dict` and the registry's reference, if it has one.
void index_release(GVariant *dict);

// What g_variant_lookup_value(dict, name, NULL) answers: a new reference to
// the value under `name` (unboxed from its variant; the first of duplicate
// names), or NULL.  NULL `dict` answers NULL.
GVariant *dict_lookup(GVariant *dict, const char *name);

// Whether dict_lookup(dict, name) answers a value, without making it.
bool dict_contains(GVariant *dict, const char *name);

// Whether `dict` has an index (for tests of the registry's life cycle).
bool index_registered(GVariant *dict);

// Indexes registered and not yet released, and passes made over
// dictionaries since the process started (for the same tests).
struct IndexCounts {
  guint64 alive;
  guint64 passes;
};
IndexCounts index_counts();

}  // namespace lumo

#endif  // LUMO_MAP_DICT_INDEX_H
