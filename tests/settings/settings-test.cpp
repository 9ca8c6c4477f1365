// The settings reader: which records exist for which keys, what each field
// holds, wrong-typed values, the focus gates, the pointer tests, and the
// same code over both daemons' maps, end to end against the simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"
#include "tree.h"
#include "tresk-standin.h"

namespace {

using lumotest::describe;

// A daemon value for one setting key: a word or an int32.
struct V {
  // Setting key, which the Snapshot constructor turns into the property name "k<key>". It matches
  // the rows of full_map() and not the names in a daemon's real map.
  gint32 key;
  // Decides the type: when this is non-null the value is stored as a string and number is ignored,
  // otherwise number is stored as an int32.
  const char *word;
  gint32 number;
};
// W and N build the two value types. Wrong-typed cases come from swapping them, so W(1, "50")
// offers a string for brightness where N(1, 50) would offer a number.
V W(gint32 key, const char *word) { return {key, word, 0}; }
V N(gint32 key, gint32 number) { return {key, nullptr, number}; }

// A map with a row for every key 0..LUMO_KEY_LAST (property "k<key>",
// legacy), so that the keys that neither daemon's map has a row for can be
// read too.
GHashTable *full_map() {
  static VornOnvifMapEntry rows[LUMO_KEY_LAST + 1];
  static char names[LUMO_KEY_LAST + 1][8];
  static GHashTable *map = [] {
    GHashTable *m = g_hash_table_new(g_direct_hash, g_direct_equal);
    for (gint32 key = 0; key <= LUMO_KEY_LAST; key++) {
      g_snprintf(names[key], sizeof names[key], "k%d", key);
      rows[key] = {names[key], key, LUMO_CATEGORY_LEGACY};
      g_hash_table_insert(m, GINT_TO_POINTER(key), &rows[key]);
    }
    return m;
  }();
  return map;
}

// A snapshot whose legacy dictionary holds `values` under the property names
// of `map` ("k<key>" for the full map, or the names given), with a checking
// arena of its own.
class Snapshot {
 public:
  // The default map resolves all keys from 0 to 40, so a missing field in the result comes from
  // the reader and not from an unmapped name. Source matters only to tests that look at which
  // source the focus service was asked for.
  Snapshot(const std::vector<V> &values, GHashTable *map = full_map(), gint32 source = 1) {
    s_ = tresk_soap_new();
    tresk_soap_set_checking(s_, TRUE);
    props_.s = s_;
    props_.source = source;
    props_.timg_mapping = map;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const V &v : values) {
      g_autofree char *name = g_strdup_printf("k%d", v.key);
      g_variant_builder_add(&b, "{sv}", name,
                            v.word ? g_variant_new_string(v.word) : g_variant_new_int32(v.number));
    }
    // The builder returns a floating reference. Sinking it makes the snapshot the owner, and
    // lumo_free_properties later gives that reference up.
    props_.legacy_props = g_variant_ref_sink(g_variant_builder_end(&b));
  }
  // With daemon property names instead of keys.
  Snapshot(GHashTable *map, const char *dict_text) {
    // This arena is left without checking; the constructor is for tests of name mapping, where the
    // dictionary is written in GVariant text form.
    s_ = tresk_soap_new();
    props_.s = s_;
    props_.source = 1;
    props_.timg_mapping = map;
    g_autoptr(GError) error = nullptr;
    // The parser returns a full reference, not a floating one, so there is nothing to sink. On a
    // syntax error it returns NULL, and the expectation below reports the text but lets the test
    // go on.
    props_.legacy_props = g_variant_parse(G_VARIANT_TYPE("a{sv}"), dict_text, nullptr, nullptr, &error);
    EXPECT_EQ(error, nullptr) << dict_text;
  }
  // After read() this is the second lumo_free_properties on the same record, so that function has
  // to leave the record in a state it can be called on again. The arena goes last, as props_.s
  // still points to it until then.
  ~Snapshot() {
    lumo_free_properties(&props_);
    tresk_soap_free(s_);
  }
  // A copy would release the same dictionary and arena a second time.
  Snapshot(const Snapshot &) = delete;
  Snapshot &operator=(const Snapshot &) = delete;

  LumoProperties *props() { return &props_; }
  struct soap *soap() { return s_; }

