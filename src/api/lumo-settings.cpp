// Settings reader (GetImagingSettings): builds the ONVIF ImagingSettings20
// tree of one video source from a property snapshot.
//
// The reader is driven only by which setting keys the snapshot yields, so the
// same code serves both daemons' maps.  Every value taken from the snapshot
// is released right after its conversion; the tree lives in the request's
// arena and keeps no reference to the snapshot.  A value of the wrong type
// (a word where a number is read, or the reverse) counts as absent: it
// fills no field and creates no record of its own.  Such values are named
// in one debug line per call, since the answer lacks them without a failed
// call to say so.
//
// The records are those of the binding the library is built against
// (platform/binding.h): each value is stored through the type of its member
// there, an enum or a 32-bit integer, a float cell or a plain float.
//
// The members go in the order of the table of settings (settings.def).  A
// member whose fill is PLAIN there is filled from its key by the table's
// member column once its record exists; the others (the records and their
// required modes, the Window, the levels and mode strings of the
// extensions) are filled by hand below, and kByHand lists their keys.

#include <glib.h>

#include <type_traits>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "map/conversions.h"
#include "map/settings-members.h"
#include "map/settings-table.h"
#include "platform/binding.h"
#include "platform/platform.h"

namespace {

// Any of these makes an Exposure20 record, whatever the type of its value.
// LUMO_KEY_MIN_IRIS, LUMO_KEY_MAX_IRIS and the window keys do not count.
constexpr gint32 kExposureKeys[] = {LUMO_KEY_EXPOSURE_MODE,     LUMO_KEY_EXPOSURE_PRIORITY,
                                    LUMO_KEY_MIN_EXPOSURE_TIME, LUMO_KEY_MAX_EXPOSURE_TIME,
                                    LUMO_KEY_MIN_GAIN,          LUMO_KEY_MAX_GAIN,
                                    LUMO_KEY_EXPOSURE_TIME,     LUMO_KEY_GAIN,
                                    LUMO_KEY_IRIS};

// The exposure window's edge keys, in the order they are read.
constexpr gint32 kWindowEdgeKeys[] = {LUMO_KEY_EXPOSURE_WINDOW_LEFT, LUMO_KEY_EXPOSURE_WINDOW_RIGHT,
                                      LUMO_KEY_EXPOSURE_WINDOW_TOP, LUMO_KEY_EXPOSURE_WINDOW_BOTTOM};

// ExposureMode AUTO, the mode of an Exposure20 record without
// LUMO_KEY_EXPOSURE_MODE.
constexpr gint32 kExposureAuto = 0;

// Percentages of the daemon become fractions.
constexpr float kPercentMax = 100.0f;
constexpr float kPercentMin = 0.0f;

struct Reader {
  LumoProperties *props;
  struct soap *s;

  // The key's value (a new reference), or NULL when the snapshot has none.
  GVariant *lookup(gint32 key) const {
    GVariant *value = NULL;
    if (!lumo_lookup_value(props, key, &value))
      return NULL;
    return value;
  }

  // The values left out for their type, "Name (s where i is read), ...";
  // NULL while there are none.
  mutable GString *wrong = NULL;

  // The key's value (a new reference) when it has the type `expected`;
  // NULL when the snapshot has none, and NULL with a note in `wrong` when
  // it has another type.
  GVariant *typed(gint32 key, const GVariantType *expected) const {
    GVariant *value = lookup(key);
    if (value == NULL || g_variant_is_of_type(value, expected))
      return value;
    if (wrong == NULL)
      wrong = g_string_new(NULL);
    else
      g_string_append(wrong, ", ");
    g_string_append_printf(wrong, "%s (%s where %.*s is read)", lumo_get_property_name(props, key),
                           g_variant_get_type_string(value), static_cast<int>(g_variant_type_get_string_length(expected)),
                           g_variant_type_peek_string(expected));
    g_variant_unref(value);
    return NULL;
  }

