// Property snapshot: filling it from the daemon (cost, paths, retries),
// looking keys up in it, dumping and releasing it, and the precondition
// warnings of the snapshot and client functions.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"
#include "settings-table.h"
#include "snapshot-helpers.h"

using lumotest::Call;
using snaptest::ImageControlTest;
using snaptest::Snapshot;
using snaptest::VideoControlTest;
using snaptest::with_arg0;

namespace {

// Fills snapshots from a simulated daemon and checks the calls sent, the sleeps between attempts
// and what is left in the struct, then reads, prints and releases them. A test that counts traffic
// first arms any faults, then calls forget() and reset_sleeps(), and only then fills, so that its
// numbers belong to that fill. check_paths() and check_lookups() run the same checks for both
// daemons from tables of cases. The dictionaries belong to a snapshot and go with
// lumo_free_properties(), while the map in timg_mapping is shared by the process and outlives
// them.
constexpr const char *kLegacy = vorn::kLegacyInterface;
constexpr const char *kStream = vorn::kStreamInterface;

// Keeps just the two discovery calls, in order and with repeats, so one comparison shows which
// lists were asked and how often.
std::vector<std::string> members(const std::vector<Call> &calls) {
  std::vector<std::string> out;
  for (const Call &c : calls)
    if (c.member == "ListActivatableNames" || c.member == "ListNames")
      out.push_back(c.member);
  return out;
}

// ------------------------------------------------------------ filling

TEST_F(ImageControlTest, FillMakesOneGetAllPerCategoryAndDiscoversOnce) {
  Snapshot snap;
  // Ranges are not the business of lumo_get_properties: left as they were.
  GVariant *marker = snaptest::parsed("{'x': <1>}");
  // The snapshot now owns the marker: its destructor releases it through lumo_free_properties, so
  // the test must not unref it.
  snap.p.legacy_ranges = marker;
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  EXPECT_EQ(snap.p.legacy_ranges, marker);
  EXPECT_EQ(snap.p.stream_ranges, nullptr);
  ASSERT_NE(snap.p.timg_mapping, nullptr);
  ASSERT_NE(snap.p.legacy_props, nullptr);
  ASSERT_NE(snap.p.stream_props, nullptr);
  EXPECT_TRUE(g_variant_is_of_type(snap.p.legacy_props, G_VARIANT_TYPE_VARDICT));
  EXPECT_TRUE(g_variant_is_of_type(snap.p.stream_props, G_VARIANT_TYPE_VARDICT));

  std::vector<Call> all = calls();
  // The image-control name is owned, not activatable: both lists asked, in
  // this order, and the video-control daemon never.
  EXPECT_EQ(members(all), (std::vector<std::string>{"ListActivatableNames", "ListNames"}));
  std::vector<Call> getall = calls("GetAll");
  // An assertion, because the next lines index both calls. Legacy is read before stream.
  ASSERT_EQ(getall.size(), 2u);
  EXPECT_EQ(getall[0].arg0(), kLegacy);
  EXPECT_EQ(getall[1].arg0(), kStream);
  // The two categories differ in the interface passed as argument, not in the object asked. Source
  // 1 becomes channel 0 in the path.
  for (const Call &c : getall) {
    EXPECT_EQ(c.destination, vorn::kImageControlBus);
    EXPECT_EQ(c.path, "/com/vorn/ImageControl/0/0");
    EXPECT_EQ(c.interface, "org.freedesktop.DBus.Properties");
  }

  // A second fill of another snapshot: two more GetAll, no discovery.
  forget();
  Snapshot again;
  ASSERT_TRUE(lumo_get_properties(&again.p));
  // Both snapshots point to the one map of the process; a fill does not make a copy.
  EXPECT_EQ(again.p.timg_mapping, snap.p.timg_mapping);
  EXPECT_TRUE(members(calls()).empty());
  EXPECT_EQ(calls("GetAll").size(), 2u);
}

TEST_F(VideoControlTest, FillReadsLegacyOnlyAfterAskingForBothDaemons) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  ASSERT_NE(snap.p.legacy_props, nullptr);
  // The stream category is not read from this daemon, and its absence does not make the fill fail.
  EXPECT_EQ(snap.p.stream_props, nullptr);
  // The first pair looks for image-control, the second for video-control once the first has found
  // nothing.
  EXPECT_EQ(members(calls()), (std::vector<std::string>{"ListActivatableNames", "ListNames",
                                                        "ListActivatableNames", "ListNames"}));
  std::vector<Call> getall = calls("GetAll");
  ASSERT_EQ(getall.size(), 1u);
  EXPECT_EQ(getall[0].destination, vorn::kVideoControlBus);
  // The source number goes into the path unchanged here, whereas image-control subtracts one.
  EXPECT_EQ(getall[0].path, "/com/vorn/VideoControl/1");
  EXPECT_EQ(getall[0].arg0(), kLegacy);
}