  // lumo_get_settings into a cleared record, the dictionaries released right
  // after, and the text of the tree.
  std::string read() {
    // The cleared record means that a pointer found set afterwards was set by the reader. The
    // order below matters: the dictionaries are released before the tree is described, so a result
    // that still pointed into them would be read after their release. The arena s_ stays alive,
    // since it holds the records being described.
    struct tt__ImagingSettings20 settings = {};
    EXPECT_TRUE(lumo_get_settings(&props_, &settings));
    lumo_free_properties(&props_);
    return describe(s_, &settings);
  }

 private:
  TreskSoap *s_ = nullptr;
  LumoProperties props_ = {};
};

class Reader : public ::testing::Test {
 protected:
  void SetUp() override { tresk_focus_reset(); }
};

struct Case {
  const char *what;
  std::vector<V> values;
  // Text of the whole tree as describe() gives it. Comparing all of it also catches records that
  // should not have been made; an empty string means that no field was set.
  const char *want;
};


// Each group pairs normal values with wrong-typed or missing ones. Some keys create a record and
// others only refine it: min iris (11) alone gives nothing, but beside key 7 it gives
// Exposure(MinIris=5), even when key 7 holds a word. Plain numbers become floats unscaled, so
// 16777217, which a float cannot hold, reads as 16777216. Extension levels for tone, defogging and
// noise are divided by 100, so 60 gives 0.6, while the stabilization level 10 stays 10. The IR cut
// filter counts the other way from the switches: "True" gives 0, "no" gives 1 and "AUTO" gives 2.
const Case kCases[] = {
    {"nothing", {}, ""},
    {"backlight on", {W(0, "On")}, "BacklightCompensation(Mode=1)"},
    {"backlight other word", {W(0, "no")}, "BacklightCompensation(Mode=0)"},
    {"backlight not a word", {N(0, 1)}, ""},
    {"float cells unscaled", {N(1, 50), N(2, -3), N(3, 16777217), N(20, 0)},
     "Brightness=50 ColorSaturation=-3 Contrast=16777216 Sharpness=0"},
    {"brightness not a number", {W(1, "50")}, ""},
    {"iris and window keys alone make no exposure",
     {N(11, 1), N(12, 2), N(33, 1), N(34, 2), N(35, 3), N(36, 4), W(37, "include")}, ""},
    {"priority alone", {W(5, "100")}, "Exposure(Mode=0 Priority=1)"},
    {"priority low noise", {W(5, "50")}, "Exposure(Mode=0 Priority=0)"},
    {"window with two edges", {W(4, "hold"), W(37, "Include"), N(33, -5), N(36, 7)},
     "Exposure(Mode=1 Window(bottom=7 left=-5))"},
    {"window with four edges", {W(4, "auto"), W(37, "INCLUDE"), N(33, 1), N(34, 2), N(35, 3), N(36, 4)},
     "Exposure(Mode=0 Window(bottom=4 top=3 right=2 left=1))"},
    {"window excluded", {W(4, "auto"), W(37, "exclude"), N(33, 1), N(34, 2), N(35, 3), N(36, 4)},
     "Exposure(Mode=0)"},
    {"window type not a word", {W(4, "auto"), N(37, 1), N(33, 1)}, "Exposure(Mode=0)"},
    {"window edges not numbers", {W(4, "auto"), W(37, "include"), W(33, "1")}, "Exposure(Mode=0 Window())"},
    {"exposure mode not a word still makes the record", {N(4, 1)}, "Exposure(Mode=0)"},
    {"priority not a word", {N(5, 1)}, "Exposure(Mode=0)"},
    {"exposure numbers in their fields",
     {N(7, 1), N(8, 2), N(9, 3), N(10, 4), N(11, 5), N(12, 6), N(13, 7), N(15, 8), N(17, 9)},
     "Exposure(Mode=0 MinExposureTime=1 MaxExposureTime=2 MinGain=3 MaxGain=4 MinIris=5 MaxIris=6 "
     "ExposureTime=7 Gain=8 Iris=9)"},
    {"gain alone", {N(15, 8)}, "Exposure(Mode=0 Gain=8)"},
    {"iris alone", {N(17, 9)}, "Exposure(Mode=0 Iris=9)"},
    {"wrong-typed presence key with min iris", {W(7, "x"), N(11, 5)}, "Exposure(Mode=0 MinIris=5)"},
    {"ir cut auto", {W(19, "AUTO")}, "IrCutFilter=2"},
    {"ir cut on", {W(19, "True")}, "IrCutFilter=0"},
    {"ir cut off", {W(19, "no")}, "IrCutFilter=1"},
    {"ir cut not a word", {N(19, 2)}, ""},
    {"wide dynamic range on", {W(22, "on")}, "WideDynamicRange(Mode=1)"},
    {"wide dynamic range off", {W(22, "off")}, "WideDynamicRange(Mode=0)"},
    {"wide dynamic range not a word", {N(22, 1)}, ""},
    {"white balance manual", {W(21, "manual")}, "WhiteBalance(Mode=1)"},
    {"white balance auto", {W(21, "Auto")}, "WhiteBalance(Mode=0)"},
    {"white balance not a word", {N(21, 0)}, ""},
    {"stabilization with level", {W(23, "on"), N(24, 10)}, "Extension(ImageStabilization(Mode=1 Level=10))"},
    {"stabilization level not a number", {W(23, "off"), W(24, "10")}, "Extension(ImageStabilization(Mode=0))"},
    {"stabilization not a word", {N(23, 1), N(24, 10)}, ""},
    {"tone compensation 0", {N(31, 0)}, "Extension(Extension(Extension(ToneCompensation(Mode=OFF Level=0))))"},
    {"tone compensation 60", {N(31, 60)}, "Extension(Extension(Extension(ToneCompensation(Mode=ON Level=0.6))))"},
    {"tone compensation not a number", {W(31, "on")}, ""},
    {"defogging auto", {W(25, "Auto"), N(26, 100)}, "Extension(Extension(Extension(Defogging(Mode=AUTO Level=1))))"},
    {"defogging unknown word", {W(25, "fog")}, "Extension(Extension(Extension(Defogging())))"},
    {"defogging level not a number", {W(25, "OFF"), W(26, "5")}, "Extension(Extension(Extension(Defogging(Mode=OFF))))"},
    {"defogging not a word", {N(25, 1), N(26, 5)}, ""},
    {"noise reduction off", {N(40, 30), W(39, "OFF")}, "Extension(Extension(Extension(NoiseReduction(Level=0))))"},
    {"noise reduction on", {N(40, 30), W(39, "on")}, "Extension(Extension(Extension(NoiseReduction(Level=0.3))))"},
    {"noise reduction without switch", {N(40, 30)}, "Extension(Extension(Extension(NoiseReduction(Level=0.3))))"},
    {"noise reduction switch not a word", {N(40, 30), N(39, 0)}, "Extension(Extension(Extension(NoiseReduction(Level=0.3))))"},
    {"noise reduction level not a number", {W(40, "30"), W(39, "off")}, ""},
    {"refining keys alone", {N(24, 1), N(26, 2), W(39, "off")}, ""},
    {"stabilization and tone compensation share the extension", {W(23, "on"), N(31, 5)},
     "Extension(ImageStabilization(Mode=1) Extension(Extension(ToneCompensation(Mode=ON Level=0.05))))"},
    {"whole chain", {W(23, "off"), N(31, 0), W(25, "on"), N(26, 50), N(40, 100)},
     "Extension(ImageStabilization(Mode=0) Extension(Extension(ToneCompensation(Mode=OFF Level=0) "
     "Defogging(Mode=ON Level=0.5) NoiseReduction(Level=1))))"},
    {"keys that are not read, focus keys without focus",
     {N(6, 1), N(14, 1), N(16, 1), N(18, 1), W(32, "on"), W(38, "vivid"), N(27, 1), N(28, 1), N(29, 1), N(30, 1)},
     ""},
};

