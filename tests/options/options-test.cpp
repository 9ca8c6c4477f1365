// The option builders: float ranges from int32 lists, the allowed modes of
// every key with a candidate list (ranges built here, keys 0 and 27 have no
// daemon row), capacity and surplus matches, ranges of unexpected forms, the
// pointer tests, and end to end against the simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace {

// The text has to carry its own type, since no expected type is passed: an empty list needs a
// prefix such as "@ai []". Text that does not parse fails the test but not fatally, and the caller
// gets NULL. The caller owns the result and holds it in a g_autoptr.
GVariant *parse(const char *text) {
  g_autoptr(GError) error = nullptr;
  GVariant *v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << text;
  return v;  // a full reference already: g_variant_parse never returns a floating one
}

// A snapshot for the builders: a checking arena and a map.  The builders
// test timg_mapping only for presence; any table will do.
class Builders : public ::testing::Test {
 protected:
  // props_ only borrows the arena and the map, so both must live as long as it does. Every test
  // gets a fresh fixture, and so an arena of its own.
  Builders() : s_(tresk_soap_new()), map_(g_hash_table_new(g_direct_hash, g_direct_equal)) {
    tresk_soap_set_checking(s_, TRUE);
    props_.s = s_;
    props_.source = 1;
    props_.timg_mapping = map_;
  }
  // The tests free none of the records the builders return: these are blocks of the arena and go
  // with it here.
  ~Builders() override {
    g_hash_table_unref(map_);
    tresk_soap_free(s_);
  }

  // The entries as "word=value ..." after checking the record's arrays: two
  // blocks of the arena, names first, each with exactly `capacity` slots;
  // every name an arena copy.
  template <typename Range>
  std::string entries(const Range &r, guint before, guint32 capacity, size_t value_size) {
    // The caller takes `before` from the allocation count just ahead of the builder call, so
    // recs[before] is the first block that call made. The early return is needed because EXPECT_GE
    // does not stop the function and the next lines index two records.
    guint n = 0;
    g_autofree TreskAllocation *recs = tresk_soap_allocations(s_, &n);
    EXPECT_GE(n, before + 2);
    if (n < before + 2)
      return "<no arrays>";
    EXPECT_EQ(recs[before].block, static_cast<const void *>(r.names));
    EXPECT_EQ(recs[before].kind, TRESK_ALLOC_MALLOC);
    // The size follows the key's capacity and not the number of matches: with capacity 3, one
    // match or none still has to give three slots in both arrays.
    EXPECT_EQ(recs[before].size, capacity * sizeof(char *));
    EXPECT_EQ(recs[before + 1].block, static_cast<const void *>(r.values));
    EXPECT_EQ(recs[before + 1].kind, TRESK_ALLOC_MALLOC);
    EXPECT_EQ(recs[before + 1].size, capacity * value_size);
    EXPECT_LE(r.count, capacity);
    std::string out;
    // The second bound matters when the builder leaves a wrong count: EXPECT_LE above only records
    // the failure, and without the bound the loop would read past the arrays.
    for (guint32 i = 0; i < r.count && i < capacity; i++) {
      TreskAllocation rec;
      EXPECT_TRUE(tresk_soap_find(s_, r.names[i], &rec) && rec.kind == TRESK_ALLOC_STRDUP) << i;
      out += (i ? " " : "") + std::string(r.names[i]) + "=" + value_text(r.values[i]);
    }
    return out;
  }

  // The element type of the record's values picks the overload: plain numbers for LumoEnumRange,
  // strings for LumoEnumStringRange. The string form cannot be static, as it also looks the value
  // up in s_ to prove that it is an arena copy.
  static std::string value_text(gint32 v) { return std::to_string(v); }
  std::string value_text(const char *v) {
    TreskAllocation rec;
    EXPECT_TRUE(tresk_soap_find(s_, v, &rec) && rec.kind == TRESK_ALLOC_STRDUP) << v;
    return v;
  }

  TreskSoap *s_;
  GHashTable *map_;
  LumoProperties props_ = {};
};

