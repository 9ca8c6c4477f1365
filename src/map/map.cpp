// The property map: setting key -> daemon property.  Two constant tables,
// one per control daemon, built at compile time from the table of settings
// (settings.def), and one process-wide hash table that is created at
// load, filled from the table of the daemon that the first request chose
// (the imaging API asks the control-daemon client and hands the daemon in),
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
#include "map/conversions.h"
#include "map/settings-table.h"

namespace {

using lumo::settings::kSettings;
using lumo::settings::Property;
using lumo::settings::Setting;

using Column = Property Setting::*;

template <Column column>
constexpr size_t property_count() {
  size_t n = 0;
  for (const Setting &row : kSettings)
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
    for (const Setting &row : kSettings)
      if (row.key == key && (row.*column).name != NULL)
        table[n++] = VornOnvifMapEntry{(row.*column).name, key, (row.*column).category};
  return table;
}

constexpr auto kImageControlTable = map_table<&Setting::image_control>();
constexpr auto kVideoControlTable = map_table<&Setting::video_control>();

// Every mode of the table has its word rule (but the focus mode, an int32
// of the focus functions) and its candidates, and they give values of its
// ONVIF enumeration only.
constexpr bool mode_conversions_valid() {
  for (const Setting &row : kSettings) {
    if (row.kind != lumo::settings::Kind::Mode)
      continue;
    const gint32 count = static_cast<gint32>(row.enumeration.count);
    bool rule = row.key == lumo::kAutoFocusKey, candidates = false;
    for (const lumo::EnumRule &r : lumo::kEnumRules) {
      if (r.key != row.key)
        continue;
      rule = r.fallback >= 0 && r.fallback < count;
      for (size_t i = 0; i < r.n_steps; i++)
        rule = rule && r.steps[i].value >= 0 && r.steps[i].value < count;
    }
    for (const lumo::EnumCandidates &c : lumo::kEnumCandidates) {
      if (c.key != row.key)
        continue;
      candidates = c.n_pairs > 0;
      for (guint32 i = 0; i < c.n_pairs; i++)
        candidates = candidates && c.pairs[i].value >= 0 && c.pairs[i].value < count;
    }
    if (!rule || !candidates)
      return false;
  }
  return true;
}
static_assert(mode_conversions_valid(),
              "a MODE of settings.def without word rule or candidates in conversions.h, or with values "
              "outside its enumeration");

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