// Every row gets its own snapshot, so no value carries over to the next. The log must stay empty
// as well: a missing or wrong-typed key is ordinary input for the reader, to be skipped without a
// warning.
TEST_F(Reader, RecordsAndFieldsFollowTheKeysPresent) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Snapshot snap(c.values);
    lumotest::LogCapture log;
    EXPECT_EQ(snap.read(), c.want);
    // The first warning is shown on failure; the test for an empty list keeps the message from
    // indexing a vector without elements.
    EXPECT_TRUE(log.none()) << (log.warnings().empty() ? "" : log.warnings()[0]);
  }
}

// Poison from the checking arena must not reach the result: every record the
// reader takes from tresk_malloc has each field written.  And nothing of the
// result may point into the snapshot, which read() has released.
TEST_F(Reader, NoFieldRestsOnUndefinedArenaContents) {
  // Between them these keys bring out all the records except Focus, including the nested
  // extensions. The window has only its left edge, so the other three edges must be explicitly
  // cleared by the reader and not left as the arena delivered them.
  Snapshot snap({W(0, "on"), N(1, 1), W(4, "hold"), W(5, "0"), W(37, "include"), N(33, 1), W(19, "auto"),
                 W(22, "on"), W(21, "auto"), W(23, "on"), N(24, 3), N(31, 40), W(25, "auto"), N(26, 20),
                 N(40, 50), W(39, "on")});
  // Without checking the arena might happen to hand out zeroed memory, and the comparison below
  // would then pass while proving nothing.
  ASSERT_TRUE(tresk_soap_get_checking(snap.soap()));
  EXPECT_EQ(snap.read(),
            "BacklightCompensation(Mode=1) Brightness=1 Exposure(Mode=1 Priority=0 Window(left=1)) "
            "IrCutFilter=2 WideDynamicRange(Mode=1) WhiteBalance(Mode=0) "
            "Extension(ImageStabilization(Mode=1 Level=3) Extension(Extension(ToneCompensation(Mode=ON Level=0.4) "
            "Defogging(Mode=AUTO Level=0.2) NoiseReduction(Level=0.5))))");
}

