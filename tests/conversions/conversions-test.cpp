// Value conversions: the word rules of every key through both conversions,
// wrong-typed daemon values, float cells (rounding), float ranges and
// normalize in single precision, and the precondition warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"
#include "map/conversions.h"
#include "tresk-standin.h"

namespace {

GVariant *str(const char *s) { return g_variant_ref_sink(g_variant_new_string(s)); }
GVariant *i32(gint32 v) { return g_variant_ref_sink(g_variant_new_int32(v)); }

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// What each kind of rule gives for a word; written from the ONVIF
// enumerations, independently of the library's tables.
enum RuleKind { kNone, kTruth, kAuto, kPriority, kIrCut };

RuleKind rule_of(gint32 key) {
  switch (key) {
    case LUMO_KEY_BACKLIGHT_COMPENSATION_MODE:
    case LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE:
    case LUMO_KEY_IMAGE_STABILIZATION_MODE:
      return kTruth;
    case LUMO_KEY_EXPOSURE_MODE:
    case LUMO_KEY_WHITE_BALANCE_MODE:
      return kAuto;
    case LUMO_KEY_EXPOSURE_PRIORITY: return kPriority;
    case LUMO_KEY_IR_CUT_FILTER: return kIrCut;
    default: return kNone;
  }
}

struct WordCase {
  const char *word;
  gint32 truth, autozero, priority, ircut;
};

const WordCase kWords[] = {
    // word       truth auto prio ircut
    {"on",        1,    1,   1,   0},
    {"On",        1,    1,   1,   0},
    {"ON",        1,    1,   1,   0},
    {"yes",       1,    1,   1,   0},
    {"YES",       1,    1,   1,   0},
    {"true",      1,    1,   1,   0},
    {"TRUE",      1,    1,   1,   0},
    {"off",       0,    1,   1,   1},
    {"no",        0,    1,   1,   1},
    {"false",     0,    1,   1,   1},
    {"",          0,    1,   1,   1},
    {"auto",      0,    0,   1,   2},
    {"AUTO",      0,    0,   1,   2},
    {"Auto",      0,    0,   1,   2},
    {"hold",      0,    1,   1,   1},
    {"manual",    0,    1,   1,   1},
    {"50",        0,    1,   0,   1},
    {"0",         0,    1,   0,   1},
    {"100",       0,    1,   1,   1},
    {"25",        0,    1,   1,   1},
    {"1",         0,    1,   1,   1},
    {"on ",       0,    1,   1,   1},  // no trimming
    {"yess",      0,    1,   1,   1},
    {"automatic", 0,    1,   1,   1},
};

gint32 expected(RuleKind kind, const WordCase &c) {
  switch (kind) {
    case kTruth: return c.truth;
    case kAuto: return c.autozero;
    case kPriority: return c.priority;
    case kIrCut: return c.ircut;
    default: return 0;
  }
}

// The defogging mode in the string form; every other key gives NULL.
const char *expected_defog(const char *word) {
  if (g_ascii_strcasecmp(word, "on") == 0) return "ON";
  if (g_ascii_strcasecmp(word, "off") == 0) return "OFF";
  if (g_ascii_strcasecmp(word, "auto") == 0) return "AUTO";
  return NULL;
}

TEST(EnumValue, EveryKeyAndWordThroughBothConversions) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  lumotest::LogCapture log;
  for (gint32 key = -1; key <= LUMO_KEY_LAST + 1; key++) {
    if (key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE)
      continue;  // read as an int32, below
    for (const WordCase &c : kWords) {
      SCOPED_TRACE(testing::Message() << "key " << key << " word '" << c.word << "'");
      g_autoptr(GVariant) v = str(c.word);
      EXPECT_EQ(vorn_onvif_map_enum_value(key, v), expected(rule_of(key), c));

      const guint before = tresk_soap_allocation_count(s);
      char *mode = vorn_onvif_map_enum_str_value(&props, key, v);
      const char *want = key == LUMO_KEY_DEFOGGING_MODE ? expected_defog(c.word) : NULL;
      if (want == NULL) {
        EXPECT_EQ(mode, nullptr);
        EXPECT_EQ(tresk_soap_allocation_count(s), before);
      } else {
        ASSERT_NE(mode, nullptr);
        EXPECT_STREQ(mode, want);
        TreskAllocation rec;
        ASSERT_TRUE(tresk_soap_find(s, mode, &rec));  // an arena copy
        EXPECT_EQ(rec.kind, TRESK_ALLOC_STRDUP);
      }
    }
  }
  EXPECT_TRUE(log.none());
}