// Only an int32 array with at least two elements makes a record. The first two elements become Min
// and Max in the order given, and later ones are ignored.
TEST_F(Builders, FloatRangeFromAnInt32List) {
  // A float holds 24 significant bits. 16777217 lies halfway between 16777216 and 16777218 and
  // goes to the even 16777216; 33554435 lies between 33554432 and 33554436 and goes to the nearer
  // 33554436. The expected values are therefore exact and can be compared with EXPECT_EQ.
  const struct { const char *range; bool made; float min, max; } cases[] = {
      {"@ai [-20, 80]", true, -20.0f, 80.0f},
      {"@ai [80, -20]", true, 80.0f, -20.0f},  // not compared
      {"@ai [1, 2, 3]", true, 1.0f, 2.0f},
      {"@ai [16777217, 33554435]", true, 16777216.0f, 33554436.0f},  // ties to even
      {"@ai [-2147483648, 2147483647]", true, -2147483648.0f, 2147483648.0f},
      {"@ai [5]", false, 0, 0},
      {"@ai []", false, 0, 0},
      // Other forms, several of them arrays of 4-byte elements.
      {"@au [1, 2]", false, 0, 0},
      {"@a(i) [(1,), (2,)]", false, 0, 0},
      {"@ay [1, 2, 3, 4, 5, 6, 7, 8]", false, 0, 0},
      {"@ax [1, 2]", false, 0, 0},
      {"@as ['1', '2']", false, 0, 0},
      {"<@ai [1, 2]>", false, 0, 0},
      {"(1, 2)", false, 0, 0},
      {"@i 1", false, 0, 0},
  };
  // One capture spans the whole loop, so an unexpected form must be turned down silently: a NULL
  // result, no log line and, by the count below, no allocation.
  lumotest::LogCapture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.range);
    g_autoptr(GVariant) range = parse(c.range);
    const guint before = tresk_soap_allocation_count(s_);
    struct tt__FloatRange *r = lumo_get_float_range(&props_, range);
    if (!c.made) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(tresk_soap_allocation_count(s_), before);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Min, c.min);
    EXPECT_EQ(r->Max, c.max);
    TreskAllocation rec;
    ASSERT_TRUE(tresk_soap_find(s_, r, &rec));
    EXPECT_EQ(rec.kind, TRESK_ALLOC_MALLOC);
    EXPECT_EQ(rec.size, sizeof(struct tt__FloatRange));
  }
  EXPECT_TRUE(log.none());

  // This variant takes the arena itself and two floats. It does not sort them either: 1.5 stays
  // Min although Max is -2.
  struct tt__FloatRange *r = lumo_get_float_range_min_max(s_, 1.5f, -2.0f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Min, 1.5f);
  EXPECT_EQ(r->Max, -2.0f);
}

// One builder call: `range` is GVariant text for parse(), `capacity` the number of slots both
// arrays must have, and `want` the result in the format of Builders::entries.
struct EnumCase {
  gint32 key;
  const char *range;
  guint32 capacity;
  const char *want;
};