// The first gate asks whether focus is automatic, and the motorized question is asked only if that
// says no. With either answer yes the mode is fetched, and if no mode is available there is still
// no record. Mode 1 gives AutoFocusMode=0; the other values tried, 0, 2 and -1, give 1. The call
// counts fix this order: {TRUE, FALSE} must show no motorized call, {FALSE, FALSE} no fetch of the
// mode.
TEST_F(Reader, FocusComesFromTheFocusServiceThroughItsTwoGates) {
  const struct {
    gboolean focus_auto, motorized, has_mode;
    gint32 mode;
    const char *want;
    guint motorized_calls, get_calls;
  } cases[] = {
      {FALSE, FALSE, TRUE, 1, "", 1, 0},
      {TRUE, FALSE, TRUE, 1, "Focus(AutoFocusMode=0 DefaultSpeed=3 NearLimit=1 FarLimit=2)", 0, 1},
      {TRUE, TRUE, TRUE, 0, "Focus(AutoFocusMode=1 DefaultSpeed=3 NearLimit=1 FarLimit=2)", 0, 1},
      {FALSE, TRUE, TRUE, 1, "Focus(AutoFocusMode=0 DefaultSpeed=3 NearLimit=1 FarLimit=2)", 1, 1},
      {FALSE, TRUE, TRUE, 2, "Focus(AutoFocusMode=1 DefaultSpeed=3 NearLimit=1 FarLimit=2)", 1, 1},
      {FALSE, TRUE, TRUE, -1, "Focus(AutoFocusMode=1 DefaultSpeed=3 NearLimit=1 FarLimit=2)", 1, 1},
      {FALSE, TRUE, FALSE, 1, "", 1, 1},
      {TRUE, TRUE, FALSE, 1, "", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.focus_auto << c.motorized << c.has_mode << " mode " << c.mode);
    // Clears the counts of the previous row, since the checks below expect exact numbers of calls.
    tresk_focus_reset();
    tresk_focus_set(c.focus_auto, c.motorized, c.has_mode, c.mode);
    // Keys 30, 28 and 29 fill DefaultSpeed, NearLimit and FarLimit, yet the first row shows that
    // they make no record by themselves. Source 3 differs from the snapshot's default of 1, so a
    // source that was not passed on would show.
    Snapshot snap({N(30, 3), N(28, 1), N(29, 2)}, full_map(), 3);
    EXPECT_EQ(snap.read(), c.want);
    EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_AUTO), 1u);
    EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_MOTORIZED), c.motorized_calls);
    EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_GET_AUTO), c.get_calls);
    EXPECT_EQ(tresk_focus_last_source(TRESK_FOCUS_AUTO), 3);
    // A function that was not called in this row reports source 0, the state after the reset.
    EXPECT_EQ(tresk_focus_last_source(TRESK_FOCUS_GET_AUTO), c.get_calls > 0 ? 3 : 0);
  }
}