// Object paths per source.  Sources that give no valid object path are never
// sent: every attempt fails at once (10 attempts, 10 sleeps, no traffic).
struct PathCase {
  gint32 source;
  const char *path;  // nullptr: no valid path, no call
};

// A free function cannot reach the fixture's calls() and forget() by itself, so each test passes
// them in as lambdas.
void check_paths(const std::vector<PathCase> &cases,
                 const std::function<std::vector<Call>()> &getall,
                 const std::function<void()> &forget) {
  for (const PathCase &c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source));
    forget();
    // Sleeps add up over the whole process, so they are cleared for each case along with the
    // recorded calls.
    lumotest::reset_sleeps();
    Snapshot snap(c.source);
    // The result is checked for invalid paths only. A source such as G_MAXINT32 gives a valid path
    // to an object the two-source profile does not have, and there the path sent is what matters.
    gboolean ok = lumo_get_properties(&snap.p);
    std::vector<Call> sent = getall();
    if (c.path == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(sent.empty());
      // Ten elements of 20000 each. The tenth attempt is followed by a sleep too, although no
      // further attempt comes after it.
      EXPECT_EQ(lumotest::sleeps(), std::vector<unsigned>(10, 20000));
      // The map is stored before the first read, so it stays in the snapshot even when every read
      // fails.
      EXPECT_NE(snap.p.timg_mapping, nullptr);
      EXPECT_EQ(snap.p.legacy_props, nullptr);
    } else {
      // Without this the loop below would pass with nothing checked. A failing read is repeated,
      // so there may be several calls, and all must carry the same path.
      ASSERT_FALSE(sent.empty());
      for (const Call &call : sent)
        EXPECT_EQ(call.path, c.path);
    }
  }
}

TEST_F(ImageControlTest, ObjectPathPerSource) {
  // The channel is the source minus one: 1 gives 0 and 2147483647 gives 2147483646. Source 0 gives
  // -1, and a minus sign is not allowed in a D-Bus object path.
  check_paths({{1, "/com/vorn/ImageControl/0/0"},
               {2, "/com/vorn/ImageControl/1/0"},
               {G_MAXINT32, "/com/vorn/ImageControl/2147483646/0"},
               {0, nullptr},
               {-5, nullptr},
               {G_MININT32, nullptr}},
              [this] { return calls("GetAll"); }, [this] { forget(); });
}

TEST_F(VideoControlTest, ObjectPathPerSource) {
  // With no subtraction, source 0 still makes a valid path and -1 is the first that does not.
  check_paths({{1, "/com/vorn/VideoControl/1"},
               {2, "/com/vorn/VideoControl/2"},
               {0, "/com/vorn/VideoControl/0"},
               {-1, nullptr},
               {G_MININT32, nullptr}},
              [this] { return calls("GetAll"); }, [this] { forget(); });
}

