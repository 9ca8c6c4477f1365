// Option ranges (GetOptions): daemon ranges to ONVIF float ranges and to the
// lists of allowed modes, all allocated in the request's arena.
//
// Ranges come from a daemon and may have any form; none of them may make
// GLib complain or write past an array:
// - a float range is read only when it is an array of int32 (`ai`); any
//   other type gives NULL (`au` included: its elements would be read as
//   signed numbers they are not);
// - a word list that is not an array gives no entries; a child that is not
//   a string (for LUMO_KEY_FOCUS_AUTO_FOCUS_MODE: not an int32) is skipped;
// - matches beyond an array's capacity (a word listed twice or more) are
//   dropped.
// A range of another type than the one read is named in a debug line: the
// answer lacks it without a failed call to say so.

#include <string.h>

#include <glib.h>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "map/conversions.h"
#include "platform/platform.h"

namespace {

// Whether a mode range has the type `expected` ("as", or "ai" for
// LUMO_KEY_FOCUS_AUTO_FOCUS_MODE); one of another type lists no mode, which
// the log says.
bool range_of_type(LumoProperties *props, gint32 key, GVariant *range, const char *expected) {
  const char *type = g_variant_get_type_string(range);
  if (strcmp(type, expected) == 0)
    return true;
  lumo::log_debug("the range of %s has the type %s, expected %s: no allowed modes listed",
                  lumo_get_property_name(props, key), type, expected);
  return false;
}

const lumo::EnumCandidates *find_candidates(gint32 key) {
  for (const lumo::EnumCandidates &list : lumo::kEnumCandidates)
    if (list.key == key)
      return &list;
  return NULL;
}

// Number of children of a word or number list; 0 for a NULL range and for
// anything that is not an array.
gsize list_length(GVariant *range) {
  if (range == NULL || !g_variant_type_is_array(g_variant_get_type(range)))
    return 0;
  return g_variant_n_children(range);
}

// Allocates an enum range's two arrays, names first, with room for
// `capacity` entries each, and empties it.
template <typename Range, typename Value>
void allocate(struct soap *s, Range *range, guint32 capacity) {
  range->names = static_cast<char **>(tresk_malloc(s, capacity * sizeof(char *)));
  range->values = static_cast<Value *>(tresk_malloc(s, capacity * sizeof(Value)));
  range->count = 0;
}

// Appends a candidate's own word and value while there is room; surplus
// matches are dropped.
void add_entry(struct soap *s, LumoEnumRange *enum_range, const lumo::EnumCandidate &pair,
               guint32 capacity) {
  if (enum_range->count >= capacity)
    return;
  enum_range->names[enum_range->count] = tresk_strdup(s, pair.word);
  enum_range->values[enum_range->count] = pair.value;
  enum_range->count++;
}

// LUMO_KEY_FOCUS_AUTO_FOCUS_MODE: the range lists int32 values; a candidate matches the number its
// word spells.
void match_number_candidates(LumoProperties *props, GVariant *range, LumoEnumRange *enum_range,
                             const lumo::EnumCandidate *candidates, guint32 n_candidates) {
  const gsize n = list_length(range);
  for (gsize i = 0; i < n; i++) {
    g_autoptr(GVariant) child = g_variant_get_child_value(range, i);
    gint32 number = 0;
    if (!lumo::variant_int32(child, &number))
      continue;
    for (guint32 c = 0; c < n_candidates; c++) {
      if (number == static_cast<gint32>(g_ascii_strtoll(candidates[c].word, NULL, 10))) {
        add_entry(props->s, enum_range, candidates[c], n_candidates);
        break;
      }
    }
  }
}

}  // namespace

namespace lumo {

// Adds an entry for each child of `range` that equals a candidate word,
// in the order of the range: the candidate's own word and its value.
void match_enum_candidates(LumoProperties *props, GVariant *range, LumoEnumRange *enum_range,
                           const EnumCandidate *candidates, guint32 n_candidates) {
  const gsize n = list_length(range);
  for (gsize i = 0; i < n; i++) {
    g_autoptr(GVariant) child = g_variant_get_child_value(range, i);
    const char *word = variant_string(child);
    if (word == NULL)
      continue;
    for (guint32 c = 0; c < n_candidates; c++) {
      if (g_ascii_strcasecmp(word, candidates[c].word) == 0) {
        add_entry(props->s, enum_range, candidates[c], n_candidates);
        break;
      }
    }
  }
}

}  // namespace lumo