TEST(EnumValue, AutoFocusModeIsReadAsInt32) {
  const struct { gint32 mode; gint32 onvif; } cases[] = {
      {1, 0}, {0, 1}, {2, 1}, {-1, 1}, {G_MAXINT32, 1}, {G_MININT32, 1}};
  lumotest::LogCapture log;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    g_autoptr(GVariant) v = i32(c.mode);
    EXPECT_EQ(vorn_onvif_map_enum_value(LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, v), c.onvif);
  }
  EXPECT_TRUE(log.none());
}

// A daemon that sends a value of the wrong type never gets it compared
// (g_ascii_strcasecmp(NULL, ...) answers "equal") nor makes GLib complain.
TEST(EnumValue, WrongTypedValuesGiveZeroOrNullSilently) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  g_autoptr(GVariant) number = i32(0);
  g_autoptr(GVariant) word = str("1");
  g_autoptr(GVariant) path = g_variant_ref_sink(g_variant_new_object_path("/auto"));
  g_autoptr(GVariant) boxed = g_variant_ref_sink(g_variant_new_variant(g_variant_new_string("auto")));
  g_autoptr(GVariant) dict = g_variant_ref_sink(g_variant_new_parsed("@a{sv} {}"));
  lumotest::LogCapture log;
  for (GVariant *v : {number, path, boxed, dict}) {
    SCOPED_TRACE(g_variant_get_type_string(v));
    // The exposure mode and priority, the IR cut filter and the white
    // balance would give 1 for any word they do not know.
    for (gint32 key : {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, LUMO_KEY_EXPOSURE_MODE, LUMO_KEY_EXPOSURE_PRIORITY,
                       LUMO_KEY_IR_CUT_FILTER, LUMO_KEY_WHITE_BALANCE_MODE, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE,
                       LUMO_KEY_IMAGE_STABILIZATION_MODE, LUMO_KEY_DEFOGGING_MODE})
      EXPECT_EQ(vorn_onvif_map_enum_value(key, v), 0) << "key " << key;
    EXPECT_EQ(vorn_onvif_map_enum_str_value(&props, LUMO_KEY_DEFOGGING_MODE, v), nullptr);
  }
  // The focus mode with a word, even the word "1".
  EXPECT_EQ(vorn_onvif_map_enum_value(LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, word), 0);
  EXPECT_EQ(vorn_onvif_map_enum_value(LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, path), 0);
  EXPECT_EQ(get_soap_float(s, word), nullptr);
  g_autoptr(GVariant) u32 = g_variant_ref_sink(g_variant_new_uint32(5));
  g_autoptr(GVariant) i64 = g_variant_ref_sink(g_variant_new_int64(5));
  EXPECT_EQ(get_soap_float(s, u32), nullptr);
  EXPECT_EQ(get_soap_float(s, i64), nullptr);
  EXPECT_EQ(tresk_soap_allocation_count(s), 0u);
  EXPECT_TRUE(log.none());
}

// The candidate lists of the option builders and the rules here run in
// opposite directions: each candidate word must read back as its value.
TEST(EnumValue, CandidateWordsConvertToTheirCandidateValues) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  for (const lumo::EnumCandidates &list : lumo::kEnumCandidates) {
    for (guint32 i = 0; i < list.n_pairs; i++) {
      const lumo::EnumCandidate &pair = list.pairs[i];
      SCOPED_TRACE(testing::Message() << "key " << list.key << " word " << pair.word);
      g_autoptr(GVariant) v =
          list.key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE ? i32(atoi(pair.word)) : str(pair.word);
      EXPECT_EQ(vorn_onvif_map_enum_value(list.key, v), pair.value);
    }
  }
  for (const lumo::WordString &pair : lumo::kDefogCandidates) {
    g_autoptr(GVariant) v = str(pair.word);
    char *mode = vorn_onvif_map_enum_str_value(&props, LUMO_KEY_DEFOGGING_MODE, v);
    ASSERT_NE(mode, nullptr) << pair.word;
    EXPECT_STREQ(mode, pair.onvif);
  }
}