// Brightness, IR cut and tone compensation are present with the wrong type, and contrast is
// absent. Both situations must leave the caller's pointer itself untouched, so the checks compare
// addresses and not only values.
TEST_F(Reader, FieldsOfAbsentOrWrongTypedKeysKeepTheCallersValues) {
  Snapshot snap({W(1, "50"), N(19, 2), W(31, "on")});
  float mine = 7.0f;
  gint32 ir = 1;
  struct tt__ImagingSettings20 settings = {};
  settings.Brightness = &mine;
  settings.Contrast = &mine;
  settings.IrCutFilter = &ir;
  // Unusable values are not an error: the call still succeeds.
  EXPECT_TRUE(lumo_get_settings(snap.props(), &settings));
  EXPECT_EQ(settings.Brightness, &mine);
  EXPECT_EQ(settings.Contrast, &mine);
  EXPECT_EQ(settings.IrCutFilter, &ir);
  EXPECT_EQ(settings.Extension, nullptr);
  // A record must be allocated only once its value has proved usable, so nothing may have been
  // taken from the arena here.
  EXPECT_EQ(tresk_soap_allocation_count(snap.soap()), 0u);
}

// The third row breaks two conditions at once and expects the message about props->s, which shows
// that it is tested before settings.
TEST_F(Reader, PointerTestsComeFirstAndInOrder) {
  Snapshot snap({N(1, 50)});
  // A shallow copy that shares the dictionary with snap. It must not be given to
  // lumo_free_properties, because snap releases that dictionary itself.
  LumoProperties no_s = *snap.props();
  no_s.s = nullptr;
  struct tt__ImagingSettings20 settings = {};
  // Focus is opened on purpose: if a refused call went on past its pointer tests, it would reach
  // the focus service and be counted at the end.
  tresk_focus_set(TRUE, TRUE, TRUE, 1);
  const struct {
    LumoProperties *props;
    struct tt__ImagingSettings20 *settings;
    const char *text;
  } cases[] = {
      {nullptr, nullptr, "lumo_get_settings: assertion 'props != NULL' failed"},
      {&no_s, &settings, "lumo_get_settings: assertion 'props->s != NULL' failed"},
      {&no_s, nullptr, "lumo_get_settings: assertion 'props->s != NULL' failed"},
      {snap.props(), nullptr, "lumo_get_settings: assertion 'settings != NULL' failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    lumotest::LogCapture log;
    EXPECT_FALSE(lumo_get_settings(c.props, c.settings));
    EXPECT_TRUE(log.only_critical(c.text));
  }
  // Checked after all four refusals: the settings record is still empty, nothing was allocated and
  // the focus service was not asked.
  EXPECT_EQ(describe(snap.soap(), &settings), "");
  EXPECT_EQ(tresk_soap_allocation_count(snap.soap()), 0u);
  EXPECT_EQ(tresk_focus_calls(TRESK_FOCUS_AUTO), 0u);
}

// Without a map every lookup is refused by the snapshot's own checks; only
// the focus record, which needs no lookup to exist, can be made.
TEST_F(Reader, WithoutAMapOnlyFocusIsMade) {
  // The first gate is open, so the record is made without a lookup. Its DefaultSpeed does need
  // one, which is why key 30 is in the snapshot but missing from the expected text.
  tresk_focus_set(TRUE, FALSE, TRUE, 1);
  Snapshot snap({N(1, 50), N(30, 4)}, nullptr);
  struct tt__ImagingSettings20 settings = {};
  lumotest::LogCapture log;
  EXPECT_TRUE(lumo_get_settings(snap.props(), &settings));
  EXPECT_EQ(describe(snap.soap(), &settings), "Focus(AutoFocusMode=0)");
  // The loop below would pass on an empty list, so at least one refused lookup has to be seen
  // first.
  ASSERT_FALSE(log.warnings().empty());
  for (const std::string &w : log.warnings())
    EXPECT_TRUE(w == "lumo_lookup_value: assertion 'props->timg_mapping != NULL' failed" ||
                w == "lumo_property_supported: assertion 'props->timg_mapping != NULL' failed")
        << w;
}

// ---------------------------------------------------------------- real maps

// The same snapshot read through each daemon's map gives different records:
// the image-control map reads key 13 from "ManualShutter" and has no noise
// reduction; the video-control map reads key 13 from "ExposureValue", has no
// exposure priority or tone compensation, and has noise reduction.
constexpr const char kBothDaemonsDict[] =
    "{'ManualShutter': <8000>, 'ExposureValue': <9>, 'ExposurePriority': <'100'>,"
    " 'LocalContrast': <20>, 'NoiseReduction': <'off'>, 'NoiseReductionTuning': <30>}";

// Uses the fixture's default mode, in which the map handed out is the image-control one.
class ImageControlMap : public lumotest::BusTest {};
class VideoControlMap : public lumotest::BusTest {
 protected:
  VideoControlMap() : BusTest(lumotest::Mode::VideoControl) {}
};

TEST_F(ImageControlMap, ReadsItsOwnPropertyNames) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  // Stops here because a snapshot with a null map would fail later with lookup assertions that
  // hide the real cause.
  ASSERT_NE(map, nullptr);
  Snapshot snap(map, kBothDaemonsDict);
  // '100' gives Priority=1 and local contrast 20 gives level 0.2. The dictionary also holds
  // ExposureValue and both noise reduction entries; their absence from the result shows that the
  // map decides what is read, not the dictionary.
  EXPECT_EQ(snap.read(),
            "Exposure(Mode=0 Priority=1 ExposureTime=8000) "
            "Extension(Extension(Extension(ToneCompensation(Mode=ON Level=0.2))))");
}

