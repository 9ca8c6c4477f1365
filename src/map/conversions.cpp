// Value conversions: daemon words to ONVIF enumeration values and mode
// strings, daemon int32 values to float cells in the SOAP arena, float
// ranges, and the percentage-to-fraction scaling.
//
// A daemon value of another type than the key reads (an int32 where a word
// is expected, or the reverse) is never compared or converted: it gives 0 or
// NULL, without a message and without allocating.

#include "map/conversions.h"

#include <string.h>

#include <glib.h>

#include "check.h"
#include "lumo-imaging.h"
#include "platform/binding.h"
#include "platform/platform.h"

namespace lumo {

gboolean is_truth_word(const char *word) {
  if (word == NULL)
    return FALSE;
  for (const char *truth : kTruthWords)
    if (g_ascii_strcasecmp(word, truth) == 0)
      return TRUE;
  return FALSE;
}

// Both read the type by its class (one byte of the type string: "s" and
// "i" are the only types of their classes) and, for a value in normal form
// (every value off the bus, which GDBus marks trusted), its own bytes, as
// g_variant_get_string and g_variant_get_int32 do after their type checks.
// Anything else takes the checked calls.
const char *variant_string(GVariant *value) {
  if (value == NULL || g_variant_classify(value) != G_VARIANT_CLASS_STRING)
    return NULL;
  if (g_variant_is_normal_form(value))
    return static_cast<const char *>(g_variant_get_data(value));
  return g_variant_get_string(value, NULL);
}

gboolean variant_int32(GVariant *value, gint32 *out) {
  if (value == NULL || g_variant_classify(value) != G_VARIANT_CLASS_INT32)
    return FALSE;
  // The bytes of an int32 are always 4 (GLib zero-fills a wrong size), or
  // none, which g_variant_get_int32 answers as 0.
  const void *data = g_variant_get_data(value);
  gint32 number = 0;
  if (data != NULL)
    memcpy(&number, data, sizeof number);
  *out = number;
  return TRUE;
}

}  // namespace lumo

namespace {

const lumo::EnumRule *find_rule(gint32 key) {
  for (const lumo::EnumRule &rule : lumo::kEnumRules)
    if (rule.key == key)
      return &rule;
  return NULL;
}

gint32 apply_rule(const lumo::EnumRule &rule, const char *word) {
  for (size_t i = 0; i < rule.n_steps; i++) {
    const lumo::WordStep &step = rule.steps[i];
    const gboolean match = step.word == NULL ? lumo::is_truth_word(word)
                                             : g_ascii_strcasecmp(word, step.word) == 0;
    if (match)
      return step.value;
  }
  return rule.fallback;
}

}  // namespace

extern "C" {

gint32 vorn_onvif_map_enum_value(gint32 key, GVariant *value) {
  LUMO_RETURN_VAL_IF_FAIL(value != NULL, 0);
  if (key == lumo::kAutoFocusKey) {
    gint32 mode = 0;
    if (!lumo::variant_int32(value, &mode))
      return 0;
    return mode == lumo::kAutoFocusOn ? 0 : 1;
  }
  const char *word = lumo::variant_string(value);
  if (word == NULL)
    return 0;
  const lumo::EnumRule *rule = find_rule(key);
  return rule != NULL ? apply_rule(*rule, word) : 0;
}

char *vorn_onvif_map_enum_str_value(LumoProperties *props, gint32 key, GVariant *value) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(props->s != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(value != NULL, NULL);
  const char *word = lumo::variant_string(value);
  if (word == NULL || key != lumo::kDefogKey)
    return NULL;
  for (const lumo::WordString &mode : lumo::kDefogModes)
    if (g_ascii_strcasecmp(word, mode.word) == 0)
      return tresk_strdup(props->s, mode.onvif);
  return NULL;
}

float *get_soap_float(struct soap *s, GVariant *value) {
  LUMO_RETURN_VAL_IF_FAIL(s != NULL, NULL);
  gint32 number = 0;
  if (!lumo::variant_int32(value, &number))
    return NULL;
  float *cell = static_cast<float *>(tresk_malloc(s, sizeof(float)));
  // The store into the cell rounds to single precision (nearest, ties to
  // even) even where the FPU computes in extended precision.
  *cell = static_cast<float>(number);
  return cell;
}

struct tt__FloatRange *get_float_range(struct soap *s, float min, float max) {
  LUMO_RETURN_VAL_IF_FAIL(s != NULL, NULL);
  using Range = struct tt__FloatRange;
  auto *range = lumo::binding::filled_record<Range, sizeof(Range::Min) + sizeof(Range::Max)>(s);
  range->Min = min;
  range->Max = max;
  return range;
}

void normalize(float *value, float max, float min) {
  LUMO_RETURN_IF_FAIL(value != NULL);
  // Each step is rounded to single precision before the next one uses it.
  // On an x87 FPU (FLT_EVAL_METHOD 2) intermediates would otherwise be kept
  // in extended precision and a difference that single precision rounds
  // would reach the division exact; storing through volatile floats forces
  // the rounding there too.  (Rounding the extended quotient to single is
  // exact enough: 64 bits of mantissa rule out double-rounding errors.)
  volatile float num = *value - min;
  volatile float den = max - min;
  volatile float quotient = num / den;
  *value = quotient;
}

}  // extern "C"