TEST(SoapFloat, Int32BecomesNearestSingleTiesToEven) {
  const struct { gint32 in; float out; } cases[] = {
      {50, 50.0f},
      {-20, -20.0f},
      {0, 0.0f},
      {(1 << 24) - 1, 16777215.0f},
      {1 << 24, 16777216.0f},
      {(1 << 24) + 1, 16777216.0f},  // tie, to even
      {(1 << 24) + 2, 16777218.0f},
      {(1 << 24) + 3, 16777220.0f},  // tie, to even (up)
      {-((1 << 24) + 1), -16777216.0f},
      {(1 << 25) + 2, 33554432.0f},  // tie, to even (down)
      {(1 << 25) + 3, 33554436.0f},  // nearest
      {(1 << 25) + 6, 33554440.0f},  // tie, to even (up)
      {G_MAXINT32, 2147483648.0f},
      {G_MININT32, -2147483648.0f},
  };
  g_autoptr(TreskSoap) s = tresk_soap_new();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    g_autoptr(GVariant) v = i32(c.in);
    const guint before = tresk_soap_allocation_count(s);
    float *cell = get_soap_float(s, v);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(bits(*cell), bits(c.out));
    ASSERT_EQ(tresk_soap_allocation_count(s), before + 1);
    TreskAllocation rec;
    ASSERT_TRUE(tresk_soap_find(s, cell, &rec));
    EXPECT_EQ(rec.kind, TRESK_ALLOC_MALLOC);
    EXPECT_EQ(rec.size, sizeof(float));
  }
  // No value: no cell, nothing allocated, no message.
  lumotest::LogCapture log;
  EXPECT_EQ(get_soap_float(s, nullptr), nullptr);
  EXPECT_EQ(tresk_soap_allocation_count(s), G_N_ELEMENTS(cases));
  EXPECT_TRUE(log.none());
}

TEST(FloatRange, MinAndMaxAreStoredUncompared) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  struct tt__FloatRange *r = get_float_range(s, 5.0f, -5.0f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Min, 5.0f);
  EXPECT_EQ(r->Max, -5.0f);
  TreskAllocation rec;
  ASSERT_TRUE(tresk_soap_find(s, r, &rec));
  EXPECT_EQ(rec.kind, TRESK_ALLOC_MALLOC);
  EXPECT_EQ(rec.size, sizeof(struct tt__FloatRange));
}

float normalized(float v, float max, float min) {
  normalize(&v, max, min);
  return v;
}

TEST(Normalize, PercentagesBecomeFractionsUnclamped) {
  const struct { float v, max, min, want; } cases[] = {
      {55, 100, 0, 0.55f},
      {60, 100, 0, 0.6f},
      {30, 100, 0, 0.3f},
      {100, 100, 0, 1.0f},
      {0, 100, 0, 0.0f},
      {150, 100, 0, 1.5f},
      {-20, 100, 0, -0.2f},
      {30, 50, 10, 0.5f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " in [" << c.min << ", " << c.max << "]");
    EXPECT_EQ(bits(normalized(c.v, c.max, c.min)), bits(c.want));
  }
  // An empty span is not guarded against.
  EXPECT_TRUE(std::isinf(normalized(15, 10, 10)));
  EXPECT_GT(normalized(15, 10, 10), 0.0f);
  EXPECT_LT(normalized(5, 10, 10), 0.0f);
  EXPECT_TRUE(std::isnan(normalized(10, 10, 10)));
}