TEST_F(ImageControlTest, InvalidPathIsRefusedWithoutMessageOrTraffic) {
  lumotest::LogCapture log;
  // The first path has a minus sign in an element and the second does not start with a slash. Both
  // must be caught before they reach GDBus, which would log a critical message about them.
  EXPECT_EQ(dbus_get_properties(vorn::kImageControlBus, "/com/vorn/ImageControl/-1/0", kLegacy),
            nullptr);
  EXPECT_EQ(dbus_get_property(vorn::kImageControlBus, "not a path", kLegacy, "Brightness"),
            nullptr);
  EXPECT_TRUE(log.none());
  // No discovery either: these functions use the bus name they are given without first asking
  // whether it exists.
  EXPECT_TRUE(calls().empty());
}

// ------------------------------------------------------------ retries

struct RetryCase {
  // One row per fault pattern: the commands to arm, then the result, the calls and sleeps
  // expected, and which dictionaries remain.
  const char *name;
  std::vector<std::string> commands;
  gboolean result;
  size_t legacy_calls, stream_calls, sleeps;
  bool legacy_held, stream_held;
};

TEST_F(ImageControlTest, RetryPolicyPerCategory) {
  // Each category has ten attempts of its own, and each failed attempt costs one sleep. Nine
  // failures in both give 9 + 1 calls per category and 9 + 9 = 18 sleeps. If legacy uses up its
  // ten, stream is not tried at all; if stream does, the fill returns FALSE but keeps the legacy
  // dictionary.
  const RetryCase cases[] = {
      // name, simulator commands, result of lumo_get_properties,
      // GetAll calls legacy | stream, retry sleeps, dictionary held legacy | stream
      {"legacy fails twice", {"fail GetAll 2 com.vorn.Configuration.Legacy -"}, TRUE, 3, 1, 2, true, true},
      {"legacy always fails", {"fail GetAll 10 com.vorn.Configuration.Legacy -"}, FALSE, 10, 0, 10, false, false},
      {"stream always fails", {"fail GetAll 10 com.vorn.ImageControlStream -"}, FALSE, 1, 10, 10, true, false},
      {"both fail nine times",
       {"fail GetAll 9 com.vorn.Configuration.Legacy -", "fail GetAll 9 com.vorn.ImageControlStream -"},
       TRUE, 10, 10, 18, true, true},
      {"wrong reply signature once", {"badsig GetAll 1"}, TRUE, 2, 1, 1, true, true},
  };
  // The cases share one simulator. Their fault counts are no higher than the attempts made, so
  // each case uses up what it armed and the next starts without leftovers.
  for (const RetryCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Arming comes before forget(), so the recording starts with the faults already in place.
    for (const std::string &cmd : c.commands)
      ASSERT_EQ(sim()->command(cmd), "OK");
    forget();
    lumotest::reset_sleeps();
    Snapshot snap;
    EXPECT_EQ(lumo_get_properties(&snap.p), c.result);
    std::vector<Call> getall = calls("GetAll");
    EXPECT_EQ(with_arg0(getall, kLegacy).size(), c.legacy_calls);
    EXPECT_EQ(with_arg0(getall, kStream).size(), c.stream_calls);
    EXPECT_EQ(lumotest::sleeps(), std::vector<unsigned>(c.sleeps, 20000));
    EXPECT_NE(snap.p.timg_mapping, nullptr);
    // The dictionaries are checked apart from the result, because FALSE does not mean that the
    // snapshot is empty.
    EXPECT_EQ(snap.p.legacy_props != nullptr, c.legacy_held);
    EXPECT_EQ(snap.p.stream_props != nullptr, c.stream_held);
    // A partly filled snapshot still serves its legacy keys.
    if (c.legacy_held) {
      GVariant *value = nullptr;
      EXPECT_TRUE(lumo_lookup_value(&snap.p, LUMO_KEY_BRIGHTNESS, &value));
      // Releases the reference from the lookup and copes with NULL, in case the expectation above
      // failed.
      g_clear_pointer(&value, g_variant_unref);
    }
  }
}

