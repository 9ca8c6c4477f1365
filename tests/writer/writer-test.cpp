// Settings writer against a real bus with the simulator on it: what each save
// sends (checked on the wire), what the daemon then holds, the retries of the
// stream category, and the state the batch is left in on every road.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"
#include "settings-table.h"

namespace {

using lumotest::Call;
using lumotest::Mode;

constexpr const char *kLegacy = vorn::kLegacyInterface;
constexpr const char *kStream = vorn::kStreamInterface;

// Small profiles of our own, so that the values and ranges the tests rely on
// are stated here.
constexpr char kImageProfile[] = R"({
  "daemon": "image-control", "sources": 2,
  "legacy": {
    "Brightness": {"value": 50, "range": [0, 100]},
    "Contrast": {"value": 50, "range": [0, 100]},
    "WDR": {"value": "off", "range": ["off", "on"]}
  },
  "stream": {
    "FrameRate": {"value": 30, "range": [1, 60]}
  }
})";

constexpr char kVideoProfile[] = R"({
  "daemon": "video-control", "sources": 2,
  "legacy": {
    "Brightness": {"value": 50, "range": [0, 100]},
    "Contrast": {"value": 50, "range": [0, 100]},
    "WDR": {"value": "off", "range": ["off", "on"]}
  }
})";

// Keys 16 and 18 have no row in either table; tests put entries of their own
// there to reach the stream path and a category that does not exist.
constexpr gint32 kStreamKey = 16;
constexpr gint32 kBadCategoryKey = 18;
VornOnvifMapEntry stream_entry = {"FrameRate", kStreamKey, LUMO_CATEGORY_STREAM};
VornOnvifMapEntry bad_category_entry = {"Brightness", kBadCategoryKey, 2};

void add_test_entries() {
  GHashTable *map = NULL;
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  g_hash_table_insert(map, GINT_TO_POINTER(kStreamKey), &stream_entry);
  g_hash_table_insert(map, GINT_TO_POINTER(kBadCategoryKey), &bad_category_entry);
}

// A batch that releases whatever a failing test left in it.
struct Batch {
  LumoSaveProperties b{};
  Batch() = default;
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
  ~Batch() {
    g_clear_pointer(&b.legacy_builder, g_variant_builder_unref);
    g_clear_pointer(&b.stream_builder, g_variant_builder_unref);
  }
};

::testing::AssertionResult spent(const LumoSaveProperties &b) {
  if (b.legacy_builder != nullptr || b.stream_builder != nullptr ||
      b.legacy_count != 0 || b.stream_count != 0)
    return ::testing::AssertionFailure()
           << "batch not empty: counts " << b.legacy_count << "/" << b.stream_count
           << ", builders " << b.legacy_builder << "/" << b.stream_builder;
  return ::testing::AssertionSuccess();
}

using Pairs = std::vector<std::pair<std::string, std::string>>;  // name, GVariant text

// The body SetProperties should carry: (category, [(name, <value>), ...]).
GVariant *expected_body(const char *category, const Pairs &pairs) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(sv)"));
  for (const auto &p : pairs) {
    g_autoptr(GError) error = NULL;
    GVariant *v = g_variant_parse(NULL, p.second.c_str(), NULL, NULL, &error);
    g_assert_no_error(error);
    g_variant_builder_add(&b, "(s@v)", p.first.c_str(), g_variant_new_variant(v));
    g_variant_unref(v);
  }
  return g_variant_ref_sink(g_variant_new("(sa(sv))", category, &b));
}

::testing::AssertionResult is_set_call(const Call &c, const char *bus,
                                       const char *intf, const char *path,
                                       const char *category, const Pairs &pairs) {
  g_autoptr(GVariant) want = expected_body(category, pairs);
  g_autofree char *want_text = g_variant_print(want, FALSE);
  if (c.member != "SetProperties" || c.destination != bus || c.interface != intf ||
      c.path != path || !c.body || !g_variant_equal(c.body.get(), want))
    return ::testing::AssertionFailure()
           << "got " << c.destination << " " << c.path << " " << c.interface << "."
           << c.member << c.args() << "\nwant " << bus << " " << path << " " << intf
           << ".SetProperties" << want_text;
  return ::testing::AssertionSuccess();
}

