// Settings reader (GetImagingSettings): builds the ONVIF ImagingSettings20
// tree of one video source from a property snapshot.
//
// The reader is driven only by which setting keys the snapshot yields, so the
// same code serves both daemons' maps.  Every value taken from the snapshot
// is released right after its conversion; the tree lives in the request's
// arena and keeps no reference to the snapshot.  A value of the wrong type
// (a word where a number is read, or the reverse) counts as absent: it
// fills no field and creates no record of its own.

#include <glib.h>

#include "check.h"
#include "lumo-imaging.h"
#include "map/conversions.h"
#include "platform/onvif-records.h"
#include "platform/platform.h"

namespace {

// Setting keys read here (numbers of the property map).
enum Key : gint32 {
  kBacklightMode = 0,
  kBrightness = 1,
  kColorSaturation = 2,
  kContrast = 3,
  kExposureMode = 4,
  kExposurePriority = 5,
  kMinExposureTime = 7,
  kMaxExposureTime = 8,
  kMinGain = 9,
  kMaxGain = 10,
  kMinIris = 11,
  kMaxIris = 12,
  kExposureTime = 13,
  kGain = 15,
  kIris = 17,
  kIrCutFilter = 19,
  kSharpness = 20,
  kWhiteBalanceMode = 21,
  kWideDynamicMode = 22,
  kStabilizationMode = 23,
  kStabilizationLevel = 24,
  kDefogMode = 25,
  kDefogLevel = 26,
  kAutoFocusMode = 27,
  kFocusNearLimit = 28,
  kFocusFarLimit = 29,
  kFocusDefaultSpeed = 30,
  kToneCompensation = 31,
  kWindowLeft = 33,
  kWindowRight = 34,
  kWindowTop = 35,
  kWindowBottom = 36,
  kWindowType = 37,
  kNoiseReductionOff = 39,
  kNoiseReductionLevel = 40,
};

// Any of these makes an Exposure20 record, whatever the type of its value.
// Keys 11 and 12 and the window keys do not count.
constexpr gint32 kExposureKeys[] = {kExposureMode, kExposurePriority, kMinExposureTime,
                                    kMaxExposureTime, kMinGain, kMaxGain,
                                    kExposureTime, kGain, kIris};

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

  // Records and enum cells come cleared: the fields the reader does not
  // set must read as NULL or 0.
  template <typename T>
  T *record() const {
    return static_cast<T *>(tresk_malloc0(s, sizeof(T)));
  }

  // The key's float cell, or NULL when it is absent or not an int32.
  float *cell(gint32 key) const {
    g_autoptr(GVariant) value = lookup(key);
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
    g_autoptr(GVariant) value = lookup(key);
    if (lumo::variant_string(value) == NULL)
      return false;
    *out = vorn_onvif_map_enum_value(key, value);
    return true;
  }

  gint32 *enum_cell(gint32 key) const {
    gint32 onvif = 0;
    if (!mode(key, &onvif))
      return NULL;
    gint32 *c = record<gint32>();
    *c = onvif;
    return c;
  }

  void backlight(struct tt__ImagingSettings20 *settings) const {
    gint32 onvif = 0;
    if (!mode(kBacklightMode, &onvif))
      return;
    // From tresk_malloc: both fields are written here.
    auto *bc = static_cast<struct tt__BacklightCompensation20 *>(
        tresk_malloc(s, sizeof(struct tt__BacklightCompensation20)));
    bc->Mode = onvif;
    bc->Level = NULL;
    settings->BacklightCompensation = bc;
  }

  struct tt__Rectangle *window() const {
    g_autoptr(GVariant) type = lookup(kWindowType);
    const char *w = lumo::variant_string(type);
    if (w == NULL || g_ascii_strcasecmp(w, "include") != 0)
      return NULL;
    auto *rect = record<struct tt__Rectangle>();
    set_cell(&rect->left, kWindowLeft);
    set_cell(&rect->right, kWindowRight);
    set_cell(&rect->top, kWindowTop);
    set_cell(&rect->bottom, kWindowBottom);
    return rect;
  }

