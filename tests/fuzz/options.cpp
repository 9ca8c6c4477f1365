// Fuzz target: the option builders (GetOptions) on arbitrary range values.
//
// Input: a flags byte (bit 0: odd keys live in the stream category), the
// length of the legacy range dictionary (2 bytes, little-endian), the legacy
// ranges and then the stream ranges, both serialised a{sv} under the property
// names "k<key>".  Every key of the map is looked up and its range, whatever
// its type, handed to every builder, as a server answering GetOptions would.
//
// A float range exists only for a list of at least two int32 and holds the
// first two; an enum range lists only candidates of its key that the range
// names, within the capacity of its arrays, all in the arena.
#include "fuzz.h"
#include "map/conversions.h"
#include "tresk-standin.h"

namespace {

const lumo::EnumCandidates *candidates_of(gint32 key) {
  for (const lumo::EnumCandidates &list : lumo::kEnumCandidates)
    if (list.key == key)
      return &list;
  return NULL;
}

// Whether `range` lists `word` (ignoring ASCII case), or for key 27 the
// int32 that `word` spells.
bool range_names(GVariant *range, gint32 key, const char *word) {
  if (!g_variant_type_is_array(g_variant_get_type(range)))
    return false;
  for (gsize i = 0; i < g_variant_n_children(range); i++) {
    g_autoptr(GVariant) child = g_variant_get_child_value(range, i);
    if (key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE) {
      if (g_variant_is_of_type(child, G_VARIANT_TYPE_INT32) &&
          g_variant_get_int32(child) == g_ascii_strtoll(word, NULL, 10))
        return true;
    } else if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING) &&
               g_ascii_strcasecmp(g_variant_get_string(child, NULL), word) == 0) {
      return true;
    }
  }
  return false;
}

void check_float_range(LumoProperties *props, GVariant *range) {
  struct tt__FloatRange *fr = lumo_get_float_range(props, range);
  gsize n = 0;
  const gint32 *limits = NULL;
  if (g_variant_is_of_type(range, G_VARIANT_TYPE("ai")))
    limits = static_cast<const gint32 *>(g_variant_get_fixed_array(range, &n, sizeof(gint32)));
  FUZZ_CHECK((fr != NULL) == (n >= 2));
  if (fr != NULL) {
    FUZZ_CHECK(tresk_soap_owns(props->s, fr, sizeof *fr));
    FUZZ_CHECK(fr->Min == static_cast<float>(limits[0]) && fr->Max == static_cast<float>(limits[1]));
  }
}

void check_enum_range(LumoProperties *props, gint32 key, GVariant *range) {
  LumoEnumRange er = {NULL, NULL, 77};
  lumo_get_enum_range(props, key, range, &er);
  const lumo::EnumCandidates *list = candidates_of(key);
  if (list == NULL) {
    FUZZ_CHECK(er.names == NULL && er.values == NULL && er.count == 77);
    return;
  }
  FUZZ_CHECK(er.count <= list->n_pairs);
  FUZZ_CHECK(tresk_soap_owns(props->s, er.names, list->n_pairs * sizeof(char *)));
  FUZZ_CHECK(tresk_soap_owns(props->s, er.values, list->n_pairs * sizeof(gint32)));
  for (guint32 i = 0; i < er.count; i++) {
    bool candidate = false;
    for (guint32 c = 0; c < list->n_pairs; c++)
      candidate = candidate || (g_strcmp0(er.names[i], list->pairs[c].word) == 0 &&
                                er.values[i] == list->pairs[c].value);
    FUZZ_CHECK(candidate);
    FUZZ_CHECK(tresk_soap_owns(props->s, er.names[i], strlen(er.names[i]) + 1));
    FUZZ_CHECK(range_names(range, key, er.names[i]));
  }
}

void check_string_enum_range(LumoProperties *props, gint32 key, GVariant *range) {
  LumoEnumStringRange esr = {NULL, NULL, 77};
  lumo_get_string_enum_range(props, key, range, &esr);
  const lumo::WordString *pairs = NULL;
  guint32 capacity = 0;
  if (key == LUMO_KEY_DEFOGGING_MODE) {
    pairs = lumo::kDefogCandidates;
    capacity = G_N_ELEMENTS(lumo::kDefogCandidates);
  } else if (key == LUMO_KEY_TONE_COMPENSATION_MODES) {
    pairs = lumo::kToneCompensationModes;
    capacity = G_N_ELEMENTS(lumo::kToneCompensationModes);
  } else {
    FUZZ_CHECK(esr.names == NULL && esr.values == NULL && esr.count == 77);
    return;
  }
  FUZZ_CHECK(esr.count <= capacity);
  FUZZ_CHECK(tresk_soap_owns(props->s, esr.names, capacity * sizeof(char *)));
  FUZZ_CHECK(tresk_soap_owns(props->s, esr.values, capacity * sizeof(char *)));
  for (guint32 i = 0; i < esr.count; i++) {
    bool candidate = false;
    for (guint32 c = 0; c < capacity; c++)
      candidate = candidate || (g_strcmp0(esr.names[i], pairs[c].word) == 0 &&
                                g_strcmp0(esr.values[i], pairs[c].onvif) == 0);
    FUZZ_CHECK(candidate);
    FUZZ_CHECK(tresk_soap_owns(props->s, esr.names[i], strlen(esr.names[i]) + 1));
    FUZZ_CHECK(tresk_soap_owns(props->s, esr.values[i], strlen(esr.values[i]) + 1));
    // The tone compensation modes are a fixed list, not read from the range.
    if (key == LUMO_KEY_DEFOGGING_MODE)
      FUZZ_CHECK(range_names(range, key, esr.names[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumofuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const size_t legacy_size = in.byte() | (static_cast<size_t>(in.byte()) << 8);

  g_autoptr(TreskSoap) s = tresk_soap_new();
  tresk_soap_set_checking(s, TRUE);
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  props.timg_mapping = lumofuzz::fuzz_map((flags & 1) != 0);
  props.legacy_ranges = in.variant(G_VARIANT_TYPE_VARDICT, legacy_size);
  props.stream_ranges = in.rest(G_VARIANT_TYPE_VARDICT);

  for (gint32 key = -1; key <= LUMO_KEY_LAST + 1; key++) {
    GVariant *found = NULL;
    if (!lumo_get_range(&props, key, &found))
      continue;
    g_autoptr(GVariant) range = found;
    check_float_range(&props, range);
    check_enum_range(&props, key, range);
    check_string_enum_range(&props, key, range);
  }
  lumo_free_properties(&props);
  return 0;
}