TEST_F(VideoControlTest, LegacyFailingTwiceThenSucceeding) {
  // This fault names no interface, which is enough here because the fill reads one category: two
  // failures and one success make 3 calls and 2 sleeps.
  ASSERT_EQ(sim()->command("fail GetAll 2 - -"), "OK");
  forget();
  lumotest::reset_sleeps();
  Snapshot snap;
  EXPECT_TRUE(lumo_get_properties(&snap.p));
  EXPECT_EQ(calls("GetAll").size(), 3u);
  EXPECT_EQ(lumotest::sleeps(), (std::vector<unsigned>{20000, 20000}));
}

// ------------------------------------------------------------ lookups

// key -> expected printed value (nullptr: 0 and NULL stored), or untouched
// when the key has no map entry.
struct LookupCase {
  // Tells two kinds of miss apart: a mapped key whose property is not held stores NULL, while a
  // key without a map entry leaves the output alone.
  gint32 key;
  const char *value;      // printed value, or nullptr for a NULL result
  bool untouched;         // no map entry: out keeps what it held
  // Comes from the map and not from the daemon, so a mapped key has a name even when supported is
  // FALSE.
  const char *name;       // lumo_get_property_name
  gboolean supported;
};

void check_lookups(LumoProperties *props, const std::vector<LookupCase> &cases) {
  // An address that is no variant: it may be compared but must not be printed or released.
  GVariant *sentinel = reinterpret_cast<GVariant *>(0x1);
  for (const LookupCase &c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    // Set again for each key, so a value from the previous lookup cannot pass for an untouched
    // output.
    GVariant *out = sentinel;
    gboolean found = lumo_lookup_value(props, c.key, &out);
    // This branch does not release out, which should still hold the sentinel.
    if (c.untouched) {
      EXPECT_FALSE(found);
      EXPECT_EQ(out, sentinel);
    } else {
      EXPECT_EQ(found, c.value != nullptr);
      // printed() turns NULL into the text NULL, so one comparison covers hits and misses. Strings
      // keep their quotes, hence 'on' in the tables.
      EXPECT_EQ(snaptest::printed(out), c.value ? c.value : "NULL");
      // The lookup gave out a reference of its own; the snapshot keeps the dictionary.
      g_clear_pointer(&out, g_variant_unref);
    }
    // EXPECT_STREQ takes two NULL pointers as equal, which is what keys without a map entry rely
    // on.
    EXPECT_STREQ(lumo_get_property_name(props, c.key), c.name);
    EXPECT_EQ(lumo_property_supported(props, c.key), c.supported);
  }
}

TEST_F(ImageControlTest, LookupsByKey) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  forget();
  lumotest::LogCapture log;
  check_lookups(&snap.p, {
                             {1, "50", false, "Brightness", TRUE},
                             {22, "'on'", false, "WDR", TRUE},
                             {13, "8000", false, "ManualShutter", TRUE},
                             // mapped, but not reported by the daemon
                             {5, nullptr, false, "ExposurePriority", FALSE},
                             {6, nullptr, false, "ExposureWindow", FALSE},
                             // no map entry
                             {0, nullptr, true, nullptr, FALSE},
                             {16, nullptr, true, nullptr, FALSE},
                             {39, nullptr, true, nullptr, FALSE},
                             {lumo::settings::kNoKey, nullptr, true, nullptr, FALSE},
                             {-1, nullptr, true, nullptr, FALSE},
                         });
  EXPECT_TRUE(log.none());
  EXPECT_TRUE(calls().empty());  // lookups never go to the bus
}

TEST_F(VideoControlTest, LookupsByKey) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  lumotest::LogCapture log;
  // Key 13 leads to ExposureValue on this daemon, hence 200. Key 40 has a row but is not in the
  // profile, so it has a name and no value.
  check_lookups(&snap.p, {
                             {1, "40", false, "Brightness", TRUE},
                             {13, "200", false, "ExposureValue", TRUE},
                             {40, nullptr, false, "NoiseReductionTuning", FALSE},
                             // the daemon has ExposurePriority, the map no row for it
                             {5, nullptr, true, nullptr, FALSE},
                             {7, nullptr, true, nullptr, FALSE},
                             {31, nullptr, true, nullptr, FALSE},
                         });
  // The missing stream dictionary causes no message here, because the keys with a map entry are
  // all of the legacy category.
  EXPECT_TRUE(log.none());
}