// The value that the daemon holds for `name`, in GVariant text form, read
// with the library's own GetAll; "<none>" when it has none.
std::string stored(const char *bus, const char *path, const char *category,
                   const char *name) {
  g_autoptr(GVariant) dict = dbus_get_properties(bus, path, category);
  if (dict == NULL)
    return "<no reply>";
  g_autoptr(GVariant) v = g_variant_lookup_value(dict, name, NULL);
  if (v == NULL)
    return "<none>";
  g_autofree char *text = g_variant_print(v, FALSE);
  return text;
}

GVariant *parse(const std::string &text) {
  g_autoptr(GError) error = NULL;
  GVariant *v = g_variant_parse(NULL, text.c_str(), NULL, NULL, &error);
  g_assert_no_error(error);
  return v;  // not floating
}

// ------------------------------------------------------------ no bus needed

TEST(WriterPreconditions, WarnAndTouchNothing) {
  g_autoptr(GVariant) v = g_variant_ref_sink(g_variant_new_int32(1));
  Batch b;
  struct Case {
    const char *text;
    gboolean (*call)(LumoSaveProperties *, GVariant *);
  } cases[] = {
      {"lumo_save_properties_add: assertion 'set != NULL' failed",
       [](LumoSaveProperties *, GVariant *value) {
         return lumo_save_properties_add(NULL, LUMO_KEY_BRIGHTNESS, value);
       }},
      // The value is tested before the map is fetched.
      {"lumo_save_properties_add: assertion 'value != NULL' failed",
       [](LumoSaveProperties *set, GVariant *) {
         return lumo_save_properties_add(set, LUMO_KEY_BRIGHTNESS, NULL);
       }},
      {"lumo_save_properties: assertion 'set != NULL' failed",
       [](LumoSaveProperties *, GVariant *) { return lumo_save_properties(NULL, 1); }},
  };
  for (const Case &c : cases) {
    lumotest::LogCapture log;
    EXPECT_FALSE(c.call(&b.b, v)) << c.text;
    EXPECT_TRUE(log.only_critical(c.text));
    EXPECT_EQ(b.b.timg_mapping, nullptr) << c.text;
    EXPECT_TRUE(spent(b.b)) << c.text;
  }
}

// ------------------------------------------------------------ no daemon

class WriterWithoutDaemon : public lumotest::BusTest {
 protected:
  WriterWithoutDaemon() : BusTest(Mode::NoDaemon) {}
};

TEST_F(WriterWithoutDaemon, AddsNothingAndSaveReleasesTheBuilders) {
  g_autoptr(GVariant) v = g_variant_ref_sink(g_variant_new_int32(1));
  Batch b;
  {
    lumotest::LogCapture log;
    EXPECT_FALSE(lumo_save_properties_add(&b.b, LUMO_KEY_BRIGHTNESS, v));
    EXPECT_TRUE(log.only_critical(
        "lumo_save_properties_add: assertion 'set->timg_mapping != NULL' failed"));
  }
  EXPECT_EQ(b.b.timg_mapping, nullptr);
  EXPECT_TRUE(spent(b.b));

  // A batch that holds writes all the same (filled by hand) is released.
  b.b.legacy_builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
  g_variant_builder_add(b.b.legacy_builder, "(sv)", "Brightness", v);
  b.b.legacy_count = 1;
  b.b.stream_builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
  lumotest::LogCapture log;
  EXPECT_FALSE(lumo_save_properties(&b.b, 1));
  EXPECT_TRUE(log.none());
  EXPECT_TRUE(spent(b.b));
  EXPECT_TRUE(calls("SetProperties").empty());
}

