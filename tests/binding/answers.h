// The library's answers as text (describe.h), the way a SOAP server asks for
// them, through the binding that the including program is built with.  Both
// the reference program (our binding) and the binding tests (open-records.h)
// use these, so that the two texts can be compared.  Include after
// describe.h.
#ifndef LUMO_TEST_BINDING_ANSWERS_H
#define LUMO_TEST_BINDING_ANSWERS_H

#include <string>

#include "lumo-imaging.h"

namespace bindingtest {

// Focus service answers of both programs: autofocus on.
inline void set_focus() {
  tresk_focus_reset();
  tresk_focus_set(TRUE, FALSE, TRUE, 1);
}

// GetImagingSettings of one source (counted from 1) on the system bus.
inline std::string settings_answer(gint32 source) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  props.source = source;
  if (!lumo_get_properties(&props))
    return "<no properties>";
  struct tt__ImagingSettings20 settings = {};
  const gboolean ok = lumo_get_settings(&props, &settings);
  lumo_free_properties(&props);
  return ok ? describe(s, &settings) : "<no settings>";
}

// GetOptions of one source: for every key with a range, its float range,
// its allowed modes and its allowed mode strings, whichever the builders
// make of it, e.g. "1:Min=0 Max=100 4:[auto=0 hold=1]".
inline std::string options_answer(gint32 source) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  props.source = source;
  if (!lumo_get_ranges(&props)) {
    lumo_free_properties(&props);
    return "<no ranges>";
  }
  std::string out;
  for (gint32 key = 0; key <= LUMO_KEY_LAST; key++) {
    g_autoptr(GVariant) range = nullptr;
    if (!lumo_get_range(&props, key, &range))
      continue;
    std::string entry;
    if (const struct tt__FloatRange *r = lumo_get_float_range(&props, range))
      entry += describe_range(s, r);
    LumoEnumRange modes = {};
    lumo_get_enum_range(&props, key, range, &modes);
    if (modes.names != nullptr) {
      entry += "[";
      for (guint32 i = 0; i < modes.count; i++)
        entry += (i ? " " : "") + std::string(modes.names[i]) + "=" + std::to_string(modes.values[i]);
      entry += "]";
    }
    LumoEnumStringRange words = {};
    lumo_get_string_enum_range(&props, key, range, &words);
    if (words.names != nullptr) {
      entry += "[";
      for (guint32 i = 0; i < words.count; i++)
        entry += (i ? " " : "") + std::string(words.names[i]) + "=" + words.values[i];
      entry += "]";
    }
    if (!entry.empty())
      out += (out.empty() ? "" : " ") + std::to_string(key) + ":" + entry;
  }
  lumo_free_properties(&props);
  return out;
}

// A property map with a row for every key 0..40 (property "k<key>",
// legacy), so that snapshots can hold keys that neither daemon's map has.
inline GHashTable *full_map() {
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

// GetImagingSettings of a snapshot whose legacy dictionary is `dict` (GVariant
// text of an a{sv} with "k<key>" names), read through full_map().
inline std::string snapshot_answer(const char *dict) {
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  props.timg_mapping = full_map();
  g_autoptr(GError) error = nullptr;
  GVariant *parsed = g_variant_parse(G_VARIANT_TYPE("a{sv}"), dict, nullptr, nullptr, &error);
  if (parsed == nullptr)
    return std::string("<bad dictionary: ") + error->message + ">";
  props.legacy_props = parsed;  // g_variant_parse gives a full reference
  struct tt__ImagingSettings20 settings = {};
  const gboolean ok = lumo_get_settings(&props, &settings);
  lumo_free_properties(&props);
  return ok ? describe(s, &settings) : "<no settings>";
}

}  // namespace bindingtest

#endif  // LUMO_TEST_BINDING_ANSWERS_H