// Entries follow the order of the range, not that of the candidates, and words match in any letter
// case but are written in the candidate's spelling: "['Yes', 'on', 'off', 'No']" gives "yes=0
// no=1", with the two unknown words skipped. Duplicates are kept and each takes a slot, so three
// 'on' fill a capacity of 2 and a later 'off' is lost. The focus key matches int32 numbers instead
// of words, and its values run the other way: 0 gives 1 and 1 gives 0.
const EnumCase kEnumCases[] = {
    {LUMO_KEY_EXPOSURE_MODE, "['HOLD', 'auto', 'manual']", 2, "hold=1 auto=0"},
    {LUMO_KEY_EXPOSURE_MODE, "['Auto']", 2, "auto=0"},
    {LUMO_KEY_EXPOSURE_PRIORITY, "['0', '50', '100']", 2, "0=0 100=1"},
    {LUMO_KEY_IR_CUT_FILTER, "['auto', 'yes', 'no']", 3, "auto=2 yes=0 no=1"},
    {LUMO_KEY_IR_CUT_FILTER, "['Yes', 'on', 'off', 'No']", 3, "yes=0 no=1"},
    {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, "['ON', 'Off']", 2, "on=1 off=0"},
    {LUMO_KEY_WHITE_BALANCE_MODE, "['Manual', 'auto']", 2, "manual=1 auto=0"},
    {LUMO_KEY_WHITE_BALANCE_MODE, "@as []", 2, ""},
    {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, "['on', 'on']", 2, "on=1 on=1"},
    {LUMO_KEY_IMAGE_STABILIZATION_MODE, "['off', 'on', 'auto']", 2, "off=0 on=1"},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@ai [0, 1, 2]", 2, "0=1 1=0"},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@ai [2, 1]", 2, "1=0"},
    // More matches than room: the surplus is dropped.
    {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, "['on', 'on', 'on', 'off']", 2, "on=1 on=1"},
    {LUMO_KEY_IR_CUT_FILTER, "['no', 'NO', 'no', 'no', 'auto']", 3, "no=1 no=1 no=1"},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@ai [1, 1, 1, 0]", 2, "1=0 1=0"},
    // Children of another type are skipped; a range that is no array lists
    // nothing, and the arrays are still there.
    {LUMO_KEY_EXPOSURE_MODE, "@av [<'auto'>, <1>]", 2, ""},
    {LUMO_KEY_EXPOSURE_MODE, "@aas [['auto']]", 2, ""},
    {LUMO_KEY_EXPOSURE_MODE, "@ai [0, 1]", 2, ""},
    {LUMO_KEY_EXPOSURE_MODE, "'auto'", 2, ""},
    {LUMO_KEY_EXPOSURE_MODE, "('auto', 'hold')", 2, ""},
    {LUMO_KEY_EXPOSURE_MODE, "<['auto']>", 2, ""},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@as ['1', '0']", 2, ""},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@ax [1, 0]", 2, ""},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@au [1, 0]", 2, ""},
    {LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, "@i 1", 2, ""},
};

TEST_F(Builders, EnumRangeListsTheCandidatesTheRangeNames) {
  lumotest::LogCapture log;
  for (const EnumCase &c : kEnumCases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " " << c.range);
    g_autoptr(GVariant) range = parse(c.range);
    // The count starts at 99, above every capacity, so a builder that matched nothing and forgot
    // to store 0 would fail the count check in entries().
    LumoEnumRange r = {nullptr, nullptr, 99};
    const guint before = tresk_soap_allocation_count(s_);
    lumo_get_enum_range(&props_, c.key, range, &r);
    EXPECT_EQ(entries(r, before, c.capacity, sizeof(gint32)), c.want);
  }
  EXPECT_TRUE(log.none());
}

TEST_F(Builders, KeysWithoutCandidatesLeaveTheRecordAlone) {
  g_autoptr(GVariant) words = parse("['auto', 'on', 'off', '1', '0']");
  g_autoptr(GVariant) numbers = parse("@ai [0, 1]");
  // These arrays serve as recognisable addresses. A record that still points at them after the
  // call was not touched.
  char *names[1];
  gint32 values[1];
  char *snames[1];
  lumotest::LogCapture log;
  // The loop starts one below key 0 and ends one past the last key, so numbers that are no key at
  // all must also leave the record alone.
  for (gint32 key = -1; key <= LUMO_KEY_LAST + 1; key++) {
    SCOPED_TRACE(key);
    const bool has_list = key == LUMO_KEY_BACKLIGHT_COMPENSATION_MODE || key == LUMO_KEY_EXPOSURE_MODE ||
                          key == LUMO_KEY_EXPOSURE_PRIORITY || key == LUMO_KEY_IR_CUT_FILTER ||
                          key == LUMO_KEY_WHITE_BALANCE_MODE || key == LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE ||
                          key == LUMO_KEY_IMAGE_STABILIZATION_MODE || key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE;
    const guint before = tresk_soap_allocation_count(s_);
    LumoEnumRange r = {names, values, 7};
    // The focus key is the one whose candidates are int32 numbers, so it gets the number list; the
    // other keys get the words.
    lumo_get_enum_range(&props_, key, key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE ? numbers : words, &r);
    // This checks both directions: a key with candidates must have its names pointer replaced, and
    // any other key must keep it.
    EXPECT_EQ(r.names == names, !has_list);
    if (!has_list) {
      EXPECT_EQ(r.values, values);
      EXPECT_EQ(r.count, 7u);
      EXPECT_EQ(tresk_soap_allocation_count(s_), before);
    }

    const guint before_s = tresk_soap_allocation_count(s_);
    // The string builder is run on the same keys with a record of its own and a new allocation
    // count, since the call above may have added blocks. Only two keys have string candidates, and
    // neither is in has_list.
    LumoEnumStringRange sr = {snames, snames, 7};
    lumo_get_string_enum_range(&props_, key, words, &sr);
    const bool has_strings = key == LUMO_KEY_DEFOGGING_MODE || key == LUMO_KEY_TONE_COMPENSATION_MODES;
    EXPECT_EQ(sr.names == snames, !has_strings);
    if (!has_strings) {
      EXPECT_EQ(sr.values, snames);
      EXPECT_EQ(sr.count, 7u);
      EXPECT_EQ(tresk_soap_allocation_count(s_), before_s);
    }
  }
  EXPECT_TRUE(log.none());
}

