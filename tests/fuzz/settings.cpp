// Fuzz target: the settings reader (GetImagingSettings) on arbitrary
// property dictionaries.
//
// Input: a flags byte (bit 0: the focus service reports autofocus, bit 1:
// motorised autofocus, bit 2: it has a mode; bit 3: odd keys live in the
// stream category), the focus mode (int32), the length of the legacy
// dictionary (2 bytes, little-endian), the legacy dictionary and then the
// stream dictionary, both serialised a{sv} under the property names "k<key>".
//
// The tree must come out whole: every block in the arena and of the right
// kind, no field left to uninitialised memory, nothing that points into the
// dictionaries (they are released before the tree is walked), and the plain
// float cells present exactly for the keys whose value is an int32.
#include <string>

#include "../settings/tree.h"
#include "fuzz.h"
#include "tresk-standin.h"

namespace {

// A plain float cell of the tree and the key it is read from.
struct Cell {
  gint32 key;
  float *tt__ImagingSettings20::*field;
};

const Cell kCells[] = {
    {LUMO_KEY_BRIGHTNESS, &tt__ImagingSettings20::Brightness},
    {LUMO_KEY_COLOR_SATURATION, &tt__ImagingSettings20::ColorSaturation},
    {LUMO_KEY_CONTRAST, &tt__ImagingSettings20::Contrast},
    {LUMO_KEY_SHARPNESS, &tt__ImagingSettings20::Sharpness},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumofuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const gint32 focus_mode = in.i32();
  const size_t legacy_size = in.byte() | (static_cast<size_t>(in.byte()) << 8);
  tresk_focus_set((flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, focus_mode);

  g_autoptr(TreskSoap) s = tresk_soap_new();
  tresk_soap_set_checking(s, TRUE);
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  props.timg_mapping = lumofuzz::fuzz_map((flags & 8) != 0);
  props.legacy_props = in.variant(G_VARIANT_TYPE_VARDICT, legacy_size);
  props.stream_props = in.rest(G_VARIANT_TYPE_VARDICT);

  // What the plain cells must hold, taken before the dictionaries go.
  bool want_cell[G_N_ELEMENTS(kCells)];
  float want_value[G_N_ELEMENTS(kCells)];
  for (size_t i = 0; i < G_N_ELEMENTS(kCells); i++) {
    g_autoptr(GVariant) value = NULL;
    lumo_lookup_value(&props, kCells[i].key, &value);
    want_cell[i] = value != NULL && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32);
    want_value[i] = want_cell[i] ? static_cast<float>(g_variant_get_int32(value)) : 0.0f;
  }

  struct tt__ImagingSettings20 settings = {};
  FUZZ_CHECK(lumo_get_settings(&props, &settings));
  lumo_free_properties(&props);

  const std::string tree = lumotest::describe(s, &settings);
  if (tree.find("<foreign>") != std::string::npos || tree.find("<kind") != std::string::npos ||
      tree.find("<set>") != std::string::npos) {
    fprintf(stderr, "tree: %s\n", tree.c_str());
    FUZZ_CHECK(!"every block of the tree is a cleared record of the arena");
  }
  for (size_t i = 0; i < G_N_ELEMENTS(kCells); i++) {
    const float *cell = settings.*kCells[i].field;
    FUZZ_CHECK((cell != NULL) == want_cell[i]);
    if (cell != NULL)
      FUZZ_CHECK(*cell == want_value[i]);
  }
  return 0;
}