// Entries of the stream category and of an unknown category, added to the
// process's map: none of the tables has them.

TEST_F(ImageControlTest, StreamAndUnknownCategoryEntries) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  snaptest::add_test_entries(snap.p.timg_mapping);
  {
    lumotest::LogCapture log;
    check_lookups(&snap.p, {
                               {16, "3", false, "StreamLevel", TRUE},
                               // category 7 selects no dictionary: NULL stored
                               {18, nullptr, false, "StreamMode", FALSE},
                           });
    EXPECT_TRUE(log.none());
  }
  // A later fill keeps the published map as it is.
  Snapshot again;
  ASSERT_TRUE(lumo_get_properties(&again.p));
  EXPECT_EQ(g_hash_table_size(again.p.timg_mapping), lumo::settings::property_count(true) + 2);

  // Without the stream dictionary: a lookup finds nothing quietly, the
  // support test reports the missing dictionary.
  g_clear_pointer(&snap.p.stream_props, g_variant_unref);
  GVariant *out = reinterpret_cast<GVariant *>(0x1);
  lumotest::LogCapture log;
  EXPECT_FALSE(lumo_lookup_value(&snap.p, 16, &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(log.none());
  EXPECT_FALSE(lumo_property_supported(&snap.p, 16));
  EXPECT_TRUE(log.only_critical("lumo_property_supported: assertion 'props->stream_props != NULL' failed"));
}

// ------------------------------------------------------------ dumps and release

TEST(SnapshotDump, PrintsBothDictionariesInOrder) {
  // Built by hand with no daemon or bus, so this test needs no fixture.
  LumoProperties p{};
  // A parsed dictionary keeps its entries in the order written, which makes the printed order
  // predictable.
  p.legacy_props = snaptest::parsed("{'Brightness': <50>, 'WDR': <'on'>, 'Count': <uint32 7>}");
  p.stream_props = snaptest::parsed("{'Window': <[1, 2]>, 'Empty': <@as []>}");
  std::string text = lumotest::capture_stderr([&] { lumo_print_properties(&p); });
  // Values carry a type where the text alone would not show it: uint32 7 and @as [] are annotated,
  // while 50 is a plain int32.
  EXPECT_EQ(text,
            "lumo_print_properties: Brightness -> 50\n"
            "lumo_print_properties: WDR -> 'on'\n"
            "lumo_print_properties: Count -> uint32 7\n"
            "lumo_print_properties: Window -> [1, 2]\n"
            "lumo_print_properties: Empty -> @as []\n");
  // A bare LumoProperties has no destructor to do this, unlike Snapshot.
  lumo_free_properties(&p);
}

TEST(SnapshotDump, NothingWithoutBothDictionaries) {
  LumoProperties p{};
  p.legacy_props = snaptest::parsed("{'Brightness': <50>}");
  lumotest::LogCapture log;
  // Both dictionaries are tested before the first line is written, so the legacy entries are not
  // printed on their own.
  std::string text = lumotest::capture_stderr([&] { lumo_print_properties(&p); });
  EXPECT_EQ(text, "");
  EXPECT_TRUE(log.only_critical("lumo_print_properties: assertion 'props->stream_props != NULL' failed"));
  lumo_free_properties(&p);
}

TEST_F(VideoControlTest, PrintWarnsAboutTheMissingStreamDictionary) {
  Snapshot snap;
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  // The capture starts after the fill, so the message it holds can only come from printing.
  lumotest::LogCapture log;
  EXPECT_EQ(lumotest::capture_stderr([&] { lumo_print_properties(&snap.p); }), "");
  // A successful video-control fill leaves no stream dictionary, so on that daemon printing the
  // snapshot ends in this message.
  EXPECT_TRUE(log.only_critical("lumo_print_properties: assertion 'props->stream_props != NULL' failed"));
}

TEST(SnapshotRelease, ReleasesWhatIsHeldAndClearsIt) {
  // Run under ASan, a dictionary that is not released is a leak, one
  // released twice a use after free.
  GHashTable *map = g_hash_table_new(g_direct_hash, g_direct_equal);
  LumoProperties p{};
  // Made-up address that is only compared, to show that the release leaves this field as it was.
  p.s = reinterpret_cast<struct soap *>(0x10);
  p.source = 3;
  p.timg_mapping = map;
  // One dictionary of four is set, so the release also has to cope with fields that are NULL.
  p.legacy_props = snaptest::parsed("{'Brightness': <50>}");
  lumo_free_properties(&p);
  EXPECT_EQ(p.s, reinterpret_cast<struct soap *>(0x10));
  EXPECT_EQ(p.source, 3);
  // The map is neither cleared nor released, because the snapshot does not own it. The test still
  // holds its reference and drops it at the end.
  EXPECT_EQ(p.timg_mapping, map);
  EXPECT_EQ(p.legacy_props, nullptr);

  // The same struct is filled again after its release, now with all four dictionaries, so that
  // none of them is forgotten.
  p.legacy_props = snaptest::parsed("{'a': <1>}");
  p.legacy_ranges = snaptest::parsed("{'a': <[0, 1]>}");
  p.stream_props = snaptest::parsed("{'b': <2>}");
  p.stream_ranges = snaptest::parsed("{'b': <[0, 2]>}");
  lumo_free_properties(&p);
  EXPECT_EQ(p.legacy_props, nullptr);
  EXPECT_EQ(p.legacy_ranges, nullptr);
  EXPECT_EQ(p.stream_props, nullptr);
  EXPECT_EQ(p.stream_ranges, nullptr);
  // The fields were cleared, so a second call finds nothing and does not release anything twice.
  lumo_free_properties(&p);  // nothing left to release
  g_hash_table_unref(map);
}

// ------------------------------------------------------------ preconditions

struct WarningCase {
  // The whole critical message expected, including the function name and the failed condition.
  const char *text;
  std::function<void()> call;  // checks the result itself
};

TEST_F(ImageControlTest, PreconditionWarningsAndNoTraffic) {
  // A map of our own and an empty dictionary: enough to pass the earlier
  // tests of each function.
  const VornOnvifMapEntry legacy = {"Brightness", 1, LUMO_CATEGORY_LEGACY};
  // Filed under a key other than Brightness, so that one map can lead to the check of either
  // category.
  const VornOnvifMapEntry stream = {"StreamLevel", 2, LUMO_CATEGORY_STREAM};
  // Created without destroy functions, so freeing the map does not try to free the entries, which
  // live on the stack.
  g_autoptr(GHashTable) map = g_hash_table_new(g_direct_hash, g_direct_equal);
  g_hash_table_insert(map, GINT_TO_POINTER(LUMO_KEY_BRIGHTNESS), const_cast<VornOnvifMapEntry *>(&legacy));
  g_hash_table_insert(map, GINT_TO_POINTER(LUMO_KEY_COLOR_SATURATION), const_cast<VornOnvifMapEntry *>(&stream));
  LumoProperties empty{};
  // Has a map but no dictionaries: it passes the map check and stops at the first dictionary a
  // function needs.
  LumoProperties mapped{};
  mapped.timg_mapping = map;
  // An empty array needs its type spelled out to be parsed. It serves as a valid first argument,
  // so that the later ones can be tested.
  g_autoptr(GVariant) pairs = snaptest::parsed("@a(sv) []");
  const char *bus = vorn::kImageControlBus;
  const char *obj = "/com/vorn/ImageControl/0/0";
  const char *ifc = vorn::kImageControlProperties;
  GVariant *sentinel = reinterpret_cast<GVariant *>(0x1);
  GVariant *out = sentinel;

  // Each call has valid values before the bad argument, which fixes the order of the checks as
  // well as their text. The first dbus_get_properties row passes three NULLs and must report
  // busname, the first of them.
  const WarningCase cases[] = {
      {"lumo_get_properties: assertion 'props != NULL' failed", [] { EXPECT_FALSE(lumo_get_properties(nullptr)); }},
      {"lumo_free_properties: assertion 'props != NULL' failed", [] { lumo_free_properties(nullptr); }},
      {"lumo_lookup_value: assertion 'props != NULL' failed",
       [&] { EXPECT_FALSE(lumo_lookup_value(nullptr, LUMO_KEY_BRIGHTNESS, &out)); }},
      {"lumo_lookup_value: assertion 'props->timg_mapping != NULL' failed",
       [&] { EXPECT_FALSE(lumo_lookup_value(&empty, LUMO_KEY_BRIGHTNESS, &out)); }},
      {"lumo_property_supported: assertion 'props != NULL' failed",
       [] { EXPECT_FALSE(lumo_property_supported(nullptr, LUMO_KEY_BRIGHTNESS)); }},
      {"lumo_property_supported: assertion 'props->timg_mapping != NULL' failed",
       [&] { EXPECT_FALSE(lumo_property_supported(&empty, LUMO_KEY_BRIGHTNESS)); }},
      {"lumo_property_supported: assertion 'props->legacy_props != NULL' failed",
       [&] { EXPECT_FALSE(lumo_property_supported(&mapped, LUMO_KEY_BRIGHTNESS)); }},
      {"lumo_get_property_name: assertion 'props' failed",
       [] { EXPECT_EQ(lumo_get_property_name(nullptr, LUMO_KEY_BRIGHTNESS), nullptr); }},
      {"lumo_get_property_name: assertion 'props->timg_mapping' failed",
       [&] { EXPECT_EQ(lumo_get_property_name(&empty, LUMO_KEY_BRIGHTNESS), nullptr); }},
      {"lumo_print_properties: assertion 'props != NULL' failed", [] { lumo_print_properties(nullptr); }},
      {"lumo_print_properties: assertion 'props->legacy_props != NULL' failed",
       [&] { lumo_print_properties(&mapped); }},
      {"lumo_get_ranges: assertion 'props != NULL' failed", [] { EXPECT_FALSE(lumo_get_ranges(nullptr)); }},
      {"lumo_get_range: assertion 'props != NULL' failed",
       [&] { EXPECT_FALSE(lumo_get_range(nullptr, LUMO_KEY_BRIGHTNESS, &out)); }},
      {"lumo_get_range: assertion 'props->timg_mapping != NULL' failed",
       [&] { EXPECT_FALSE(lumo_get_range(&empty, LUMO_KEY_BRIGHTNESS, &out)); }},
      {"lumo_get_range: assertion 'props->legacy_ranges != NULL' failed",
       [&] { EXPECT_FALSE(lumo_get_range(&mapped, LUMO_KEY_BRIGHTNESS, &out)); }},
      {"lumo_get_range: assertion 'props->stream_ranges != NULL' failed",
       [&] { EXPECT_FALSE(lumo_get_range(&mapped, LUMO_KEY_COLOR_SATURATION, &out)); }},
      {"lumo_print_ranges: assertion 'props != NULL' failed", [] { lumo_print_ranges(nullptr); }},
      {"lumo_print_ranges: assertion 'props->legacy_ranges != NULL' failed", [&] { lumo_print_ranges(&mapped); }},
      {"dbus_has_service: assertion 'service != NULL' failed", [] { EXPECT_FALSE(dbus_has_service(nullptr)); }},
      {"dbus_get_properties: assertion 'busname != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties(nullptr, nullptr, nullptr), nullptr); }},
      {"dbus_get_properties: assertion 'object != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties(bus, nullptr, nullptr), nullptr); }},
      {"dbus_get_properties: assertion 'param != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties(bus, obj, nullptr), nullptr); }},
      {"dbus_get_property: assertion 'busname != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_property(nullptr, obj, kLegacy, "Brightness"), nullptr); }},
      {"dbus_get_property: assertion 'object != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_property(bus, nullptr, kLegacy, "Brightness"), nullptr); }},
      {"dbus_get_property: assertion 'method != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_property(bus, obj, nullptr, "Brightness"), nullptr); }},
      {"dbus_get_property: assertion 'property != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_property(bus, obj, kLegacy, nullptr), nullptr); }},
      {"dbus_get_properties_ranges: assertion 'props != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties_ranges(nullptr, bus, obj, ifc, kLegacy, 0), nullptr); }},
      {"dbus_get_properties_ranges: assertion 'props->timg_mapping != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties_ranges(&empty, bus, obj, ifc, kLegacy, 0), nullptr); }},
      {"dbus_get_properties_ranges: assertion 'busname != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties_ranges(&mapped, nullptr, obj, ifc, kLegacy, 0), nullptr); }},
      {"dbus_get_properties_ranges: assertion 'object != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties_ranges(&mapped, bus, nullptr, ifc, kLegacy, 0), nullptr); }},
      {"dbus_get_properties_ranges: assertion 'intf_name != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties_ranges(&mapped, bus, obj, nullptr, kLegacy, 0), nullptr); }},
      {"dbus_get_properties_ranges: assertion 'param != NULL' failed",
       [&] { EXPECT_EQ(dbus_get_properties_ranges(&mapped, bus, obj, ifc, nullptr, 0), nullptr); }},
      {"dbus_set_properties: assertion 'properties != NULL' failed",
       [&] { EXPECT_FALSE(dbus_set_properties(nullptr, bus, obj, ifc, kLegacy)); }},
      {"dbus_set_properties: assertion 'busname != NULL' failed",
       [&] { EXPECT_FALSE(dbus_set_properties(pairs, nullptr, obj, ifc, kLegacy)); }},
      {"dbus_set_properties: assertion 'object != NULL' failed",
       [&] { EXPECT_FALSE(dbus_set_properties(pairs, bus, nullptr, ifc, kLegacy)); }},
      {"dbus_set_properties: assertion 'intf_name != NULL' failed",
       [&] { EXPECT_FALSE(dbus_set_properties(pairs, bus, obj, nullptr, kLegacy)); }},
      {"dbus_set_properties: assertion 'method != NULL' failed",
       [&] { EXPECT_FALSE(dbus_set_properties(pairs, bus, obj, ifc, nullptr)); }},
      // A floating value handed over with a bad argument is still released.
      {"dbus_set_properties: assertion 'method != NULL' failed",
       [&] { EXPECT_FALSE(dbus_set_properties(g_variant_new_parsed("@a(sv) []"), bus, obj, ifc, nullptr)); }},
  };
  for (const WarningCase &c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture per row, so a message from an earlier row cannot stand in for one that is
    // missing.
    lumotest::LogCapture log;
    c.call();
    EXPECT_TRUE(log.only_critical(c.text));
  }
  EXPECT_EQ(out, sentinel);  // no failed check writes out
  // Includes the discovery calls: arguments are checked before anything is asked of the bus, even
  // in functions that start by looking for a daemon.
  EXPECT_TRUE(calls().empty());
}

// With the image-control daemon present, a fill with a snapshot whose map
// disappeared (the library was finalised) reports the missing map.
TEST_F(ImageControlTest, FillWithoutMapWarns) {
  // Removes the map before the first fill, so the daemon is found but there is no map to give to
  // the snapshot.
  vorn_onvif_finialize_map();
  Snapshot snap;
  {
    lumotest::LogCapture log;
    EXPECT_FALSE(lumo_get_properties(&snap.p));
    EXPECT_TRUE(log.only_critical("lumo_get_properties: assertion 'props->timg_mapping != NULL' failed"));
  }
  // The map is checked before the first read and a missing one is not retried, so nothing was sent
  // to the daemon's properties.
  EXPECT_TRUE(calls("GetAll").empty());
  vorn_onvif_init_map();
  // The failure is not remembered: once a map exists again, the same snapshot can be filled.
  EXPECT_TRUE(lumo_get_properties(&snap.p));
}

}  // namespace
