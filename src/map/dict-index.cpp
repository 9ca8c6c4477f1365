#include "map/dict-index.h"

#include <string.h>

#include <atomic>
#include <vector>

namespace {

// FNV-1a of a name: cheap for the short names of a daemon, and spread well
// enough over generated ones.
guint32 name_hash(const char *name) {
  guint32 h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++)
    h = (h ^ *p) * 16777619u;
  return h;
}

// What g_variant_get_string answers for the key of an entry, without its
// type checks (an a{sv} key is a string): the bytes of a key in normal form
// (every key GDBus makes, which it marks trusted, so the test is a flag),
// the checked answer otherwise.
const char *key_name(GVariant *key) {
  if (g_variant_is_normal_form(key))
    return static_cast<const char *>(g_variant_get_data(key));
  return g_variant_get_string(key, NULL);
}

// One name of a dictionary: the name, borrowed from the entry, its hash, and
// the entry itself (a reference of the index's own).  Only the first entry
// of duplicate names gets a slot, so a look-up finds what a linear scan
// finds first.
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
  GVariant *entry;
  guint32 hash;
};

// Indexes alive and passes made, for the tests of the registry's life cycle.
std::atomic<guint64> alive{0};
std::atomic<guint64> passes{0};

struct Index {
  GVariant *dict;  // a reference of the registry's own
  // Nonzero once the pass over the entries is made.  The pass waits for the
  // first look-up: a dictionary that a request never asks (the stream one of
  // a settings request) costs no pass, and the pass still comes after the
  // last bus call of the request, since look-ups follow the fetch.
  gsize built = 0;
  std::vector<Slot> slots;
  // Open addressing over the slots: slot number + 1, 0 for a free bucket;
  // a power of two at least twice the number of entries, so probes are short.
  std::vector<guint32> buckets;
  guint32 mask = 0;

  explicit Index(GVariant *d) : dict(g_variant_ref(d)) { alive.fetch_add(1, std::memory_order_relaxed); }

  // The index, made by the first look-up; threads that look up the same
  // fresh dictionary at once wait for that one pass.
  const Index &ready() {
    if (g_once_init_enter(&built)) {
      make();
      g_once_init_leave(&built, 1);
    }
    return *this;
  }

  // One pass over the entries, no sorting: linear in their number.
  void make() {
    passes.fetch_add(1, std::memory_order_relaxed);
    const gsize n = g_variant_n_children(dict);
    gsize size = 8;
    while (size < 2 * n)
      size *= 2;
    buckets.assign(size, 0);
    mask = static_cast<guint32>(size - 1);
    slots.reserve(n);
    for (gsize i = 0; i < n; i++) {
      GVariant *entry = g_variant_get_child_value(dict, i);
      g_autoptr(GVariant) key = g_variant_get_child_value(entry, 0);
      const char *name = key_name(key);
      const guint32 hash = name_hash(name);
      guint32 &bucket = buckets[probe(name, hash)];
      if (bucket != 0) {  // a later duplicate: never found
        g_variant_unref(entry);
        continue;
      }
      slots.push_back({name, entry, hash});
      bucket = static_cast<guint32>(slots.size());
    }
  }
  ~Index() {
    for (const Slot &slot : slots)
      g_variant_unref(slot.entry);
    g_variant_unref(dict);
    alive.fetch_sub(1, std::memory_order_relaxed);
  }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;

  // The bucket of `name`: the one holding its slot, or the free one where
  // it would go.
  guint32 probe(const char *name, guint32 hash) const {
    for (guint32 b = hash & mask;; b = (b + 1) & mask) {
      const guint32 s = buckets[b];
      if (s == 0)
        return b;
      const Slot &slot = slots[s - 1];
      if (slot.hash == hash && strcmp(slot.name, name) == 0)
        return b;
    }
  }

  const Slot *find(const char *name) const {
    const guint32 s = buckets[probe(name, name_hash(name))];
    return s != 0 ? &slots[s - 1] : NULL;
  }