  void exposure(struct tt__ImagingSettings20 *settings) const {
    bool present = false;
    for (gint32 key : kExposureKeys)
      if ((present = lumo_property_supported(props, key)))
        break;
    if (!present)
      return;
    auto *exp = record<struct tt__Exposure20>();
    gint32 onvif = tt__ExposureMode__AUTO;
    mode(kExposureMode, &onvif);
    exp->Mode = onvif;
    exp->Priority = enum_cell(kExposurePriority);
    exp->Window = window();
    set_cell(&exp->MinExposureTime, kMinExposureTime);
    set_cell(&exp->MaxExposureTime, kMaxExposureTime);
    set_cell(&exp->MinGain, kMinGain);
    set_cell(&exp->MaxGain, kMaxGain);
    set_cell(&exp->MinIris, kMinIris);
    set_cell(&exp->MaxIris, kMaxIris);
    set_cell(&exp->ExposureTime, kExposureTime);
    set_cell(&exp->Gain, kGain);
    set_cell(&exp->Iris, kIris);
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
    focus->AutoFocusMode = vorn_onvif_map_enum_value(kAutoFocusMode, boxed);
    settings->Focus = focus;
    set_cell(&focus->DefaultSpeed, kFocusDefaultSpeed);
    set_cell(&focus->NearLimit, kFocusNearLimit);
    set_cell(&focus->FarLimit, kFocusFarLimit);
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
    if (!mode(kStabilizationMode, &onvif))
      return;
    settings->Extension = record<struct tt__ImagingSettingsExtension20>();
    auto *is = record<struct tt__ImageStabilization>();
    is->Mode = onvif;
    set_cell(&is->Level, kStabilizationLevel);
    settings->Extension->ImageStabilization = is;
  }

  void tone_compensation(struct tt__ImagingSettings20 *settings) const {
    g_autoptr(GVariant) value = lookup(kToneCompensation);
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
    g_autoptr(GVariant) value = lookup(kDefogMode);
    if (lumo::variant_string(value) == NULL)
      return;
    struct tt__ImagingSettingsExtension203 *ext = chain(settings);
    auto *df = record<struct tt__Defogging>();
    df->Mode = vorn_onvif_map_enum_str_value(props, kDefogMode, value);
    g_autoptr(GVariant) level = lookup(kDefogLevel);
    df->Level = percent_cell(level);
    ext->Defogging = df;
  }

  void noise_reduction(struct tt__ImagingSettings20 *settings) const {
    gint32 number_level = 0;
    {
      g_autoptr(GVariant) value = lookup(kNoiseReductionLevel);
      if (!lumo::variant_int32(value, &number_level))
        return;
    }
    float level = static_cast<float>(number_level);
    struct tt__ImagingSettingsExtension203 *ext = chain(settings);
    auto *nr = record<struct tt__NoiseReduction>();
    {
      g_autoptr(GVariant) off = lookup(kNoiseReductionOff);
      const char *w = lumo::variant_string(off);
      if (w != NULL && g_ascii_strcasecmp(w, "off") == 0)
        level = 0.0f;
    }
    normalize(&level, kPercentMax, kPercentMin);
    nr->Level = level;
    ext->NoiseReduction = nr;
  }
};

}  // namespace

extern "C" gboolean lumo_get_settings(LumoProperties *props, struct tt__ImagingSettings20 *settings) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(props->s != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(settings != NULL, FALSE);

  const Reader r{props, props->s};
  r.backlight(settings);
  r.set_cell(&settings->Brightness, kBrightness);
  r.set_cell(&settings->ColorSaturation, kColorSaturation);
  r.set_cell(&settings->Contrast, kContrast);
  r.exposure(settings);
  r.focus(settings);
  if (gint32 *ir = r.enum_cell(kIrCutFilter))
    settings->IrCutFilter = ir;
  r.set_cell(&settings->Sharpness, kSharpness);
  gint32 onvif = 0;
  if (r.mode(kWideDynamicMode, &onvif)) {
    settings->WideDynamicRange = r.record<struct tt__WideDynamicRange20>();
    settings->WideDynamicRange->Mode = onvif;
  }
  if (r.mode(kWhiteBalanceMode, &onvif)) {
    settings->WhiteBalance = r.record<struct tt__WhiteBalance20>();
    settings->WhiteBalance->Mode = onvif;
  }
  r.stabilization(settings);
  r.tone_compensation(settings);
  r.defogging(settings);
  r.noise_reduction(settings);
  return TRUE;
}