  // An int32 value (a number) or a string value (a word) of the key.
  GVariant *number(gint32 key) const { return typed(key, G_VARIANT_TYPE_INT32); }
  GVariant *word(gint32 key) const { return typed(key, G_VARIANT_TYPE_STRING); }

  // The line naming the values left out, once per call.
  void report_wrong() const {
    if (wrong == NULL)
      return;
    lumo::log_debug("video source %d: values of the wrong type left out of the settings: %s", props->source,
                    wrong->str);
    g_string_free(wrong, TRUE);
    wrong = NULL;
  }

  // Records and enum cells come cleared: the fields the reader does not
  // set must read as NULL or 0.
  template <typename T>
  T *record() const {
    return static_cast<T *>(tresk_malloc0(s, sizeof(T)));
  }

  // The key's float cell, or NULL when it is absent or not an int32.
  float *cell(gint32 key) const {
    g_autoptr(GVariant) value = number(key);
    return get_soap_float(s, value);
  }

  // A float cell of `value` scaled from a percentage to a fraction, or
  // NULL when `value` is absent or not an int32.
  float *percent_cell(GVariant *value) const {
    float *c = get_soap_float(s, value);
    if (c != NULL)
      normalize(c, kPercentMax, kPercentMin);
    return c;
  }

  // Stores the key's float cell in *field when there is one; an absent or
  // wrong-typed key leaves the field as it was.
  void set_cell(float **field, gint32 key) const {
    float *c = cell(key);
    if (c != NULL)
      *field = c;
  }

  // The conversion of a mode key into *out; false (out untouched) when
  // the key is absent or its value is not a word.
  bool mode(gint32 key, gint32 *out) const {
    g_autoptr(GVariant) value = word(key);
    if (lumo::variant_string(value) == NULL)
      return false;
    *out = vorn_onvif_map_enum_value(key, value);
    return true;
  }

  // The conversion of a mode key in a new enum cell hung on *member (an
  // enum or a 32-bit integer cell, as the binding has it); the member is
  // left as it was when the key is absent or not a word.
  template <typename E>
  void set_enum_cell(E *&member, gint32 key) const {
    gint32 onvif = 0;
    if (mode(key, &onvif))
      lumo::binding::set_enum_cell(member, s, onvif);
  }

  void backlight(struct tt__ImagingSettings20 *settings) const {
    using Record = struct tt__BacklightCompensation20;
    gint32 onvif = 0;
    if (!mode(LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, &onvif))
      return;
    // From tresk_malloc: both fields are written here.
    auto *bc = lumo::binding::filled_record<Record, sizeof(Record::Mode) + sizeof(Record::Level)>(s);
    lumo::binding::set_enum(bc->Mode, onvif);
    bc->Level = NULL;
    settings->BacklightCompensation = bc;
  }

  // The window of an "include" window type.  Edges held as float cells are
  // each set when their key is present.  Plain-float edges cannot be absent,
  // so such a window is made only when all four edge keys are present.
  template <typename Rect = struct tt__Rectangle>
  Rect *window() const {
    g_autoptr(GVariant) type = word(LUMO_KEY_EXPOSURE_WINDOW_TYPE);
    const char *w = lumo::variant_string(type);
    if (w == NULL || g_ascii_strcasecmp(w, "include") != 0)
      return NULL;
    if constexpr (std::is_pointer_v<decltype(Rect::left)>) {
      auto *rect = record<Rect>();
      set_cell(&rect->left, LUMO_KEY_EXPOSURE_WINDOW_LEFT);
      set_cell(&rect->right, LUMO_KEY_EXPOSURE_WINDOW_RIGHT);
      set_cell(&rect->top, LUMO_KEY_EXPOSURE_WINDOW_TOP);
      set_cell(&rect->bottom, LUMO_KEY_EXPOSURE_WINDOW_BOTTOM);
      return rect;
    } else {
      float edges[G_N_ELEMENTS(kWindowEdgeKeys)];
      for (gsize i = 0; i < G_N_ELEMENTS(kWindowEdgeKeys); i++) {
        g_autoptr(GVariant) value = number(kWindowEdgeKeys[i]);
        gint32 number = 0;
        if (!lumo::variant_int32(value, &number))
          return NULL;
        // The same conversion as a float cell's (get_soap_float).
        edges[i] = static_cast<float>(number);
      }
      auto *rect = record<Rect>();
      rect->left = edges[0];
      rect->right = edges[1];
      rect->top = edges[2];
      rect->bottom = edges[3];
      return rect;
    }
  }