extern "C" {

struct tt__FloatRange *lumo_get_float_range_min_max(struct soap *s, float min, float max) {
  LUMO_RETURN_VAL_IF_FAIL(s != NULL, NULL);
  return get_float_range(s, min, max);
}

struct tt__FloatRange *lumo_get_float_range(LumoProperties *props, GVariant *range) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(props->s != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(range != NULL, NULL);
  // g_variant_get_fixed_array would accept any array of 4-byte elements
  // and complain about others; only a list of int32 is a numeric range.
  // (Compared as a type string: "ai" is definite, so this is the same test
  // as g_variant_is_of_type, without validating "ai" again at every call.)
  // The key is not known here: the line names the range by its type.
  if (strcmp(g_variant_get_type_string(range), "ai") != 0) {
    lumo::log_debug("a range of the type %s is no numeric range (ai): no FloatRange",
                    g_variant_get_type_string(range));
    return NULL;
  }
  gsize n = 0;
  const gint32 *limits = static_cast<const gint32 *>(g_variant_get_fixed_array(range, &n, sizeof(gint32)));
  if (n < 2) {
    lumo::log_debug("a numeric range of %" G_GSIZE_FORMAT " numbers has no minimum and maximum: no FloatRange", n);
    return NULL;
  }
  return get_float_range(props->s, static_cast<float>(limits[0]), static_cast<float>(limits[1]));
}

void lumo_get_enum_range(LumoProperties *props, gint32 key, GVariant *range, LumoEnumRange *enum_range) {
  LUMO_RETURN_IF_FAIL(props != NULL);
  // Not left to the arena: a NULL context would give NULL arrays.
  LUMO_RETURN_IF_FAIL(props->s != NULL);
  LUMO_RETURN_IF_FAIL(props->timg_mapping != NULL);
  LUMO_RETURN_IF_FAIL_TEXT(range != NULL, "range");
  LUMO_RETURN_IF_FAIL_TEXT(enum_range != NULL, "enum_range");

  const lumo::EnumCandidates *list = find_candidates(key);
  if (list == NULL)
    return;
  allocate<LumoEnumRange, gint32>(props->s, enum_range, list->n_pairs);
  if (!range_of_type(props, key, range, key == lumo::kAutoFocusKey ? "ai" : "as"))
    return;
  if (key == lumo::kAutoFocusKey)
    match_number_candidates(props, range, enum_range, list->pairs, list->n_pairs);
  else
    lumo::match_enum_candidates(props, range, enum_range, list->pairs, list->n_pairs);
}

void lumo_get_string_enum_range(LumoProperties *props, gint32 key, GVariant *range,
                                LumoEnumStringRange *enum_string_range) {
  LUMO_RETURN_IF_FAIL(props != NULL);
  LUMO_RETURN_IF_FAIL(props->s != NULL);
  LUMO_RETURN_IF_FAIL(props->timg_mapping != NULL);
  LUMO_RETURN_IF_FAIL_TEXT(enum_string_range != NULL, "enum_string_range");

  struct soap *s = props->s;
  if (key == lumo::kDefogKey) {
    constexpr guint32 capacity = G_N_ELEMENTS(lumo::kDefogCandidates);
    allocate<LumoEnumStringRange, char *>(s, enum_string_range, capacity);
    // No range (not tested by the callers) lists nothing.
    if (range != NULL && !range_of_type(props, key, range, "as"))
      return;
    const gsize n = list_length(range);
    for (gsize i = 0; i < n; i++) {
      g_autoptr(GVariant) child = g_variant_get_child_value(range, i);
      const char *word = lumo::variant_string(child);
      if (word == NULL)
        continue;
      for (const lumo::WordString &pair : lumo::kDefogCandidates) {
        if (g_ascii_strcasecmp(word, pair.word) != 0)
          continue;
        if (enum_string_range->count < capacity) {
          enum_string_range->names[enum_string_range->count] = tresk_strdup(s, pair.word);
          enum_string_range->values[enum_string_range->count] = tresk_strdup(s, pair.onvif);
          enum_string_range->count++;
        }
        break;
      }
    }
  } else if (key == lumo::kToneCompensationModesKey) {
    // A fixed list; the range is not consulted.
    constexpr guint32 capacity = G_N_ELEMENTS(lumo::kToneCompensationModes);
    allocate<LumoEnumStringRange, char *>(s, enum_string_range, capacity);
    for (const lumo::WordString &pair : lumo::kToneCompensationModes) {
      enum_string_range->names[enum_string_range->count] = tresk_strdup(s, pair.word);
      enum_string_range->values[enum_string_range->count] = tresk_strdup(s, pair.onvif);
      enum_string_range->count++;
    }
  }
}

}  // extern "C"
