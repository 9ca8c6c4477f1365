// Range snapshot and the daemon's own calls: which names a range request
// carries, the retry policy of lumo_get_ranges, lookups of ranges by key,
// the range dump, and writes with SetProperties.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"
#include "settings-table.h"
#include "snapshot-helpers.h"

using lumotest::Call;
using snaptest::ImageControlTest;
using snaptest::range_names;
using snaptest::Snapshot;
using snaptest::VideoControlTest;
using snaptest::with_arg0;

namespace {

constexpr const char *kLegacy = vorn::kLegacyInterface;
constexpr const char *kStream = vorn::kStreamInterface;
constexpr const char *kImageBus = vorn::kImageControlBus;
constexpr const char *kImageProps = vorn::kImageControlProperties;
constexpr char kSource1[] = "/com/vorn/ImageControl/0/0";

using Names = std::set<std::string>;

// key -> printed range, nullptr for "0 and NULL stored"; untouched: the key
// has no map entry and out keeps what it held.
struct RangeCase {
  gint32 key;
  const char *range;
  bool untouched;
};

void check_ranges(LumoProperties *props, const std::vector<RangeCase> &cases) {
  GVariant *sentinel = reinterpret_cast<GVariant *>(0x1);
  for (const RangeCase &c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    GVariant *out = sentinel;
    gboolean found = lumo_get_range(props, c.key, &out);
    EXPECT_EQ(found, c.range != nullptr);
    if (c.untouched) {
      EXPECT_EQ(out, sentinel);
    } else {
      EXPECT_EQ(snaptest::printed(out), c.range ? c.range : "NULL");
      g_clear_pointer(&out, g_variant_unref);
    }
  }
}

// ------------------------------------------------------------ range requests

TEST_F(ImageControlTest, RangesOfBothCategoriesWithTheReportedNames) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_ranges(&snap.p));
  ASSERT_NE(snap.p.legacy_ranges, nullptr);
  ASSERT_NE(snap.p.stream_ranges, nullptr);
  EXPECT_EQ(calls("GetAll").size(), 2u);

  std::vector<Call> ranges = calls("GetRanges");
  ASSERT_EQ(ranges.size(), 2u);
  for (const Call &c : ranges) {
    EXPECT_EQ(c.destination, kImageBus);
    EXPECT_EQ(c.interface, kImageProps);
    EXPECT_EQ(c.path, kSource1);
  }
  EXPECT_EQ(ranges[0].arg0(), kLegacy);
  EXPECT_EQ(ranges[1].arg0(), kStream);
  // Mapped and reported, each once; FooBar is reported but not mapped.
  auto legacy = range_names(ranges[0]);
  EXPECT_EQ(legacy.first, (Names{"Brightness", "WDR", "ManualShutter"}));
  EXPECT_EQ(legacy.second, 3u);
  // No map table has a stream entry: an empty list, still sent.
  EXPECT_EQ(range_names(ranges[1]).second, 0u);
  EXPECT_EQ(ranges[1].args(), "('com.vorn.ImageControlStream', [])");

  check_ranges(&snap.p, {
                            {LUMO_KEY_BRIGHTNESS, "[0, 100]", false},
                            {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, "['on', 'off']", false},
                            {LUMO_KEY_EXPOSURE_TIME, nullptr, false},  // reported, but without a range
                            {LUMO_KEY_EXPOSURE_PRIORITY, nullptr, false},   // mapped, not reported
                            {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, nullptr, true},
                            {lumo::settings::kNoKey, nullptr, true},
                        });
}

