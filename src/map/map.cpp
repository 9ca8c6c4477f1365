// The property map: setting key -> daemon property.  Two constant tables,
// one per control daemon, and one process-wide hash table that is created at
// load, filled from the table of the daemon that the first request chose
// (the imaging API asks the control-service client and hands the daemon in),
// and destroyed at unload.
//
// Readers (lookups, walks) take no lock.  That is safe because the map is
// filled completely under a mutex before its first reader sees it, and a
// published map is never written again: the daemon chosen cannot change
// within a process, so a refill would store the same content anyway.

#include "map/map.h"

#include <atomic>

#include "lumo-imaging.h"

namespace {

constexpr VornOnvifMapEntry kImageControlTable[] = {
    {"Brightness", LUMO_KEY_BRIGHTNESS, LUMO_CATEGORY_LEGACY},
    {"ColorLevel", LUMO_KEY_COLOR_SATURATION, LUMO_CATEGORY_LEGACY},
    {"Contrast", LUMO_KEY_CONTRAST, LUMO_CATEGORY_LEGACY},
    {"Exposure", LUMO_KEY_EXPOSURE_MODE, LUMO_CATEGORY_LEGACY},
    {"ExposurePriority", LUMO_KEY_EXPOSURE_PRIORITY, LUMO_CATEGORY_LEGACY},
    {"ExposureWindow", LUMO_KEY_EXPOSURE_WINDOW, LUMO_CATEGORY_LEGACY},
    {"MinExposureTime", LUMO_KEY_MIN_EXPOSURE_TIME, LUMO_CATEGORY_LEGACY},
    {"MaxExposureTime", LUMO_KEY_MAX_EXPOSURE_TIME, LUMO_CATEGORY_LEGACY},
    {"MinGain", LUMO_KEY_MIN_GAIN, LUMO_CATEGORY_LEGACY},
    {"MaxGain", LUMO_KEY_MAX_GAIN, LUMO_CATEGORY_LEGACY},
    {"ManualShutter", LUMO_KEY_EXPOSURE_TIME, LUMO_CATEGORY_LEGACY},
    {"ManualShutterControl", LUMO_KEY_MANUAL_SHUTTER_CONTROL, LUMO_CATEGORY_LEGACY},
    {"DayNightEnabled", LUMO_KEY_IR_CUT_FILTER, LUMO_CATEGORY_LEGACY},
    {"Sharpness", LUMO_KEY_SHARPNESS, LUMO_CATEGORY_LEGACY},
    {"WhiteBalance", LUMO_KEY_WHITE_BALANCE_MODE, LUMO_CATEGORY_LEGACY},
    {"WDR", LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, LUMO_CATEGORY_LEGACY},
    {"Stabilizer", LUMO_KEY_IMAGE_STABILIZATION_MODE, LUMO_CATEGORY_LEGACY},
    {"StabilizerMargin", LUMO_KEY_IMAGE_STABILIZATION_LEVEL, LUMO_CATEGORY_LEGACY},
    {"Defog", LUMO_KEY_DEFOGGING_MODE, LUMO_CATEGORY_LEGACY},
    {"DefogEffect", LUMO_KEY_DEFOGGING_LEVEL, LUMO_CATEGORY_LEGACY},
    {"LocalContrast", LUMO_KEY_TONE_COMPENSATION, LUMO_CATEGORY_LEGACY},
    {"LocalContrast.ON", LUMO_KEY_TONE_COMPENSATION_MODES, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Left", LUMO_KEY_EXPOSURE_WINDOW_LEFT, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Right", LUMO_KEY_EXPOSURE_WINDOW_RIGHT, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Top", LUMO_KEY_EXPOSURE_WINDOW_TOP, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.Bottom", LUMO_KEY_EXPOSURE_WINDOW_BOTTOM, LUMO_CATEGORY_LEGACY},
    {"CustomExposureWindow.C0.WindowType", LUMO_KEY_EXPOSURE_WINDOW_TYPE, LUMO_CATEGORY_LEGACY},
    {"SceneProfile", LUMO_KEY_SCENE_PROFILE, LUMO_CATEGORY_LEGACY},
};

constexpr VornOnvifMapEntry kVideoControlTable[] = {
    {"Brightness", LUMO_KEY_BRIGHTNESS, LUMO_CATEGORY_LEGACY},
    {"ColorLevel", LUMO_KEY_COLOR_SATURATION, LUMO_CATEGORY_LEGACY},
    {"Contrast", LUMO_KEY_CONTRAST, LUMO_CATEGORY_LEGACY},
    {"Exposure", LUMO_KEY_EXPOSURE_MODE, LUMO_CATEGORY_LEGACY},
    {"MaxExposureTime", LUMO_KEY_MAX_EXPOSURE_TIME, LUMO_CATEGORY_LEGACY},
    {"MaxGain", LUMO_KEY_MAX_GAIN, LUMO_CATEGORY_LEGACY},
    {"ExposureValue", LUMO_KEY_EXPOSURE_TIME, LUMO_CATEGORY_LEGACY},
    {"DayNightEnabled", LUMO_KEY_IR_CUT_FILTER, LUMO_CATEGORY_LEGACY},
    {"Sharpness", LUMO_KEY_SHARPNESS, LUMO_CATEGORY_LEGACY},
    {"WhiteBalance", LUMO_KEY_WHITE_BALANCE_MODE, LUMO_CATEGORY_LEGACY},
    {"WDR", LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, LUMO_CATEGORY_LEGACY},
    {"Stabilizer", LUMO_KEY_IMAGE_STABILIZATION_MODE, LUMO_CATEGORY_LEGACY},
    {"StabilizerMargin", LUMO_KEY_IMAGE_STABILIZATION_LEVEL, LUMO_CATEGORY_LEGACY},
    {"Defog", LUMO_KEY_DEFOGGING_MODE, LUMO_CATEGORY_LEGACY},
    {"DefogEffect", LUMO_KEY_DEFOGGING_LEVEL, LUMO_CATEGORY_LEGACY},
    {"SceneProfile", LUMO_KEY_SCENE_PROFILE, LUMO_CATEGORY_LEGACY},
    {"NoiseReduction", LUMO_KEY_NOISE_REDUCTION, LUMO_CATEGORY_LEGACY},
    {"NoiseReductionTuning", LUMO_KEY_NOISE_REDUCTION_LEVEL, LUMO_CATEGORY_LEGACY},
};

// The process-wide map; NULL before load-time creation and after unload.
// Created and destroyed only while no other call of the library runs.
GHashTable *process_map = NULL;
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
