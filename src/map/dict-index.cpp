#include "map/dict-index.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

// One entry of a dictionary: its name, its position, and the entry itself
// (a reference of the index's own).  Sorted by name, then position, so that
// the first of duplicate names is found first, as a linear scan finds it.
//
// The dictionary is not serialised for the index: a reply off the bus is a
// tree of values, whose children are handed out as references, so a look-up
// costs no allocation; serialising it would copy every entry and turn each
// look-up into new values.  The name stays valid while the entry is held,
// whether the entry is a node of the tree or a view of serialised bytes,
// and even when the dictionary is serialised later by someone else (that
// never changes its children).
struct Slot {
  const char *name;
  gsize position;
  GVariant *entry;
};

struct Index {
  GVariant *dict;  // a reference of the registry's own
  std::vector<Slot> slots;

  explicit Index(GVariant *d) : dict(g_variant_ref(d)) {
    const gsize n = g_variant_n_children(dict);
    slots.reserve(n);
    for (gsize i = 0; i < n; i++) {
      GVariant *entry = g_variant_get_child_value(dict, i);
      g_autoptr(GVariant) key = g_variant_get_child_value(entry, 0);
      slots.push_back({g_variant_get_string(key, NULL), i, entry});
    }
    std::sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) {
      const int c = strcmp(a.name, b.name);
      return c != 0 ? c < 0 : a.position < b.position;
    });
  }
  ~Index() {
    for (const Slot &slot : slots)
      g_variant_unref(slot.entry);
    g_variant_unref(dict);
  }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;

  // The first slot named `name`, or NULL.
  const Slot *find(const char *name) const {
    auto it = std::lower_bound(slots.begin(), slots.end(), name,
                               [](const Slot &s, const char *n) { return strcmp(s.name, n) < 0; });
    if (it == slots.end() || strcmp(it->name, name) != 0)
      return NULL;
    return &*it;
  }

  GVariant *lookup(const char *name) const {
    const Slot *slot = find(name);
    if (slot == NULL)
      return NULL;
    GVariant *value = g_variant_get_child_value(slot->entry, 1);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT))
      return value;
    GVariant *inner = g_variant_get_variant(value);
    g_variant_unref(value);
    return inner;
  }
};

void free_index(gpointer p) { delete static_cast<Index *>(p); }

// dictionary -> Index.  Look-ups take the lock shared, so that concurrent
// requests do not queue behind one another.
GRWLock registry_lock;
GHashTable *registry = NULL;  // created at the first registration

}  // namespace

namespace lumo {

void index_register(GVariant *dict) {
  if (dict == NULL || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT))
    return;
  // Made outside the lock: the sort is the only real work.
  Index *index = new Index(dict);
  g_rw_lock_writer_lock(&registry_lock);
  if (registry == NULL)
    registry = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, free_index);
  const bool fresh = !g_hash_table_contains(registry, dict);
  if (fresh)
    g_hash_table_insert(registry, dict, index);
  g_rw_lock_writer_unlock(&registry_lock);
  if (!fresh)
    delete index;
}

void index_release(GVariant *dict) {
  if (dict == NULL)
    return;
  Index *index = NULL;
  g_rw_lock_writer_lock(&registry_lock);
  if (registry != NULL) {
    index = static_cast<Index *>(g_hash_table_lookup(registry, dict));
    if (index != NULL)
      g_hash_table_steal(registry, dict);
  }
  g_rw_lock_writer_unlock(&registry_lock);
  delete index;  // drops the registry's reference outside the lock
}

GVariant *dict_lookup(GVariant *dict, const char *name) {
  if (dict == NULL)
    return NULL;
  g_rw_lock_reader_lock(&registry_lock);
  const Index *index =
      registry != NULL ? static_cast<const Index *>(g_hash_table_lookup(registry, dict)) : NULL;
  GVariant *value = index != NULL ? index->lookup(name) : NULL;
  g_rw_lock_reader_unlock(&registry_lock);
  if (index != NULL)
    return value;
  return g_variant_lookup_value(dict, name, NULL);
}

bool index_registered(GVariant *dict) {
  g_rw_lock_reader_lock(&registry_lock);
  const bool found = registry != NULL && g_hash_table_contains(registry, dict);
  g_rw_lock_reader_unlock(&registry_lock);
  return found;
}

}  // namespace lumo