TEST_F(VideoControlTest, LegacyRangesOnlyAndTheirDump) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_ranges(&snap.p));
  EXPECT_EQ(snap.p.stream_ranges, nullptr);
  std::vector<Call> ranges = calls("GetRanges");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].destination, vorn::kVideoControlBus);
  EXPECT_EQ(ranges[0].interface, vorn::kVideoControlProperties);
  EXPECT_EQ(ranges[0].path, "/com/vorn/VideoControl/1");
  EXPECT_EQ(ranges[0].arg0(), kLegacy);
  // ExposurePriority is reported but has no video-control row.
  EXPECT_EQ(range_names(ranges[0]).first, (Names{"Brightness", "ExposureValue"}));

  // One range came back (ExposureValue has none): one line, no stream lines.
  lumotest::LogCapture log;
  EXPECT_EQ(lumotest::capture_stderr([&] { lumo_print_ranges(&snap.p); }),
            "lumo_print_ranges: Brightness -> [0, 100]\n");
  EXPECT_TRUE(log.none());
}

// Entries of the stream category and of an unknown one, added to the
// process's map, reach the stream request and the stream lookups.

TEST_F(ImageControlTest, StreamEntriesAreRequestedAndLookedUp) {
  {
    Snapshot first;
    ASSERT_TRUE(lumo_get_properties(&first.p));
    snaptest::add_test_entries(first.p.timg_mapping);
  }
  forget();
  Snapshot snap;
  ASSERT_TRUE(lumo_get_ranges(&snap.p));
  std::vector<Call> stream = with_arg0(calls("GetRanges"), kStream);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(range_names(stream[0]).first, Names{"StreamLevel"});
  std::vector<Call> legacy = with_arg0(calls("GetRanges"), kLegacy);
  ASSERT_EQ(legacy.size(), 1u);
  EXPECT_EQ(range_names(legacy[0]).first, (Names{"Brightness", "WDR", "ManualShutter"}));

  check_ranges(&snap.p, {
                            {16, "[0, 5]", false},
                            {18, nullptr, false},  // category 7: no dictionary
                            {LUMO_KEY_BRIGHTNESS, "[0, 100]", false},
                        });
}