// Defogging filters its candidates by the range, so NULL or an unusable range gives empty arrays.
// Tone compensation does not look at the range: NULL and "['on']" both give "off=OFF on=ON". The
// values are upper-case strings, whatever the letter case in the range.
TEST_F(Builders, StringEnumRangeOfDefoggingAndToneCompensation) {
  const struct { gint32 key; const char *range; guint32 capacity; const char *want; } cases[] = {
      {LUMO_KEY_DEFOGGING_MODE, "['ON', 'Auto', 'fog']", 3, "on=ON auto=AUTO"},
      {LUMO_KEY_DEFOGGING_MODE, "['off', 'on', 'auto']", 3, "off=OFF on=ON auto=AUTO"},
      {LUMO_KEY_DEFOGGING_MODE, "['on', 'on', 'on', 'on', 'off']", 3, "on=ON on=ON on=ON"},
      {LUMO_KEY_DEFOGGING_MODE, "@as []", 3, ""},
      {LUMO_KEY_DEFOGGING_MODE, nullptr, 3, ""},
      {LUMO_KEY_DEFOGGING_MODE, "@av [<'on'>]", 3, ""},
      {LUMO_KEY_DEFOGGING_MODE, "@ai [1, 2]", 3, ""},
      {LUMO_KEY_DEFOGGING_MODE, "'on'", 3, ""},
      {LUMO_KEY_TONE_COMPENSATION_MODES, nullptr, 2, "off=OFF on=ON"},
      {LUMO_KEY_TONE_COMPENSATION_MODES, "['on']", 2, "off=OFF on=ON"},
  };
  lumotest::LogCapture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " " << (c.range ? c.range : "NULL"));
    g_autoptr(GVariant) range = c.range ? parse(c.range) : nullptr;
    LumoEnumStringRange r = {nullptr, nullptr, 99};
    const guint before = tresk_soap_allocation_count(s_);
    lumo_get_string_enum_range(&props_, c.key, range, &r);
    EXPECT_EQ(entries(r, before, c.capacity, sizeof(char *)), c.want);
  }
  EXPECT_TRUE(log.none());
}