// ------------------------------------------------------------ either daemon

struct DaemonCase {
  const char *name;
  Mode mode;
  const char *bus;
  const char *intf;
  const char *path1;  // object of source 1
  const char *path2;  // object of source 2
};

void PrintTo(const DaemonCase &d, std::ostream *os) { *os << d.name; }

const DaemonCase kDaemons[] = {
    {"ImageControl", Mode::ImageControl, vorn::kImageControlBus,
     vorn::kImageControlProperties, "/com/vorn/ImageControl/0/0",
     "/com/vorn/ImageControl/1/0"},
    {"VideoControl", Mode::VideoControl, vorn::kVideoControlBus,
     vorn::kVideoControlProperties, "/com/vorn/VideoControl/1",
     "/com/vorn/VideoControl/2"},
};

class WriterOn : public lumotest::BusTest,
                 public ::testing::WithParamInterface<DaemonCase> {
 protected:
  WriterOn() : BusTest(GetParam().mode) {
    if (GetParam().mode == Mode::ImageControl)
      opts_.image_profile = image_profile_.path();
    else
      opts_.video_profile = video_profile_.path();
  }
  std::string stored1(const char *name) {
    return stored(GetParam().bus, GetParam().path1, kLegacy, name);
  }
  lumotest::TempFile image_profile_{kImageProfile};
  lumotest::TempFile video_profile_{kVideoProfile};
};

TEST_P(WriterOn, BatchWithoutWritesSendsNothing) {
  lumotest::LogCapture log;
  Batch empty;
  EXPECT_TRUE(lumo_save_properties(&empty.b, 1));
  EXPECT_TRUE(spent(empty.b));

  // 39 has no row for image-control, 5 none for video-control; 16 and 18
  // none for either.
  Batch unmapped;
  g_autoptr(GVariant) v = g_variant_ref_sink(g_variant_new_int32(1));
  for (gint32 key : {GetParam().mode == Mode::ImageControl ? 39 : 5, 0, 16, 18,
                     lumo::settings::kNoKey, -1, G_MAXINT32, G_MININT32}) {
    EXPECT_FALSE(lumo_save_properties_add(&unmapped.b, key, v)) << key;
    EXPECT_TRUE(spent(unmapped.b)) << key;
  }
  EXPECT_NE(unmapped.b.timg_mapping, nullptr);
  EXPECT_TRUE(lumo_save_properties(&unmapped.b, 1));

  EXPECT_TRUE(calls("SetProperties").empty());
  EXPECT_TRUE(log.none());
}

// Two rounds on one batch: a save leaves it empty, ready to be filled again.
TEST_P(WriterOn, PairsReachTheDaemonInTheOrderOfTheAdds) {
  const DaemonCase &d = GetParam();
  g_autoptr(GVariant) held = parse("20");  // not floating: stays the caller's
  struct Add {
    gint32 key;
    GVariant *value;
  };
  struct Round {
    gint32 source;
    const char *path;
    std::vector<Add> adds;
    Pairs pairs;
  } rounds[] = {
      // source, its object, the adds in order, the pairs sent
      {1, d.path1,
       {{LUMO_KEY_BRIGHTNESS, g_variant_new_int32(10)}, {LUMO_KEY_CONTRAST, held},
        {LUMO_KEY_BRIGHTNESS, g_variant_new_int32(30)}, {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, g_variant_new_string("on")}},
       {{"Brightness", "10"}, {"Contrast", "20"}, {"Brightness", "30"}, {"WDR", "'on'"}}},
      {2, d.path2, {{LUMO_KEY_BRIGHTNESS, g_variant_new_int32(70)}}, {{"Brightness", "70"}}},
  };

  Batch b;
  for (const Round &r : rounds) {
    SCOPED_TRACE(r.path);
    forget();
    for (const Add &a : r.adds)
      EXPECT_TRUE(lumo_save_properties_add(&b.b, a.key, a.value));
    EXPECT_EQ(b.b.legacy_count, r.adds.size());
    EXPECT_EQ(b.b.stream_count, 0u);
    EXPECT_NE(b.b.legacy_builder, nullptr);
    EXPECT_NE(b.b.stream_builder, nullptr);
    GHashTable *map = b.b.timg_mapping;

    EXPECT_TRUE(lumo_save_properties(&b.b, r.source));
    EXPECT_TRUE(spent(b.b));
    EXPECT_EQ(b.b.timg_mapping, map);

    std::vector<Call> sets = calls("SetProperties");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(is_set_call(sets[0], d.bus, d.intf, r.path, kLegacy, r.pairs));
  }

  EXPECT_EQ(g_variant_get_int32(held), 20);
  EXPECT_EQ(stored1("Brightness"), "30");
  EXPECT_EQ(stored1("Contrast"), "20");
  EXPECT_EQ(stored1("WDR"), "'on'");
  EXPECT_EQ(stored(d.bus, d.path2, kLegacy, "Brightness"), "70");
}