  void exposure(struct tt__ImagingSettings20 *settings) const {
    bool present = false;
    for (gint32 key : kExposureKeys)
      if ((present = lumo_property_supported(props, key)))
        break;
    if (!present)
      return;
    auto *exp = record<struct tt__Exposure20>();
    gint32 onvif = kExposureAuto;
    mode(LUMO_KEY_EXPOSURE_MODE, &onvif);
    lumo::binding::set_enum(exp->Mode, onvif);
    settings->Exposure = exp;
  }

  void focus(struct tt__ImagingSettings20 *settings) const {
    const gint32 source = props->source;
    if (!lumo_focus_auto(source) && !lumo_motorized_focus_auto(source))
      return;
    gint32 reported = 0;
    if (!lumo_focus_get_auto(source, &reported))
      return;
    auto *focus = record<struct tt__FocusConfiguration20>();
    g_autoptr(GVariant) boxed = g_variant_ref_sink(g_variant_new_int32(reported));
    lumo::binding::set_enum(focus->AutoFocusMode,
                            vorn_onvif_map_enum_value(LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, boxed));
    settings->Focus = focus;
  }

  // The ImagingSettingsExtension203 record at the end of the chain,
  // creating and linking whatever links are missing.
  struct tt__ImagingSettingsExtension203 *chain(struct tt__ImagingSettings20 *settings) const {
    if (settings->Extension == NULL)
      settings->Extension = record<struct tt__ImagingSettingsExtension20>();
    if (settings->Extension->Extension == NULL)
      settings->Extension->Extension = record<struct tt__ImagingSettingsExtension202>();
    struct tt__ImagingSettingsExtension202 *ext202 = settings->Extension->Extension;
    if (ext202->Extension == NULL)
      ext202->Extension = record<struct tt__ImagingSettingsExtension203>();
    return ext202->Extension;
  }

  void stabilization(struct tt__ImagingSettings20 *settings) const {
    gint32 onvif = 0;
    if (!mode(LUMO_KEY_IMAGE_STABILIZATION_MODE, &onvif))
      return;
    settings->Extension = record<struct tt__ImagingSettingsExtension20>();
    auto *is = record<struct tt__ImageStabilization>();
    lumo::binding::set_enum(is->Mode, onvif);
    settings->Extension->ImageStabilization = is;
  }

  void tone_compensation(struct tt__ImagingSettings20 *settings) const {
    g_autoptr(GVariant) value = number(LUMO_KEY_TONE_COMPENSATION);
    gint32 level = 0;
    if (!lumo::variant_int32(value, &level))
      return;
    struct tt__ImagingSettingsExtension203 *ext = chain(settings);
    auto *tc = record<struct tt__ToneCompensation>();
    tc->Mode = tresk_strdup(s, level != 0 ? "ON" : "OFF");
    tc->Level = percent_cell(value);
    ext->ToneCompensation = tc;
  }

  void defogging(struct tt__ImagingSettings20 *settings) const {
    g_autoptr(GVariant) value = word(LUMO_KEY_DEFOGGING_MODE);
    if (lumo::variant_string(value) == NULL)
      return;
    struct tt__ImagingSettingsExtension203 *ext = chain(settings);
    auto *df = record<struct tt__Defogging>();
    df->Mode = vorn_onvif_map_enum_str_value(props, LUMO_KEY_DEFOGGING_MODE, value);
    g_autoptr(GVariant) level = number(LUMO_KEY_DEFOGGING_LEVEL);
    df->Level = percent_cell(level);
    ext->Defogging = df;
  }

