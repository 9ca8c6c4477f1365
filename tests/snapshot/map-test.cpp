// The property map: the table chosen by the daemon present, every key of
// -1..LUMO_KEY_LAST + 1 against it, refills, finalisation, and fills racing with lookups.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fixture.h"
#include "lumo-imaging.h"
#include "snapshot-helpers.h"

namespace {

// Daemon property name of each setting key in the image-control and the
// video-control table; nullptr where a table has no row.
struct KeyRow {
  gint32 key;
  const char *image;
  const char *video;
};

const KeyRow kKeys[] = {
    {-1, nullptr, nullptr},
    {0, nullptr, nullptr},
    {1, "Brightness", "Brightness"},
    {2, "ColorLevel", "ColorLevel"},
    {3, "Contrast", "Contrast"},
    {4, "Exposure", "Exposure"},
    {5, "ExposurePriority", nullptr},
    {6, "ExposureWindow", nullptr},
    {7, "MinExposureTime", nullptr},
    {8, "MaxExposureTime", "MaxExposureTime"},
    {9, "MinGain", nullptr},
    {10, "MaxGain", "MaxGain"},
    {11, nullptr, nullptr},
    {12, nullptr, nullptr},
    {13, "ManualShutter", "ExposureValue"},
    {14, "ManualShutterControl", nullptr},
    {15, nullptr, nullptr},
    {16, nullptr, nullptr},
    {17, nullptr, nullptr},
    {18, nullptr, nullptr},
    {19, "DayNightEnabled", "DayNightEnabled"},
    {20, "Sharpness", "Sharpness"},
    {21, "WhiteBalance", "WhiteBalance"},
    {22, "WDR", "WDR"},
    {23, "Stabilizer", "Stabilizer"},
    {24, "StabilizerMargin", "StabilizerMargin"},
    {25, "Defog", "Defog"},
    {26, "DefogEffect", "DefogEffect"},
    {27, nullptr, nullptr},
    {28, nullptr, nullptr},
    {29, nullptr, nullptr},
    {30, nullptr, nullptr},
    {31, "LocalContrast", nullptr},
    {32, "LocalContrast.ON", nullptr},
    {33, "CustomExposureWindow.C0.Left", nullptr},
    {34, "CustomExposureWindow.C0.Right", nullptr},
    {35, "CustomExposureWindow.C0.Top", nullptr},
    {36, "CustomExposureWindow.C0.Bottom", nullptr},
    {37, "CustomExposureWindow.C0.WindowType", nullptr},
    {38, "SceneProfile", "SceneProfile"},
    {39, nullptr, "NoiseReduction"},
    {40, nullptr, "NoiseReductionTuning"},
    {41, nullptr, nullptr},
};

// The rows of one column of kKeys: the size of that table.
guint rows_of(bool image) {
  guint n = 0;
  for (const KeyRow &row : kKeys) n += (image ? row.image : row.video) != nullptr;
  return n;
}

// Checks `map` against one column of kKeys; returns the number of faults,
// so that it can run on many threads at once.
int faults_in(GHashTable *map, bool image) {
  int faults = 0;
  guint rows = 0;
  for (const KeyRow &row : kKeys) {
    const char *want = image ? row.image : row.video;
    const auto *entry = static_cast<const VornOnvifMapEntry *>(
        g_hash_table_lookup(map, GINT_TO_POINTER(row.key)));
    if (want == nullptr) {
      faults += entry != nullptr;
      continue;
    }
    rows++;
    if (entry == nullptr || g_strcmp0(entry->name, want) != 0 || entry->key != row.key ||
        entry->category != LUMO_CATEGORY_LEGACY)
      faults++;
  }
  faults += g_hash_table_size(map) != rows;
  return faults;
}

using snaptest::ImageControlTest;
using snaptest::VideoControlTest;

TEST_F(ImageControlTest, MapHoldsTheImageControlTable) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(g_hash_table_size(map), rows_of(true));
  EXPECT_EQ(faults_in(map, true), 0);

  // A second call: same map, same rows (the entries of a constant table).
  gconstpointer row13 = g_hash_table_lookup(map, GINT_TO_POINTER(LUMO_KEY_EXPOSURE_TIME));
  GHashTable *again = nullptr;
  vorn_onvif_get_map(&again);
  EXPECT_EQ(again, map);
  EXPECT_EQ(g_hash_table_lookup(again, GINT_TO_POINTER(LUMO_KEY_EXPOSURE_TIME)), row13);
  EXPECT_EQ(faults_in(again, true), 0);
}

TEST_F(VideoControlTest, MapHoldsTheVideoControlTable) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(g_hash_table_size(map), rows_of(false));
  EXPECT_EQ(faults_in(map, false), 0);
}

TEST_F(ImageControlTest, FinalisedMapIsAbsentUntilCreatedAgain) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  vorn_onvif_finialize_map();
  vorn_onvif_finialize_map();  // nothing left: does nothing
  vorn_onvif_get_map(&map);
  EXPECT_EQ(map, nullptr);

  // A new map is filled again at its first request.
  vorn_onvif_init_map();
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(faults_in(map, true), 0);
}

TEST_F(ImageControlTest, CreatingTwiceKeepsTheMapInUse) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  vorn_onvif_init_map();
  GHashTable *again = nullptr;
  vorn_onvif_get_map(&again);
  EXPECT_EQ(again, map);
  EXPECT_EQ(faults_in(again, true), 0);
}

// The first requests of the process race: every thread gets a map that is
// already complete, and walks it while others still ask for it.
TEST_F(ImageControlTest, ConcurrentFirstFillsAndLookups) {
  std::atomic<int> faults{0};
  std::atomic<int> empty{0};
  lumotest::run_together(24, [&](int) {
    for (int round = 0; round < 50; round++) {
      GHashTable *map = nullptr;
      vorn_onvif_get_map(&map);
      if (map == nullptr) {
        empty++;
        return;
      }
      faults += faults_in(map, true);
      GHashTableIter iter;
      gpointer value = nullptr;
      guint walked = 0;
      g_hash_table_iter_init(&iter, map);
      while (g_hash_table_iter_next(&iter, nullptr, &value))
        walked++;
      faults += walked != rows_of(true);
    }
  });
  EXPECT_EQ(empty.load(), 0);
  EXPECT_EQ(faults.load(), 0);
}

TEST(MapOutOfReach, NullAddressIsReported) {
  lumotest::LogCapture log;
  vorn_onvif_get_map(nullptr);
  EXPECT_TRUE(log.only_critical("vorn_onvif_get_map: assertion 'out != NULL' failed"));
}

}  // namespace
