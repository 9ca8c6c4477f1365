// The property map: setting key -> daemon property.  Two constant tables,
// one per control daemon, and one process-wide hash table that is created at
// load, filled from the table of the daemon present at the first request,
// and destroyed at unload.
//
// Readers (lookups, walks) take no lock.  That is safe because the map is
// filled completely under a mutex before its first reader sees it, and a
// published map is never written again: the table chosen cannot change within
// a process, so a refill would store the same content anyway.

#include "map/map.h"

#include <atomic>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"

namespace {

constexpr VornOnvifMapEntry kImageControlTable[] = {
    {"Brightness", 1, LUMO_CATEGORY_LEGACY},
    {"ColorLevel", 2, LUMO_CATEGORY_LEGACY},
    {"Contrast", 3, LUMO_CATEGORY_LEGACY},
    {"Exposure", 4, LUMO_CATEGORY_LEGACY},
    {"ExposurePriority", 5, LUMO_CATEGORY_LEGACY},
    {"ExposureWindow", 6, LUMO_CATEGORY_LEGACY},
    {"MinExposureTime", 7, LUMO_CATEGORY_LEGACY},
    {"MaxExposureTime", 8, LUMO_CATEGORY_LEGACY},
    {"MinGain", 9, LUMO_CATEGORY_LEGACY},
    {"MaxGain", 10, LUMO_CATEGORY_LEGACY},
    {"ManualShutter", 13, LUMO_CATEGORY_LEGACY},
    {"ManualShutterControl", 14, LUMO_CATEGORY_LEGACY},
    {"DayNightEnabled", 19, LUMO_CATEGORY_LEGACY},
    {"Sharpness", 20, LUMO_CATEGORY_LEGACY},
    {"WhiteBalance", 21, LUMO_CATEGORY_LEGACY},
    {"WDR", 22, LUMO_CATEGORY_LEGACY},
    {"Stabilizer", 23, LUMO_CATEGORY_LEGACY},
    {"StabilizerMargin", 24, LUMO_CATEGORY_LEGACY},
    {"Defog", 25, LUMO_CATEGORY_LEGACY},
    {"DefogEffect", 26, LUMO_CATEGORY_LEGACY},
    {"LocalContrast", 31, LUMO_CATEGORY_LEGACY},
    {"LocalContrast.ON", 32, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Left", 33, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Right", 34, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Top", 35, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Bottom", 36, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.WindowType", 37, LUMO_CATEGORY_LEGACY},
    {"SceneProfile", 38, LUMO_CATEGORY_LEGACY},
};

constexpr VornOnvifMapEntry kVideoControlTable[] = {
    {"Brightness", 1, LUMO_CATEGORY_LEGACY},
    {"ColorLevel", 2, LUMO_CATEGORY_LEGACY},
    {"Contrast", 3, LUMO_CATEGORY_LEGACY},
    {"Exposure", 4, LUMO_CATEGORY_LEGACY},
    {"MaxExposureTime", 8, LUMO_CATEGORY_LEGACY},
    {"MaxGain", 10, LUMO_CATEGORY_LEGACY},
    {"ExposureValue", 13, LUMO_CATEGORY_LEGACY},
    {"DayNightEnabled", 19, LUMO_CATEGORY_LEGACY},
    {"Sharpness", 20, LUMO_CATEGORY_LEGACY},
    {"WhiteBalance", 21, LUMO_CATEGORY_LEGACY},
    {"WDR", 22, LUMO_CATEGORY_LEGACY},
    {"Stabilizer", 23, LUMO_CATEGORY_LEGACY},
    {"StabilizerMargin", 24, LUMO_CATEGORY_LEGACY},
    {"Defog", 25, LUMO_CATEGORY_LEGACY},
    {"DefogEffect", 26, LUMO_CATEGORY_LEGACY},
    {"SceneProfile", 38, LUMO_CATEGORY_LEGACY},
    {"NoiseReduction", 39, LUMO_CATEGORY_LEGACY},
    {"NoiseReductionTuning", 40, LUMO_CATEGORY_LEGACY},
};

// The process-wide map; NULL before load-time creation and after unload.
// Created and destroyed only while no other call of the library runs.
GHashTable *property_map = NULL;
// Set once the map has been filled; readers look at the map only after
// seeing it set (acquire), the filler sets it after the last insertion
// (release).
std::atomic<bool> map_filled{false};
GMutex fill_lock;

template <size_t N>
void fill(GHashTable *map, const VornOnvifMapEntry (&table)[N]) {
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

}  // namespace lumo

extern "C" {

void vorn_onvif_init_map(void) {
  // A second call keeps the map that exists: holders may still borrow it.
  if (property_map != NULL)
    return;
  property_map = g_hash_table_new(g_direct_hash, g_direct_equal);
  map_filled.store(false, std::memory_order_release);
}

void vorn_onvif_finialize_map(void) {
  if (property_map == NULL)
    return;
  g_hash_table_unref(property_map);
  property_map = NULL;
  map_filled.store(false, std::memory_order_release);
}

void vorn_onvif_get_map(GHashTable **out) {
  LUMO_RETURN_IF_FAIL(out != NULL);
  const lumo::Daemon daemon = lumo::chosen_daemon();
  if (daemon == lumo::Daemon::None || property_map == NULL) {
    *out = NULL;
    return;
  }
  if (!map_filled.load(std::memory_order_acquire)) {
    g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&fill_lock);
    if (!map_filled.load(std::memory_order_relaxed)) {
      if (daemon == lumo::Daemon::ImageControl)
        fill(property_map, kImageControlTable);
      else
        fill(property_map, kVideoControlTable);
      map_filled.store(true, std::memory_order_release);
    }
  }
  *out = property_map;
}

}  // extern "C"
