// Profiles and fixtures shared by the snapshot and range tests.  The tests use
// small profiles of their own, so that every value and range they check is
// known here and a dictionary with one entry has a known order.
#ifndef LUMO_TESTS_SNAPSHOT_HELPERS_H
#define LUMO_TESTS_SNAPSHOT_HELPERS_H

#include <glib.h>

#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"

namespace snaptest {

// Brightness, WDR and ManualShutter are mapped (LUMO_KEY_BRIGHTNESS,
// LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, LUMO_KEY_EXPOSURE_TIME); FooBar is
// not; ManualShutter has no range.  The stream names are in no map table:
// tests add map entries for them where they need the stream paths.
inline const char kImageProfile[] = R"({
  "daemon": "image-control", "sources": 2,
  "legacy": {
    "Brightness": {"value": 50, "range": [0, 100]},
    "WDR": {"value": "on", "range": ["on", "off"]},
    "ManualShutter": {"value": 8000},
    "FooBar": {"value": 7, "range": [0, 9]}
  },
  "stream": {
    "StreamLevel": {"value": 3, "range": [0, 5]},
    "StreamMode": {"value": "fast", "range": ["fast", "slow"]}
  }
})";

// ExposurePriority exists on this daemon, but LUMO_KEY_EXPOSURE_PRIORITY has
// no video-control row.
inline const char kVideoProfile[] = R"({
  "daemon": "video-control", "sources": 2,
  "legacy": {
    "Brightness": {"value": 40, "range": [0, 100]},
    "ExposureValue": {"value": 200},
    "ExposurePriority": {"value": "lowlight", "range": ["lowlight", "framerate"]}
  }
})";

class ImageControlTest : public lumotest::BusTest {
 protected:
  ImageControlTest() : BusTest(lumotest::Mode::ImageControl), profile_(kImageProfile) {
    opts_.image_profile = profile_.path();
  }
  lumotest::TempFile profile_;
};

class VideoControlTest : public lumotest::BusTest {
 protected:
  VideoControlTest() : BusTest(lumotest::Mode::VideoControl), profile_(kVideoProfile) {
    opts_.video_profile = profile_.path();
  }
  lumotest::TempFile profile_;
};

// Map entries that no table has: one of the stream category and one of an
// unknown category, under keys that neither table uses.  Inserted into the
// process's map, they reach the stream paths and the unknown-category paths.
inline const VornOnvifMapEntry kStreamEntry = {"StreamLevel", 16, LUMO_CATEGORY_STREAM};
inline const VornOnvifMapEntry kOddEntry = {"StreamMode", 18, 7};

inline void add_test_entries(GHashTable *map) {
  g_hash_table_insert(map, GINT_TO_POINTER(kStreamEntry.key), const_cast<VornOnvifMapEntry *>(&kStreamEntry));
  g_hash_table_insert(map, GINT_TO_POINTER(kOddEntry.key), const_cast<VornOnvifMapEntry *>(&kOddEntry));
}

// A snapshot that is released at the end of the test whatever happened.
struct Snapshot {
  LumoProperties p{};
  explicit Snapshot(gint32 source = 1) { p.source = source; }
  ~Snapshot() { lumo_free_properties(&p); }
  Snapshot(const Snapshot &) = delete;
  Snapshot &operator=(const Snapshot &) = delete;
};

// Calls whose first argument is `arg0` (a category interface).
inline std::vector<lumotest::Call> with_arg0(const std::vector<lumotest::Call> &calls,
                                             const std::string &arg0) {
  std::vector<lumotest::Call> out;
  for (const lumotest::Call &c : calls)
    if (c.arg0() == arg0)
      out.push_back(c);
  return out;
}

// The name list of a recorded GetRanges call, (sas), as a set; the second
// value counts the names including repeats.
inline std::pair<std::set<std::string>, size_t> range_names(const lumotest::Call &call) {
  std::set<std::string> names;
  size_t count = 0;
  if (!call.body || !g_variant_is_of_type(call.body.get(), G_VARIANT_TYPE("(sas)"))) {
    ADD_FAILURE() << "GetRanges arguments are not (sas): " << call.args();
  } else {
    g_autoptr(GVariant) list = g_variant_get_child_value(call.body.get(), 1);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char *name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
      names.insert(name);
      count++;
    }
  }
  return {names, count};
}

// g_variant_print of a value, annotated, or "NULL".
inline std::string printed(GVariant *value) {
  if (value == nullptr)
    return "NULL";
  g_autofree char *text = g_variant_print(value, TRUE);
  return text;
}

inline GVariant *parsed(const char *text) {
  return g_variant_ref_sink(g_variant_new_parsed(text));
}

}  // namespace snaptest

#endif  // LUMO_TESTS_SNAPSHOT_HELPERS_H
