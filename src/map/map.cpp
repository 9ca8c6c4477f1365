// The property map: setting key -> daemon property.  Two constant tables,
// one per control daemon, built at compile time from the table of settings
// (settings.def), and one process-wide hash table that is created at
// load, filled from the table of the daemon that the first request chose
// (the imaging API asks the control-service client and hands the daemon in),
// and destroyed at unload.
//
// Readers (lookups, walks) take no lock.  That is safe because the map is
// filled completely under a mutex before its first reader sees it, and a
// published map is never written again: the daemon chosen cannot change
// within a process, so a refill would store the same content anyway.

#include "map/map.h"

#include <array>
#include <atomic>

#include "lumo-imaging.h"

namespace {

// The rows of the table of settings that the map needs: each key with the
// property of each daemon (name NULL where that daemon has none).
struct DaemonProperty {
  const char *name;
  gint32 category;
};

struct SettingRow {
  gint32 key;
  DaemonProperty image_control;
  DaemonProperty video_control;
};

constexpr SettingRow kSettings[] = {
#define LUMO_PROPERTY(name, category) {name, LUMO_CATEGORY_##category}
#define LUMO_NO_PROPERTY {NULL, LUMO_CATEGORY_LEGACY}
#define LUMO_SETTING(key, image_control, video_control, path, kind, enumeration, writable) \
  {key, image_control, video_control},
#include "map/settings.def"
};

using Column = DaemonProperty SettingRow::*;

template <Column column>
constexpr size_t property_count() {
  size_t n = 0;
  for (const SettingRow &row : kSettings)
    n += (row.*column).name != NULL;
  return n;
}

// The map table of one daemon: a row for each key that the daemon has a
// property for, by ascending key.
template <Column column>
constexpr std::array<VornOnvifMapEntry, property_count<column>()> map_table() {
  std::array<VornOnvifMapEntry, property_count<column>()> table{};
  size_t n = 0;
  for (gint32 key = 0; key <= LUMO_KEY_LAST; key++)
    for (const SettingRow &row : kSettings)
      if (row.key == key && (row.*column).name != NULL)
        table[n++] = VornOnvifMapEntry{(row.*column).name, key, (row.*column).category};
  return table;
}

constexpr auto kImageControlTable = map_table<&SettingRow::image_control>();
constexpr auto kVideoControlTable = map_table<&SettingRow::video_control>();

// Every key is one of 0..LUMO_KEY_LAST (or -1, the mark of an ONVIF member
// without a key) and occurs once, so that every property reaches its table.
constexpr bool keys_valid() {
  for (size_t i = 0; i < G_N_ELEMENTS(kSettings); i++) {
    const gint32 key = kSettings[i].key;
    if (key == -1) {
      if (kSettings[i].image_control.name != NULL || kSettings[i].video_control.name != NULL)
        return false;
      continue;
    }
    if (key < 0 || key > LUMO_KEY_LAST)
      return false;
    for (size_t j = i + 1; j < G_N_ELEMENTS(kSettings); j++)
      if (kSettings[j].key == key)
        return false;
  }
  return true;
}
static_assert(keys_valid(), "settings.def: a key out of range, twice, or -1 with a daemon property");

// The process-wide map; NULL before load-time creation and after unload.
// Created and destroyed only while no other call of the library runs.
GHashTable *process_map = NULL;
// Set once the map has been filled; readers look at the map only after
// seeing it set (acquire), the filler sets it after the last insertion
// (release).
std::atomic<bool> map_filled{false};
GMutex fill_lock;

template <size_t N>
void fill(GHashTable *map, const std::array<VornOnvifMapEntry, N> &table) {
  for (const VornOnvifMapEntry &row : table)
    g_hash_table_insert(map, GINT_TO_POINTER(row.key),
                        const_cast<VornOnvifMapEntry *>(&row));
}

__attribute__((constructor)) void load_map() { vorn_onvif_init_map(); }
__attribute__((destructor)) void unload_map() { vorn_onvif_finialize_map(); }

}  // namespace

namespace lumo {

const VornOnvifMapEntry *map_lookup(GHashTable *map, gint32 key) {
  if (map == NULL)
    return NULL;
  return static_cast<const VornOnvifMapEntry *>(
      g_hash_table_lookup(map, GINT_TO_POINTER(key)));
}

GHashTable *property_map(vorn::Daemon daemon) {
  if (daemon == vorn::Daemon::None || process_map == NULL)
    return NULL;
  if (!map_filled.load(std::memory_order_acquire)) {
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&fill_lock);
    if (!map_filled.load(std::memory_order_relaxed)) {
      if (daemon == vorn::Daemon::ImageControl)
        fill(process_map, kImageControlTable);
      else
        fill(process_map, kVideoControlTable);
      map_filled.store(true, std::memory_order_release);
    }
  }
  return process_map;
}

}  // namespace lumo

extern "C" {

void vorn_onvif_init_map(void) {
  // A second call keeps the map that exists: holders may still borrow it.
  if (process_map != NULL)
    return;
  process_map = g_hash_table_new(g_direct_hash, g_direct_equal);
  map_filled.store(false, std::memory_order_release);
}

void vorn_onvif_finialize_map(void) {
  if (process_map == NULL)
    return;
  g_hash_table_unref(process_map);
  process_map = NULL;
  map_filled.store(false, std::memory_order_release);
}

}  // extern "C"