TEST_F(VideoControlMap, ReadsItsOwnPropertyNames) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  Snapshot snap(map, kBothDaemonsDict);
  // The word 'off' forces the noise level to 0 although the tuning value is 30. The exposure time
  // is 9 from ExposureValue, not 8000 from ManualShutter.
  EXPECT_EQ(snap.read(), "Exposure(Mode=0 ExposureTime=9) Extension(Extension(Extension(NoiseReduction(Level=0))))");
}

// ---------------------------------------------------------------- end to end

constexpr const char kImageProfile[] = R"({
  "daemon": "image-control", "sources": 2,
  "legacy": {
    "Brightness": {"value": 50, "range": [0, 100]},
    "ColorLevel": {"value": 40, "range": [0, 100]},
    "Contrast": {"value": 60, "range": [0, 100]},
    "Exposure": {"value": "hold", "range": ["auto", "hold"]},
    "ExposurePriority": {"value": "0", "range": ["0", "50", "100"]},
    "MinExposureTime": {"value": 100, "range": [30, 1000000]},
    "MaxExposureTime": {"value": 33333, "range": [30, 1000000]},
    "MinGain": {"value": 0, "range": [0, 48]},
    "MaxGain": {"value": 36, "range": [0, 48]},
    "ManualShutter": {"value": 16777217, "range": [30, 20000000]},
    "DayNightEnabled": {"value": "Yes", "range": ["yes", "no", "auto"]},
    "Sharpness": {"value": 55, "range": [0, 100]},
    "WhiteBalance": {"value": "manual", "range": ["auto", "manual"]},
    "WDR": {"value": "on", "range": ["off", "on"]},
    "Stabilizer": {"value": "on", "range": ["off", "on"]},
    "StabilizerMargin": {"value": 20, "range": [0, 100]},
    "Defog": {"value": "auto", "range": ["off", "on", "auto"]},
    "DefogEffect": {"value": 30, "range": [0, 100]},
    "LocalContrast": {"value": 60, "range": [0, 100]},
    "CustomExposureWindow.C0.Left": {"value": -50, "range": [-100, 100]},
    "CustomExposureWindow.C0.Top": {"value": 50, "range": [-100, 100]},
    "CustomExposureWindow.C0.WindowType": {"value": "include", "range": ["include", "exclude"]},
    "NoiseReduction": {"value": "on"},
    "NoiseReductionTuning": {"value": 50}
  },
  "stream": {"FrameRate": {"value": 30, "range": [1, 60]}}
})";