// The name list built by dbus_get_properties_ranges from a snapshot made by
// hand: only mapped names of the category that its dictionary holds.
TEST_F(ImageControlTest, NameListFromTheSnapshot) {
  Snapshot filled;
  ASSERT_TRUE(lumo_get_properties(&filled.p));
  struct {
    const char *name;
    const char *legacy_props;  // nullptr: no dictionary
    gint32 category;
    Names names;
  } cases[] = {
      {"mapped and unmapped", "{'Brightness': <1>, 'WDR': <'on'>, 'Nothing': <2>}", 0, {"Brightness", "WDR"}},
      {"no legacy dictionary", nullptr, 0, {}},
      {"only unmapped names", "{'Nothing': <2>}", 0, {}},
      {"a category with no dictionary", "{'Brightness': <1>}", 5, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    LumoProperties p{};
    p.timg_mapping = filled.p.timg_mapping;
    if (c.legacy_props)
      p.legacy_props = snaptest::parsed(c.legacy_props);
    g_autoptr(GVariant) ranges =
        dbus_get_properties_ranges(&p, kImageBus, kSource1, kImageProps, kLegacy, c.category);
    // The call is made even with an empty list; its dictionary is the result.
    ASSERT_NE(ranges, nullptr);
    EXPECT_TRUE(g_variant_is_of_type(ranges, G_VARIANT_TYPE_VARDICT));
    std::vector<Call> sent = calls("GetRanges");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(range_names(sent[0]).first, c.names);
    EXPECT_EQ(range_names(sent[0]).second, c.names.size());
    EXPECT_EQ(g_variant_n_children(ranges), c.names.size());
    lumo_free_properties(&p);
  }
}

TEST_F(ImageControlTest, FailedRangeRequestsYieldNull) {
  Snapshot filled;
  ASSERT_TRUE(lumo_get_properties(&filled.p));
  struct {
    const char *name;
    const char *command;
    const char *object;
  } cases[] = {
      {"error reply", "fail GetRanges 1 - -", kSource1},
      {"wrong signature", "badsig GetRanges 1", kSource1},
      {"object the daemon lacks", nullptr, "/com/vorn/ImageControl/7/0"},
      {"invalid object path", nullptr, "/com/vorn/ImageControl/-1/0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.command) {
      ASSERT_EQ(sim()->command(c.command), "OK");
    }
    forget();
    lumotest::LogCapture log;
    GVariant *ranges = dbus_get_properties_ranges(&filled.p, kImageBus, c.object, kImageProps, kLegacy, 0);
    EXPECT_EQ(ranges, nullptr);
    if (ranges)
      g_variant_unref(ranges);
    EXPECT_TRUE(log.none());
    if (g_str_equal(c.name, "invalid object path")) {
      EXPECT_TRUE(calls().empty());
    }
  }
}

// ------------------------------------------------------------ retries

struct RetryCase {
  const char *name;
  const char *command;
  gboolean result;
  size_t legacy_calls, stream_calls, sleeps;
  bool legacy_held, stream_held;
};

TEST_F(ImageControlTest, RetryPolicyOfRangeRequests) {
  const RetryCase cases[] = {
      // name, simulator command, result of lumo_get_ranges,
      // GetRanges calls legacy | stream, retry sleeps, ranges held legacy | stream
      {"legacy fails nine times", "fail GetRanges 9 com.vorn.Configuration.Legacy -", TRUE, 10, 1, 9, true, true},
      {"legacy always fails", "fail GetRanges 10 com.vorn.Configuration.Legacy -", FALSE, 10, 0, 10, false, false},
      {"stream always fails", "fail GetRanges 10 com.vorn.ImageControlStream -", FALSE, 1, 10, 10, true, false},
      {"wrong signature once", "badsig GetRanges 1", TRUE, 2, 1, 1, true, true},
      // No property dictionary: no range request at all.
      {"properties always fail", "fail GetAll 10 com.vorn.Configuration.Legacy -", FALSE, 0, 0, 10, false, false},
  };
  for (const RetryCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sim()->command(c.command), "OK");
    forget();
    lumotest::reset_sleeps();
    Snapshot snap;
    EXPECT_EQ(lumo_get_ranges(&snap.p), c.result);
    std::vector<Call> ranges = calls("GetRanges");
    EXPECT_EQ(with_arg0(ranges, kLegacy).size(), c.legacy_calls);
    EXPECT_EQ(with_arg0(ranges, kStream).size(), c.stream_calls);
    EXPECT_EQ(lumotest::sleeps(), std::vector<unsigned>(c.sleeps, 20000));
    EXPECT_EQ(snap.p.legacy_ranges != nullptr, c.legacy_held);
    EXPECT_EQ(snap.p.stream_ranges != nullptr, c.stream_held);
    // Legacy ranges obtained before a stream failure stay usable.
    if (c.legacy_held)
      check_ranges(&snap.p, {{LUMO_KEY_BRIGHTNESS, "[0, 100]", false}});
  }
}

class NoDaemon : public lumotest::BusTest {
 protected:
  NoDaemon() : BusTest(lumotest::Mode::NoDaemon) {}
};

TEST_F(NoDaemon, RangeFieldsAreResetWithoutRelease) {
  // Stale pointers: released, they would crash.
  LumoProperties p{};
  p.legacy_ranges = reinterpret_cast<GVariant *>(0x1);
  p.stream_ranges = reinterpret_cast<GVariant *>(0x1);
  EXPECT_FALSE(lumo_get_ranges(&p));
  EXPECT_EQ(p.legacy_ranges, nullptr);
  EXPECT_EQ(p.stream_ranges, nullptr);
  EXPECT_TRUE(calls("GetRanges").empty());
}

// ------------------------------------------------------------ dump