  void wide_dynamic_range(struct tt__ImagingSettings20 *settings) const {
    gint32 onvif = 0;
    if (!mode(LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, &onvif))
      return;
    settings->WideDynamicRange = record<struct tt__WideDynamicRange20>();
    lumo::binding::set_enum(settings->WideDynamicRange->Mode, onvif);
  }

  void white_balance(struct tt__ImagingSettings20 *settings) const {
    gint32 onvif = 0;
    if (!mode(LUMO_KEY_WHITE_BALANCE_MODE, &onvif))
      return;
    settings->WhiteBalance = record<struct tt__WhiteBalance20>();
    lumo::binding::set_enum(settings->WhiteBalance->Mode, onvif);
  }

  // The plain fill of a member at address m (nullptr while its record is
  // absent) from its key: a float cell (a level scaled from percent) or an
  // enumeration cell.
  template <typename P>
  void fill(P m, gint32 key, bool level) const {
    using M = lumo::settings::MemberType<P>;
    if (m == nullptr)
      return;
    if constexpr (std::is_same_v<M, float *>) {
      if (level) {
        g_autoptr(GVariant) value = number(key);
        float *c = percent_cell(value);
        if (c != NULL)
          *m = c;
      } else {
        set_cell(m, key);
      }
    } else if constexpr (lumo::binding::kEnumCell<M>) {
      (void)level;
      set_enum_cell(*m, key);
    } else {
      static_assert(sizeof(P) == 0,
                    "settings.def: a PLAIN fill needs a float cell or an enumeration cell; fill this member BY_HAND");
    }
  }

  // The fills written by hand, at the row of their key in the table.
  void by_hand(gint32 key, struct tt__ImagingSettings20 *settings) const {
    switch (key) {
      case LUMO_KEY_BACKLIGHT_COMPENSATION_MODE:
        backlight(settings);
        break;
      case LUMO_KEY_EXPOSURE_MODE:
        exposure(settings);
        break;
      case LUMO_KEY_EXPOSURE_WINDOW_BOTTOM:  // the first edge of the table: the whole Window
        if (settings->Exposure != NULL)
          settings->Exposure->Window = window();
        break;
      case LUMO_KEY_FOCUS_AUTO_FOCUS_MODE:
        focus(settings);
        break;
      case LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE:
        wide_dynamic_range(settings);
        break;
      case LUMO_KEY_WHITE_BALANCE_MODE:
        white_balance(settings);
        break;
      case LUMO_KEY_IMAGE_STABILIZATION_MODE:
        stabilization(settings);
        break;
      case LUMO_KEY_TONE_COMPENSATION_MODES:  // the mode and the level from one value
        tone_compensation(settings);
        break;
      case LUMO_KEY_DEFOGGING_MODE:  // with its level
        defogging(settings);
        break;
      case LUMO_KEY_NOISE_REDUCTION_LEVEL:
        noise_reduction(settings);
        break;
      default:  // the rest of a member filled above
        break;
    }
  }