// A refused or failed legacy write: one call, result 0, no stream attempt,
// nothing stored, the batch released.
TEST_P(WriterOn, FailedLegacyWriteStopsTheSave) {
  const DaemonCase &d = GetParam();
  add_test_entries();
  struct Case {
    const char *what;
    gint32 key;
    const char *name;
    const char *value;
    const char *inject;  // simulator command, or NULL
  } cases[] = {
      // what, key, property, value, simulator command
      {"number out of range", LUMO_KEY_BRIGHTNESS, "Brightness", "1000", NULL},
      {"wrong type", LUMO_KEY_BRIGHTNESS, "Brightness", "'bright'", NULL},
      {"word not in the list", LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, "WDR", "'maybe'", NULL},
      {"error reply", LUMO_KEY_BRIGHTNESS, "Brightness", "60",
       "fail SetProperties 1 com.vorn.Configuration.Legacy -"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    lumotest::reset_sleeps();
    if (c.inject != NULL)
      sim()->command(c.inject);
    Batch b;
    g_autoptr(GVariant) v = parse(c.value);
    ASSERT_TRUE(lumo_save_properties_add(&b.b, c.key, v));
    ASSERT_TRUE(lumo_save_properties_add(&b.b, kStreamKey, g_variant_new_int32(20)));
    EXPECT_EQ(b.b.stream_count, 1u);

    EXPECT_FALSE(lumo_save_properties(&b.b, 1));
    EXPECT_TRUE(spent(b.b));
    std::vector<Call> sets = calls("SetProperties");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(is_set_call(sets[0], d.bus, d.intf, d.path1, kLegacy,
                            {{c.name, c.value}}));
    EXPECT_TRUE(lumotest::sleeps().empty());
  }
  EXPECT_EQ(stored1("Brightness"), "50");
  EXPECT_EQ(stored1("WDR"), "'off'");
  if (d.mode == Mode::ImageControl) {
    EXPECT_EQ(stored(d.bus, d.path1, kStream, "FrameRate"), "30");
  }
}

// Source numbers without an object, including those whose path would not be
// a D-Bus object path: result 0 without a message, nothing stored.
TEST_P(WriterOn, SourceWithoutObjectYieldsZero) {
  const DaemonCase &d = GetParam();
  lumotest::LogCapture log;
  for (gint32 source : {0, 3, -1, G_MININT32, G_MAXINT32}) {
    SCOPED_TRACE(source);
    Batch b;
    ASSERT_TRUE(lumo_save_properties_add(&b.b, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(60)));
    EXPECT_FALSE(lumo_save_properties(&b.b, source));
    EXPECT_TRUE(spent(b.b));
  }
  EXPECT_TRUE(log.none());
  for (const Call &c : calls("SetProperties")) {
    EXPECT_NE(c.path, d.path1);
    EXPECT_NE(c.path, d.path2);
  }
  EXPECT_EQ(stored1("Brightness"), "50");
  EXPECT_EQ(stored(d.bus, d.path2, kLegacy, "Brightness"), "50");
}

// A batch that counts writes but holds no builder (filled by hand) gives the
// daemon nothing to accept: each send fails with the warning of the missing
// pairs, and the save never yields 1 for writes it did not make.
TEST_P(WriterOn, CountedWritesWithoutBuilderFail) {
  const bool image = GetParam().mode == Mode::ImageControl;
  const lumotest::LogMessage missing = {G_LOG_LEVEL_CRITICAL, "",
                                        "dbus_set_properties: assertion 'properties != NULL' failed"};
  struct Case {
    const char *what;
    guint32 legacy_count, stream_count;
    gboolean result;
    size_t attempts;  // one warning each; the stream ones sleep after failing
    size_t sleeps;
  } cases[] = {
      // what, counted writes legacy | stream, result, attempts, sleeps
      {"legacy", 1, 0, FALSE, 1, 0},
      {"legacy before stream", 1, 1, FALSE, 1, 0},
      // Stream writes go to the image-control daemon only, retried.
      {"stream", 0, 1, image ? FALSE : TRUE, image ? 10u : 0u, image ? 10u : 0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    lumotest::reset_sleeps();
    Batch b;
    b.b.legacy_count = c.legacy_count;
    b.b.stream_count = c.stream_count;
    lumotest::LogCapture log;
    EXPECT_EQ(lumo_save_properties(&b.b, 1), c.result);
    EXPECT_TRUE(log.exactly(std::vector<lumotest::LogMessage>(c.attempts, missing)));
    EXPECT_EQ(lumotest::sleeps(), std::vector<unsigned>(c.sleeps, 20000u));
    EXPECT_TRUE(spent(b.b));
  }
  EXPECT_TRUE(calls("SetProperties").empty());
}

INSTANTIATE_TEST_SUITE_P(Daemons, WriterOn, ::testing::ValuesIn(kDaemons),
                         [](const ::testing::TestParamInfo<DaemonCase> &info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------------ stream category

class StreamWriter : public lumotest::BusTest {
 protected:
  StreamWriter() : BusTest(Mode::ImageControl) { opts_.image_profile = profile_.path(); }
  void SetUp() override {
    BusTest::SetUp();
    add_test_entries();
  }
  lumotest::TempFile profile_{kImageProfile};
};

// The legacy write goes first, once; the stream write is tried up to ten
// times with the same pairs, with a retry sleep after every failed attempt.
TEST_F(StreamWriter, RetriesTenTimesWithTheSamePairs) {
  struct Case {
    int failures;
    gboolean result;
    size_t attempts;
    gint32 first, second;  // the two FrameRate values written
  } cases[] = {
      // failures, result, attempts, FrameRate values written first | second
      {0, TRUE, 1, 25, 15},
      {9, TRUE, 10, 26, 16},
      {10, FALSE, 10, 27, 17},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failures);
    forget();
    lumotest::reset_sleeps();
    if (c.failures > 0)
      sim()->command("fail SetProperties " + std::to_string(c.failures) + " " + kStream + " -");
    Batch b;
    ASSERT_TRUE(lumo_save_properties_add(&b.b, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(40)));
    ASSERT_TRUE(lumo_save_properties_add(&b.b, kStreamKey, g_variant_new_int32(c.first)));
    ASSERT_TRUE(lumo_save_properties_add(&b.b, kStreamKey, g_variant_new_int32(c.second)));
    EXPECT_EQ(b.b.legacy_count, 1u);
    EXPECT_EQ(b.b.stream_count, 2u);

    EXPECT_EQ(lumo_save_properties(&b.b, 1), c.result);
    EXPECT_TRUE(spent(b.b));

    std::vector<Call> sets = calls("SetProperties");
    ASSERT_EQ(sets.size(), 1 + c.attempts);
    EXPECT_TRUE(is_set_call(sets[0], vorn::kImageControlBus,
                            vorn::kImageControlProperties,
                            "/com/vorn/ImageControl/0/0", kLegacy, {{"Brightness", "40"}}));
    for (size_t i = 1; i < sets.size(); i++)
      EXPECT_TRUE(is_set_call(sets[i], vorn::kImageControlBus,
                              vorn::kImageControlProperties,
                              "/com/vorn/ImageControl/0/0", kStream,
                              {{"FrameRate", std::to_string(c.first)},
                               {"FrameRate", std::to_string(c.second)}}))
          << "attempt " << i;
    const size_t failed = c.result ? c.attempts - 1 : c.attempts;
    EXPECT_EQ(lumotest::sleeps(), std::vector<unsigned>(failed, 20000u));
  }
  // The last successful round stored its last value; the failed one nothing.
  EXPECT_EQ(stored(vorn::kImageControlBus, "/com/vorn/ImageControl/0/0", kStream,
                   "FrameRate"),
            "16");
}

// An entry of a category that does not exist: the message of a branch that
// should not be reached, both builders made, nothing counted, and the value
// left to the caller.  The batch still works for the writes that follow.
TEST_F(StreamWriter, UnknownCategoryShouldNotBeReached) {
  g_autoptr(GVariant) v = g_variant_ref_sink(g_variant_new_int32(5));
  Batch b;
  {
    lumotest::LogCapture log;
    EXPECT_FALSE(lumo_save_properties_add(&b.b, kBadCategoryKey, v));
    EXPECT_TRUE(log.only_critical(
        "file lumo: line 375 (lumo_save_properties_add): should not be reached"));
  }
  EXPECT_NE(b.b.legacy_builder, nullptr);
  EXPECT_NE(b.b.stream_builder, nullptr);
  EXPECT_EQ(b.b.legacy_count, 0u);
  EXPECT_EQ(b.b.stream_count, 0u);
  EXPECT_EQ(g_variant_get_int32(v), 5);

  ASSERT_TRUE(lumo_save_properties_add(&b.b, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(45)));
  EXPECT_TRUE(lumo_save_properties(&b.b, 1));
  EXPECT_TRUE(spent(b.b));
  std::vector<Call> sets = calls("SetProperties");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(is_set_call(sets[0], vorn::kImageControlBus,
                          vorn::kImageControlProperties,
                          "/com/vorn/ImageControl/0/0", kLegacy, {{"Brightness", "45"}}));
}

// The video-control daemon has no stream category: stream writes are
// dropped unsent and the result is that of the legacy write.
class VideoControlWriter : public lumotest::BusTest {
 protected:
  VideoControlWriter() : BusTest(Mode::VideoControl) { opts_.video_profile = profile_.path(); }
  lumotest::TempFile profile_{kVideoProfile};
};

TEST_F(VideoControlWriter, StreamWritesAreDropped) {
  add_test_entries();
  Batch only_stream;
  ASSERT_TRUE(lumo_save_properties_add(&only_stream.b, kStreamKey, g_variant_new_int32(20)));
  EXPECT_TRUE(lumo_save_properties(&only_stream.b, 1));
  EXPECT_TRUE(spent(only_stream.b));
  EXPECT_TRUE(calls("SetProperties").empty());

  Batch both;
  ASSERT_TRUE(lumo_save_properties_add(&both.b, kStreamKey, g_variant_new_int32(20)));
  ASSERT_TRUE(lumo_save_properties_add(&both.b, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(55)));
  EXPECT_TRUE(lumo_save_properties(&both.b, 1));
  EXPECT_TRUE(spent(both.b));
  std::vector<Call> sets = calls("SetProperties");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(is_set_call(sets[0], vorn::kVideoControlBus,
                          vorn::kVideoControlProperties, "/com/vorn/VideoControl/1",
                          kLegacy, {{"Brightness", "55"}}));
  EXPECT_TRUE(lumotest::sleeps().empty());
}

}  // namespace