TEST(RangeDump, PrintsLegacyThenStreamInDictionaryOrder) {
  LumoProperties p{};
  p.legacy_ranges = snaptest::parsed("{'Brightness': <[0, 100]>, 'WDR': <['on', 'off']>}");
  EXPECT_EQ(lumotest::capture_stderr([&] { lumo_print_ranges(&p); }),
            "lumo_print_ranges: Brightness -> [0, 100]\n"
            "lumo_print_ranges: WDR -> ['on', 'off']\n");
  p.stream_ranges = snaptest::parsed("{'Level': <[uint32 1, 5]>, 'None': <@ai []>}");
  EXPECT_EQ(lumotest::capture_stderr([&] { lumo_print_ranges(&p); }),
            "lumo_print_ranges: Brightness -> [0, 100]\n"
            "lumo_print_ranges: WDR -> ['on', 'off']\n"
            "lumo_print_ranges: Level -> [uint32 1, 5]\n"
            "lumo_print_ranges: None -> @ai []\n");
  lumo_free_properties(&p);
}

// ------------------------------------------------------------ writes

TEST_F(ImageControlTest, WritesAndTheirFailures) {
  g_autoptr(GVariant) good = snaptest::parsed("[('Brightness', <70>), ('WDR', <'off'>)]");
  g_autoptr(GVariant) too_big = snaptest::parsed("[('Brightness', <500>)]");

  // Rejected by the daemon: 0, nothing stored.
  EXPECT_FALSE(dbus_set_properties(too_big, kImageBus, kSource1, kImageProps, kLegacy));
  // An injected failure, then the same pairs again: they are still ours.
  ASSERT_EQ(sim()->command("fail SetProperties 1 - -"), "OK");
  EXPECT_FALSE(dbus_set_properties(good, kImageBus, kSource1, kImageProps, kLegacy));
  EXPECT_TRUE(dbus_set_properties(good, kImageBus, kSource1, kImageProps, kLegacy));
  EXPECT_EQ(snaptest::printed(good), "[('Brightness', <70>), ('WDR', <'off'>)]");

  std::vector<Call> sent = calls("SetProperties");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].args(), sent[2].args());
  EXPECT_EQ(sent[2].args(), "('com.vorn.Configuration.Legacy', [('Brightness', <70>), ('WDR', <'off'>)])");
  EXPECT_EQ(sent[2].interface, kImageProps);
  EXPECT_EQ(sent[2].path, kSource1);

  g_autoptr(GVariant) now = dbus_get_properties(kImageBus, kSource1, kLegacy);
  ASSERT_NE(now, nullptr);
  g_autoptr(GVariant) brightness = g_variant_lookup_value(now, "Brightness", nullptr);
  EXPECT_EQ(snaptest::printed(brightness), "70");

  // A floating value is consumed by the call (a leak under ASan otherwise).
  EXPECT_TRUE(dbus_set_properties(g_variant_new_parsed("[('Brightness', <71>)]"), kImageBus, kSource1,
                                  kImageProps, kLegacy));

  // A reply with a body is not the daemon's acknowledgement: a failed call,
  // without a message.
  lumotest::LogCapture log;
  ASSERT_EQ(sim()->command("badsig SetProperties 1"), "OK");
  EXPECT_FALSE(dbus_set_properties(good, kImageBus, kSource1, kImageProps, kLegacy));
  EXPECT_TRUE(dbus_set_properties(good, kImageBus, kSource1, kImageProps, kLegacy));
  EXPECT_TRUE(log.none());
}

TEST_F(ImageControlTest, WritesThatAreNeverSent) {
  g_autoptr(GVariant) dict = snaptest::parsed("{'Brightness': <70>}");  // a{sv}, not a(sv)
  g_autoptr(GVariant) pairs = snaptest::parsed("[('Brightness', <70>)]");
  lumotest::LogCapture log;
  EXPECT_FALSE(dbus_set_properties(dict, kImageBus, kSource1, kImageProps, kLegacy));
  EXPECT_FALSE(dbus_set_properties(g_variant_new_parsed("@as []"), kImageBus, kSource1, kImageProps, kLegacy));
  EXPECT_FALSE(dbus_set_properties(pairs, kImageBus, "/com/vorn/ImageControl/-1/0", kImageProps, kLegacy));
  EXPECT_TRUE(log.none());
  EXPECT_TRUE(calls().empty());
}

}  // namespace