  GVariant *lookup(const char *name) const {
    const Slot *slot = find(name);
    if (slot == NULL)
      return NULL;
    // The value of an a{sv} entry is a variant, unboxed as
    // g_variant_lookup_value unboxes it (g_variant_get_variant without its
    // type check).
    GVariant *boxed = g_variant_get_child_value(slot->entry, 1);
    GVariant *inner = g_variant_get_child_value(boxed, 0);
    g_variant_unref(boxed);
    return inner;
  }
};

void free_index(gpointer p) { delete static_cast<Index *>(p); }

// dictionary -> Index.  Look-ups take the lock shared, so that concurrent
// requests do not queue behind one another.
GRWLock registry_lock;
GHashTable *registry = NULL;  // created at the first registration

// The number of indexes released so far; changed only under the writer
// lock, before the index is deleted.
std::atomic<guint64> releases{0};

// The indexes that this thread found last, so that the look-ups of one
// request take the registry's lock once per dictionary, not once per name.
// The entries hold while no index has been released since they were found
// (`releases` unchanged): the index found is then still the registered one
// of its dictionary, since an index goes only when it is released.  A
// dictionary at an address that a freed one had is registered only after
// that release, and so never meets an entry of the old one.
struct ThreadCache {
  guint64 releases;
  struct {
    GVariant *dict;
    Index *index;
  } found[4];
  unsigned next;
};
thread_local ThreadCache cache;

// The registered index of `dict`, made if this is its first look-up, or NULL.
const Index *registered_index(GVariant *dict) {
  ThreadCache &c = cache;
  const guint64 now = releases.load(std::memory_order_acquire);
  if (c.releases == now) {
    for (const auto &f : c.found)
      if (f.dict == dict)
        return &f.index->ready();
  } else {
    c = ThreadCache{};
    c.releases = now;
  }
  g_rw_lock_reader_lock(&registry_lock);
  Index *index = registry != NULL ? static_cast<Index *>(g_hash_table_lookup(registry, dict)) : NULL;
  g_rw_lock_reader_unlock(&registry_lock);
  // Only what was found is kept: a dictionary without an index may be
  // registered at any time.
  if (index != NULL) {
    c.found[c.next] = {dict, index};
    c.next = (c.next + 1) % G_N_ELEMENTS(c.found);
  }
  return index != NULL ? &index->ready() : NULL;
}

}  // namespace

namespace lumo {

void index_register(GVariant *dict) {
  if (dict == NULL || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT))
    return;
  // Only the dictionary is held here; the pass waits for the first look-up.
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
    if (index != NULL) {
      g_hash_table_steal(registry, dict);
      releases.fetch_add(1, std::memory_order_release);
    }
  }
  g_rw_lock_writer_unlock(&registry_lock);
  delete index;  // drops the registry's reference outside the lock
}

GVariant *dict_lookup(GVariant *dict, const char *name) {
  if (dict == NULL)
    return NULL;
  const Index *index = registered_index(dict);
  if (index != NULL)
    return index->lookup(name);
  return g_variant_lookup_value(dict, name, NULL);
}

bool dict_contains(GVariant *dict, const char *name) {
  if (dict == NULL)
    return false;
  const Index *index = registered_index(dict);
  if (index != NULL)
    return index->find(name) != NULL;
  g_autoptr(GVariant) value = g_variant_lookup_value(dict, name, NULL);
  return value != NULL;
}

IndexCounts index_counts() {
  return {alive.load(std::memory_order_relaxed), passes.load(std::memory_order_relaxed)};
}

bool index_registered(GVariant *dict) {
  g_rw_lock_reader_lock(&registry_lock);
  const bool found = registry != NULL && g_hash_table_contains(registry, dict);
  g_rw_lock_reader_unlock(&registry_lock);
  return found;
}

}  // namespace lumo