// Inputs where (v - min) is not exact in single precision: evaluating the
// formula in double and rounding once at the end gives a neighbouring
// float.  Expected bits worked out with exact rational arithmetic.
TEST(Normalize, EachStepIsRoundedToSinglePrecision) {
  const struct { float v, max, min; uint32_t single, dbl; } cases[] = {
      {-39667472.0f, 31512716.0f, -95.0f, 0xbfa11f5e, 0xbfa11f5f},
      {-88242976.0f, 10280729.0f, -68.0f, 0xc1095519, 0xc1095518},
      {17735176.0f, 1629462.0f, -55.0f, 0x412e23c8, 0x412e23c7},
      {40246152.0f, 29404098.0f, -93.0f, 0x3faf325f, 0x3faf3260},
      {99025136.0f, 26388098.0f, -55.0f, 0x40702b3a, 0x40702b39},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " " << c.max << " " << c.min);
    ASSERT_NE(c.single, c.dbl);
    EXPECT_EQ(bits(normalized(c.v, c.max, c.min)), c.single);
  }
}

// The same over a deterministic search: the reference rounds each step to
// single explicitly (differences of these integers are exact in double, and
// rounding a double quotient of two floats to float is exact enough).
TEST(Normalize, MatchesStepwiseSingleReferenceOverASearch) {
  guint32 seed = 12345;
  auto next = [&seed]() { seed = seed * 1103515245u + 12345u; return seed >> 1; };
  int differing = 0;
  for (int i = 0; i < 20000; i++) {
    // volatile: each input rounded to float, as normalize receives it, even
    // where the FPU would keep the converted integer in extended precision.
    volatile float v = static_cast<float>(static_cast<gint32>(next() % (1u << 27)) - (1 << 26));
    volatile float min = static_cast<float>(static_cast<gint32>(next() % 201) - 100);
    volatile float max = static_cast<float>(static_cast<gint32>(next() % (1u << 25)) + 101);
    volatile float num = static_cast<float>(static_cast<double>(v) - min);
    volatile float den = static_cast<float>(static_cast<double>(max) - min);
    volatile float ref = static_cast<float>(static_cast<double>(num) / den);
    volatile float dbl = static_cast<float>((static_cast<double>(v) - min) / (static_cast<double>(max) - min));
    if (bits(ref) != bits(dbl))
      differing++;
    ASSERT_EQ(bits(normalized(v, max, min)), bits(ref)) << v << " " << max << " " << min;
  }
  // The search must actually reach inputs where the two evaluations differ.
  EXPECT_GT(differing, 10);
}

TEST(Conversions, PreconditionWarningsNameFunctionAndExpression) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  LumoProperties no_s = {};
  g_autoptr(GVariant) v = str("on");
  const struct { const char *text; std::function<bool()> call; } cases[] = {
      {"vorn_onvif_map_enum_value: assertion 'value != NULL' failed",
       [] { return vorn_onvif_map_enum_value(LUMO_KEY_EXPOSURE_MODE, nullptr) == 0; }},
      {"vorn_onvif_map_enum_value: assertion 'value != NULL' failed",
       [] { return vorn_onvif_map_enum_value(LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, nullptr) == 0; }},
      {"vorn_onvif_map_enum_str_value: assertion 'props != NULL' failed",
       [&] { return vorn_onvif_map_enum_str_value(nullptr, LUMO_KEY_DEFOGGING_MODE, nullptr) == nullptr; }},
      {"vorn_onvif_map_enum_str_value: assertion 'props->s != NULL' failed",
       [&] { return vorn_onvif_map_enum_str_value(&no_s, LUMO_KEY_DEFOGGING_MODE, nullptr) == nullptr; }},
      {"vorn_onvif_map_enum_str_value: assertion 'value != NULL' failed",
       [&] { return vorn_onvif_map_enum_str_value(&props, LUMO_KEY_DEFOGGING_MODE, nullptr) == nullptr; }},
      {"get_soap_float: assertion 's != NULL' failed",
       [&] { return get_soap_float(nullptr, v) == nullptr; }},
      {"get_float_range: assertion 's != NULL' failed",
       [] { return get_float_range(nullptr, 0, 1) == nullptr; }},
      {"normalize: assertion 'value != NULL' failed",
       [] { normalize(nullptr, 100, 0); return true; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    lumotest::LogCapture log;
    EXPECT_TRUE(c.call());
    EXPECT_TRUE(log.only_critical(c.text));
  }
  EXPECT_EQ(tresk_soap_allocation_count(s), 0u);
}

}  // namespace