// Several calls break more than one check at once, and the expected text names the one that must
// come first: no_map with a NULL range and a NULL record has to report timg_mapping.
TEST_F(Builders, PointerTestsInOrderWriteNothing) {
  g_autoptr(GVariant) range = parse("['auto']");
  // Each copy differs from the valid props_ in a single pointer, so the checks ahead of that
  // pointer pass.
  LumoProperties no_s = props_;
  no_s.s = nullptr;
  LumoProperties no_map = props_;
  no_map.timg_mapping = nullptr;
  LumoEnumRange er = {nullptr, nullptr, 5};
  LumoEnumStringRange esr = {nullptr, nullptr, 5};
  // The lambdas capture by reference, so the records they pass are the same er and esr that are
  // inspected after the loop. std::function gives their different closure types one common field
  // type.
  const struct { const char *text; std::function<void()> call; } cases[] = {
      {"lumo_get_float_range_min_max: assertion 's != NULL' failed",
       [&] { EXPECT_EQ(lumo_get_float_range_min_max(nullptr, 0, 1), nullptr); }},
      {"lumo_get_float_range: assertion 'props != NULL' failed",
       [&] { EXPECT_EQ(lumo_get_float_range(nullptr, nullptr), nullptr); }},
      {"lumo_get_float_range: assertion 'props->s != NULL' failed",
       [&] { EXPECT_EQ(lumo_get_float_range(&no_s, nullptr), nullptr); }},
      {"lumo_get_float_range: assertion 'range != NULL' failed",
       [&] { EXPECT_EQ(lumo_get_float_range(&props_, nullptr), nullptr); }},
      {"lumo_get_enum_range: assertion 'props != NULL' failed",
       [&] { lumo_get_enum_range(nullptr, LUMO_KEY_EXPOSURE_MODE, nullptr, nullptr); }},
      {"lumo_get_enum_range: assertion 'props->s != NULL' failed",
       [&] { lumo_get_enum_range(&no_s, LUMO_KEY_EXPOSURE_MODE, range, &er); }},
      {"lumo_get_enum_range: assertion 'props->timg_mapping != NULL' failed",
       [&] { lumo_get_enum_range(&no_map, LUMO_KEY_EXPOSURE_MODE, nullptr, nullptr); }},
      {"lumo_get_enum_range: assertion 'range' failed",
       [&] { lumo_get_enum_range(&props_, LUMO_KEY_EXPOSURE_MODE, nullptr, nullptr); }},
      {"lumo_get_enum_range: assertion 'enum_range' failed",
       [&] { lumo_get_enum_range(&props_, LUMO_KEY_EXPOSURE_MODE, range, nullptr); }},
      // The range is tested even for a key without candidates.
      {"lumo_get_enum_range: assertion 'range' failed",
       [&] { lumo_get_enum_range(&props_, LUMO_KEY_CONTRAST, nullptr, &er); }},
      {"lumo_get_string_enum_range: assertion 'props != NULL' failed",
       [&] { lumo_get_string_enum_range(nullptr, LUMO_KEY_DEFOGGING_MODE, range, nullptr); }},
      {"lumo_get_string_enum_range: assertion 'props->s != NULL' failed",
       [&] { lumo_get_string_enum_range(&no_s, LUMO_KEY_DEFOGGING_MODE, range, nullptr); }},
      {"lumo_get_string_enum_range: assertion 'props->timg_mapping != NULL' failed",
       [&] { lumo_get_string_enum_range(&no_map, LUMO_KEY_DEFOGGING_MODE, range, nullptr); }},
      {"lumo_get_string_enum_range: assertion 'enum_string_range' failed",
       [&] { lumo_get_string_enum_range(&props_, LUMO_KEY_DEFOGGING_MODE, nullptr, nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A new capture for each call, so that only_critical judges the messages of this case alone.
    lumotest::LogCapture log;
    c.call();
    EXPECT_TRUE(log.only_critical(c.text));
  }
  // The refused calls must have left the starting values, NULL and 5, in place. The arena is new
  // for this test, so a count of 0 means that none of them allocated anything.
  EXPECT_EQ(er.names, nullptr);
  EXPECT_EQ(er.count, 5u);
  EXPECT_EQ(esr.names, nullptr);
  EXPECT_EQ(tresk_soap_allocation_count(s_), 0u);
}

// ---------------------------------------------------------------- end to end

constexpr const char kProfile[] = R"({
  "daemon": "image-control", "sources": 1,
  "legacy": {
    "Brightness": {"value": 50, "range": [-20, 80]},
    "MaxExposureTime": {"value": 33333, "range": [30, 16777217]},
    "Exposure": {"value": "auto", "range": ["HOLD", "auto", "spot"]},
    "ExposurePriority": {"value": "50", "range": ["0", "50", "100"]},
    "DayNightEnabled": {"value": "auto", "range": ["auto", "yes", "no"]},
    "WDR": {"value": "on", "range": ["on", "on", "on"]},
    "WhiteBalance": {"value": "auto", "range": []},
    "Defog": {"value": "off", "range": ["On", "AUTO", "haze"]},
    "Sharpness": {"value": 50}
  },
  "stream": {}
})";

class OptionsEndToEnd : public lumotest::BusTest {
 protected:
  // The path is set in the constructor because gtest runs SetUp only after it. profile_ is a
  // member so that the file object lasts as long as the test.
  OptionsEndToEnd() : profile_(kProfile) { opts_.image_profile = profile_.path(); }
  lumotest::TempFile profile_;
};

// The same "name=value" text as Builders::entries, but without the arena checks, so that the
// expected strings read alike in both halves.
std::string enum_text(const LumoEnumRange &r) {
  std::string out;
  for (guint32 i = 0; i < r.count; i++)
    out += (i ? " " : "") + std::string(r.names[i]) + "=" + std::to_string(r.values[i]);
  return out;
}

TEST_F(OptionsEndToEnd, RangesFromTheDaemonThroughTheBuilders) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  ASSERT_TRUE(lumo_get_ranges(&props));

  // The bounds are those of Brightness and MaxExposureTime in the profile. The upper bound
  // 16777217 arrives as 16777216, the same float rounding as in the unit test.
  const struct { gint32 key; float min, max; } floats[] = {{1, -20.0f, 80.0f}, {8, 30.0f, 16777216.0f}};
  for (const auto &f : floats) {
    SCOPED_TRACE(f.key);
    g_autoptr(GVariant) range = nullptr;
    ASSERT_TRUE(lumo_get_range(&props, f.key, &range));
    struct tt__FloatRange *r = lumo_get_float_range(&props, range);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Min, f.min);
    EXPECT_EQ(r->Max, f.max);
  }
  {
    // A numeric setting without a range.
    g_autoptr(GVariant) range = nullptr;
    // Sharpness has a value but no "range" in the profile, so the lookup reports failure.
    // WhiteBalance below has an empty range, which is found and lists nothing.
    EXPECT_FALSE(lumo_get_range(&props, LUMO_KEY_SHARPNESS, &range));
  }

  // Each text follows from the profile: "spot" and "50" are no candidates and drop out, and the
  // third "on" of WDR exceeds the capacity of 2.
  const struct { gint32 key; const char *want; } enums[] = {
      {LUMO_KEY_EXPOSURE_MODE, "hold=1 auto=0"},
      {LUMO_KEY_EXPOSURE_PRIORITY, "0=0 100=1"},
      {LUMO_KEY_IR_CUT_FILTER, "auto=2 yes=0 no=1"},
      {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, "on=1 on=1"},
      {LUMO_KEY_WHITE_BALANCE_MODE, ""},
  };
  for (const auto &e : enums) {
    SCOPED_TRACE(e.key);
    g_autoptr(GVariant) range = nullptr;
    ASSERT_TRUE(lumo_get_range(&props, e.key, &range));
    LumoEnumRange r = {};
    lumo_get_enum_range(&props, e.key, range, &r);
    // Asserted even for the empty WhiteBalance list: the builder makes the arrays whether or not
    // anything matches.
    ASSERT_NE(r.names, nullptr);
    EXPECT_EQ(enum_text(r), e.want);
  }

  g_autoptr(GVariant) defog = nullptr;
  ASSERT_TRUE(lumo_get_range(&props, LUMO_KEY_DEFOGGING_MODE, &defog));
  LumoEnumStringRange sr = {};
  lumo_get_string_enum_range(&props, LUMO_KEY_DEFOGGING_MODE, defog, &sr);
  // Fatal on purpose, as the next lines index two entries. "haze" is no candidate, so "On" and
  // "AUTO" remain, in that order.
  ASSERT_EQ(sr.count, 2u);
  EXPECT_STREQ(sr.names[0], "on");
  EXPECT_STREQ(sr.values[0], "ON");
  EXPECT_STREQ(sr.names[1], "auto");
  EXPECT_STREQ(sr.values[1], "AUTO");
  // Called while the arena is still alive: `s` is released by its g_autoptr only when the test
  // body ends.
  lumo_free_properties(&props);
}

}  // namespace