// ExposurePriority and LocalContrast are given here although the video-control map has no row for
// them, so they must not show in the result. Defog has no DefogEffect beside it, which yields a
// Defogging record without a level.
constexpr const char kVideoProfile[] = R"({
  "daemon": "video-control", "sources": 1,
  "legacy": {
    "Brightness": {"value": 60, "range": [0, 100]},
    "Exposure": {"value": "auto", "range": ["auto", "hold"]},
    "ExposurePriority": {"value": "100"},
    "MaxGain": {"value": 24, "range": [0, 36]},
    "ExposureValue": {"value": 10000, "range": [100, 500000]},
    "DayNightEnabled": {"value": "no", "range": ["yes", "no", "auto"]},
    "WhiteBalance": {"value": "auto", "range": ["auto", "manual"]},
    "Defog": {"value": "on", "range": ["off", "on", "auto"]},
    "LocalContrast": {"value": 60},
    "NoiseReduction": {"value": "OFF", "range": ["on", "off"]},
    "NoiseReductionTuning": {"value": 50, "range": [0, 100]}
  }
})";

class ImageControlEndToEnd : public lumotest::BusTest {
 protected:
  // The path is set in the constructor because googletest runs SetUp only after it, so the options
  // are complete by then. The profile is a member so that the temporary file lasts for the whole
  // test.
  ImageControlEndToEnd() : profile_(kImageProfile) { opts_.image_profile = profile_.path(); }
  lumotest::TempFile profile_;
};

class VideoControlEndToEnd : public lumotest::BusTest {
 protected:
  // The base class must be given its mode first; the profile then goes into the video option in
  // place of the image one.
  VideoControlEndToEnd() : BusTest(lumotest::Mode::VideoControl), profile_(kVideoProfile) {
    opts_.video_profile = profile_.path();
  }
  lumotest::TempFile profile_;
};

// Runs the full path a caller takes: only the arena and the source are filled in,
// lumo_get_properties supplies the dictionaries and the map, and lumo_get_settings builds the tree
// from them. As in Snapshot::read(), the properties are released before the tree is described,
// while the arena lives until the function returns.
std::string read_source(gint32 source) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  props.source = source;
  EXPECT_TRUE(lumo_get_properties(&props));
  struct tt__ImagingSettings20 settings = {};
  EXPECT_TRUE(lumo_get_settings(&props, &settings));
  lumo_free_properties(&props);
  return describe(s, &settings);
}

TEST_F(ImageControlEndToEnd, GetPropertiesThenGetSettings) {
  // This fixture does not derive from Reader, so the focus state left by earlier tests has to be
  // cleared here.
  tresk_focus_reset();
  // Source 2 is the last of the profile's two. "Yes" matches without regard to case and gives
  // IrCutFilter=0, the shutter of 16777217 is rounded to 16777216 as a float, and the noise
  // reduction values are dropped because this map has no row for them.
  EXPECT_EQ(read_source(2),
            "Brightness=50 ColorSaturation=40 Contrast=60 "
            "Exposure(Mode=1 Priority=0 Window(top=50 left=-50) MinExposureTime=100 MaxExposureTime=33333 "
            "MinGain=0 MaxGain=36 ExposureTime=16777216) "
            "IrCutFilter=0 Sharpness=55 WideDynamicRange(Mode=1) WhiteBalance(Mode=1) "
            "Extension(ImageStabilization(Mode=1 Level=20) Extension(Extension("
            "ToneCompensation(Mode=ON Level=0.6) Defogging(Mode=AUTO Level=0.3))))");
}

TEST_F(VideoControlEndToEnd, GetPropertiesThenGetSettings) {
  tresk_focus_reset();
  // Focus is not automatic but motorized, so the second gate lets it through, and mode 1 gives
  // AutoFocusMode=0. The profile has no speed or limit values, so the record holds nothing else.
  tresk_focus_set(FALSE, TRUE, TRUE, 1);
  EXPECT_EQ(read_source(1),
            "Brightness=60 Exposure(Mode=0 MaxGain=24 ExposureTime=10000) Focus(AutoFocusMode=0) "
            "IrCutFilter=1 WhiteBalance(Mode=0) "
            "Extension(Extension(Extension(Defogging(Mode=ON) NoiseReduction(Level=0))))");
  // The source given to read_source has to reach the focus service as well as the daemon.
  EXPECT_EQ(tresk_focus_last_source(TRESK_FOCUS_GET_AUTO), 1);
}

}  // namespace