  void noise_reduction(struct tt__ImagingSettings20 *settings) const {
    gint32 number_level = 0;
    {
      g_autoptr(GVariant) value = number(LUMO_KEY_NOISE_REDUCTION_LEVEL);
      if (!lumo::variant_int32(value, &number_level))
        return;
    }
    float level = static_cast<float>(number_level);
    struct tt__ImagingSettingsExtension203 *ext = chain(settings);
    auto *nr = record<struct tt__NoiseReduction>();
    {
      g_autoptr(GVariant) off = word(LUMO_KEY_NOISE_REDUCTION);
      const char *w = lumo::variant_string(off);
      if (w != NULL && g_ascii_strcasecmp(w, "off") == 0)
        level = 0.0f;
    }
    normalize(&level, kPercentMax, kPercentMin);
    lumo::binding::set_float(nr->Level, s, level);
    ext->NoiseReduction = nr;
  }
};

// The keys that by_hand fills: every row of fill BY_HAND, and only those.
constexpr gint32 kByHand[] = {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE,
                              LUMO_KEY_EXPOSURE_MODE,
                              LUMO_KEY_EXPOSURE_WINDOW_BOTTOM,
                              LUMO_KEY_EXPOSURE_WINDOW_TOP,
                              LUMO_KEY_EXPOSURE_WINDOW_RIGHT,
                              LUMO_KEY_EXPOSURE_WINDOW_LEFT,
                              LUMO_KEY_FOCUS_AUTO_FOCUS_MODE,
                              LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE,
                              LUMO_KEY_WHITE_BALANCE_MODE,
                              LUMO_KEY_IMAGE_STABILIZATION_MODE,
                              LUMO_KEY_TONE_COMPENSATION_MODES,
                              LUMO_KEY_TONE_COMPENSATION,
                              LUMO_KEY_DEFOGGING_MODE,
                              LUMO_KEY_DEFOGGING_LEVEL,
                              LUMO_KEY_NOISE_REDUCTION_LEVEL};

constexpr bool by_hand_listed() {
  using lumo::settings::Fill;
  size_t rows = 0;
  for (const lumo::settings::Setting &s : lumo::settings::kSettings) {
    if (s.fill != Fill::ByHand)
      continue;
    rows++;
    bool listed = false;
    for (gint32 key : kByHand)
      listed = listed || key == s.key;
    if (!listed)
      return false;
  }
  return rows == G_N_ELEMENTS(kByHand);
}
static_assert(by_hand_listed(),
              "settings.def: a row of fill BY_HAND has no code of its own in lumo_get_settings "
              "(src/api/lumo-settings.cpp, kByHand and Reader::by_hand), or kByHand names a key of another fill");

// One step of the reader per row with an ONVIF member, in table order.
struct Step {
  gint32 key;
  void (*plain)(const Reader &r, struct tt__ImagingSettings20 *s);  // NULL: by hand or nothing
};
#define LUMO_UNPACK(...) __VA_ARGS__
#define STEPS(...) LUMO_PP_EACH(LUMO_PP_STEP, __VA_ARGS__)
#define FILL_PLAIN(key, kind, member)                                                               \
  Step{key, [](const Reader &r, struct tt__ImagingSettings20 *s) {                                  \
         r.fill(lumo::settings::member_at(s STEPS member), key, lumo::settings::Kind::kind == lumo::settings::Kind::Level); \
       }},
#define FILL_BY_HAND(key, kind, member) Step{key, NULL},
#define FILL_NONE(key, kind, member)
#define LUMO_AT(...) (__VA_ARGS__)
#define LUMO_NOWHERE ()
#define LUMO_SETTING(key, image_control, video_control, path, kind, enumeration, writable, member, fill, option, \
                     valid, description)                                                                         \
  FILL_##fill(key, LUMO_KIND_##kind, member)
#define LUMO_KIND_NUMBER Number
#define LUMO_KIND_LEVEL Level
#define LUMO_KIND_MODE Mode
#define LUMO_KIND_STRING_MODE StringMode
#define LUMO_KIND_WORD Word
constexpr Step kSteps[] = {
#include "map/settings.def"
};
#undef LUMO_KIND_NUMBER
#undef LUMO_KIND_LEVEL
#undef LUMO_KIND_MODE
#undef LUMO_KIND_STRING_MODE
#undef LUMO_KIND_WORD
#undef FILL_NONE
#undef FILL_BY_HAND
#undef FILL_PLAIN
#undef STEPS
#undef LUMO_UNPACK

}  // namespace

extern "C" gboolean lumo_get_settings(LumoProperties *props, struct tt__ImagingSettings20 *settings) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(props->s != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(settings != NULL, FALSE);

  const Reader r{props, props->s};
  for (const Step &step : kSteps) {
    if (step.plain != NULL)
      step.plain(r, settings);
    else
      r.by_hand(step.key, settings);
  }
  r.report_wrong();
  return TRUE;
}
