// Fuzz target: the value conversions on an arbitrary daemon value.
//
// Input: one byte, the setting key (byte - 64, so that negative keys and
// keys past the last come up too), three floats (value, max, min) for the
// scaling, a float pair for a float range, then the serialised value, type
// "v" (any type inside).
#include <math.h>

#include "fuzz.h"
#include "tresk-standin.h"

namespace {

bool is_type(GVariant *v, const GVariantType *t) { return g_variant_is_of_type(v, t); }

bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumofuzz::Input in(data, size);
  const gint32 key = static_cast<gint32>(in.byte()) - 64;
  const float value = in.f32(), max = in.f32(), min = in.f32();
  const float range_min = in.f32(), range_max = in.f32();
  g_autoptr(GVariant) boxed = in.rest(G_VARIANT_TYPE_VARIANT);
  g_autoptr(GVariant) v = g_variant_get_variant(boxed);

  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  props.timg_mapping = lumofuzz::fuzz_map(false);

  const bool is_word = is_type(v, G_VARIANT_TYPE_STRING);
  const bool is_int = is_type(v, G_VARIANT_TYPE_INT32);

  // Enumeration values: 0, 1 or 2; a value of the wrong type reads as 0.
  const gint32 onvif = vorn_onvif_map_enum_value(key, v);
  FUZZ_CHECK(onvif >= 0 && onvif <= 2);
  if (key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE ? !is_int : !is_word)
    FUZZ_CHECK(onvif == 0);

  // Mode strings: only key 25 with a word, and then the word itself in
  // capitals, in the arena.
  char *mode = vorn_onvif_map_enum_str_value(&props, key, v);
  if (key != LUMO_KEY_DEFOGGING_MODE || !is_word) {
    FUZZ_CHECK(mode == NULL);
  } else if (mode != NULL) {
    FUZZ_CHECK(g_ascii_strcasecmp(mode, g_variant_get_string(v, NULL)) == 0);
    FUZZ_CHECK(!strcmp(mode, "ON") || !strcmp(mode, "OFF") || !strcmp(mode, "AUTO"));
    FUZZ_CHECK(tresk_soap_owns(s, mode, strlen(mode) + 1));
  }

  // Float cells: only of an int32, holding its value rounded to a float.
  float *cell = get_soap_float(s, v);
  FUZZ_CHECK((cell != NULL) == is_int);
  if (cell != NULL) {
    FUZZ_CHECK(tresk_soap_owns(s, cell, sizeof *cell));
    FUZZ_CHECK(*cell == static_cast<float>(g_variant_get_int32(v)));
  }
  // Nothing above may allocate for a value that is neither word nor number.
  if (!is_word && !is_int)
    FUZZ_CHECK(tresk_soap_allocation_count(s) == 0);

  struct tt__FloatRange *range = get_float_range(s, range_min, range_max);
  FUZZ_CHECK(range != NULL && tresk_soap_owns(s, range, sizeof *range));
  FUZZ_CHECK(same_bits(range->Min, range_min) && same_bits(range->Max, range_max));

  // Scaling a value inside [min, max] gives a fraction in [0, 1], as long
  // as the width of the range is a float (it is computed in single
  // precision: wider ranges give inf / inf).
  float scaled = value;
  normalize(&scaled, max, min);
  if (isfinite(value) && min < max && min <= value && value <= max && isfinite(max - min))
    FUZZ_CHECK(scaled >= 0.0f && scaled <= 1.0f);
  return 0;
}
