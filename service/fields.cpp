// SPDX-License-Identifier: MIT
// The table of ONVIF imaging fields and the readers of a settings tree.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace isvc {

namespace {

// ONVIF enumerations by name, in schema order.
const char *const kOffOn[] = {"OFF", "ON"};
const char *const kAutoManual[] = {"AUTO", "MANUAL"};
const char *const kPriority[] = {"LowNoise", "FrameRate"};
const char *const kIrCut[] = {"ON", "OFF", "AUTO"};
const char *const kStabilization[] = {"OFF", "ON", "AUTO", "Extended"};

IsvcValue none() { return IsvcValue{FALSE, 0, 0, nullptr}; }

// A number held as a float cell, or as a plain float (present whenever its
// record is).
IsvcValue number(const float *p) { return p ? IsvcValue{TRUE, *p, 0, nullptr} : none(); }
IsvcValue number(const float &v) { return IsvcValue{TRUE, v, 0, nullptr}; }
IsvcValue number(float *const &p) { return number(static_cast<const float *>(p)); }

// An enumeration held in the record (an enum type or a 32-bit integer).
template <typename M>
IsvcValue mode(const M &m) {
  return IsvcValue{TRUE, 0, static_cast<gint32>(m), nullptr};
}
// An optional enumeration: a pointer to a cell.
template <typename M>
IsvcValue mode_cell(const M *p) {
  return p ? mode(*p) : none();
}

IsvcValue text(const char *p) { return p ? IsvcValue{TRUE, 0, 0, p} : none(); }

const tt__ImagingSettingsExtension203 *ext3(const tt__ImagingSettings20 &s) {
  if (s.Extension == nullptr || s.Extension->Extension == nullptr) return nullptr;
  return s.Extension->Extension->Extension;
}
const tt__ImageStabilization *stab(const tt__ImagingSettings20 &s) {
  return s.Extension ? s.Extension->ImageStabilization : nullptr;
}
const tt__ToneCompensation *tone(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return e ? e->ToneCompensation : nullptr;
}
const tt__Defogging *defog(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return e ? e->Defogging : nullptr;
}
const tt__NoiseReduction *noise(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return e ? e->NoiseReduction : nullptr;
}
const tt__Rectangle *window(const tt__ImagingSettings20 &s) {
  return s.Exposure ? s.Exposure->Window : nullptr;
}

#define ENUMERATION(type, names) #type, names, static_cast<int>(G_N_ELEMENTS(names))
#define NO_ENUMERATION nullptr, nullptr, 0
// A member read from `record` (an expression over s that may be NULL).
#define READ(record, how) [](const tt__ImagingSettings20 &s) { return (record) ? how : none(); }

}  // namespace

// Every member of ImagingSettings20 that the library reports.  The tone
// compensation mode is offered and written as LUMO_KEY_TONE_COMPENSATION_MODES
// but read from LUMO_KEY_TONE_COMPENSATION (ON when not 0); the focus mode
// comes from the focus service, which has no setter.
const FieldRow kRows[] = {
    {{"BacklightCompensation.Mode", ISVC_MODE, LUMO_KEY_BACKLIGHT_COMPENSATION_MODE,
      LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, ENUMERATION(BacklightCompensationMode, kOffOn), TRUE},
     READ(s.BacklightCompensation, mode(s.BacklightCompensation->Mode)), false},
    {{"BacklightCompensation.Level", ISVC_ECHO, -1, -1, NO_ENUMERATION, FALSE},
     READ(s.BacklightCompensation, number(s.BacklightCompensation->Level)), false},
    {{"Brightness", ISVC_NUMBER, LUMO_KEY_BRIGHTNESS, LUMO_KEY_BRIGHTNESS, NO_ENUMERATION, TRUE},
     [](const tt__ImagingSettings20 &s) { return number(s.Brightness); }, false},
    {{"ColorSaturation", ISVC_NUMBER, LUMO_KEY_COLOR_SATURATION, LUMO_KEY_COLOR_SATURATION, NO_ENUMERATION, TRUE},
     [](const tt__ImagingSettings20 &s) { return number(s.ColorSaturation); }, false},
    {{"Contrast", ISVC_NUMBER, LUMO_KEY_CONTRAST, LUMO_KEY_CONTRAST, NO_ENUMERATION, TRUE},
     [](const tt__ImagingSettings20 &s) { return number(s.Contrast); }, false},
    {{"Exposure.Mode", ISVC_MODE, LUMO_KEY_EXPOSURE_MODE, LUMO_KEY_EXPOSURE_MODE,
      ENUMERATION(ExposureMode, kAutoManual), TRUE},
     READ(s.Exposure, mode(s.Exposure->Mode)), false},
    {{"Exposure.Priority", ISVC_MODE, LUMO_KEY_EXPOSURE_PRIORITY, LUMO_KEY_EXPOSURE_PRIORITY,
      ENUMERATION(ExposurePriority, kPriority), TRUE},
     READ(s.Exposure, mode_cell(s.Exposure->Priority)), false},
    {{"Exposure.Window.bottom", ISVC_ECHO, -1, LUMO_KEY_EXPOSURE_WINDOW_BOTTOM, NO_ENUMERATION, FALSE},
     READ(window(s), number(window(s)->bottom)), true},
    {{"Exposure.Window.top", ISVC_ECHO, -1, LUMO_KEY_EXPOSURE_WINDOW_TOP, NO_ENUMERATION, FALSE},
     READ(window(s), number(window(s)->top)), true},
    {{"Exposure.Window.right", ISVC_ECHO, -1, LUMO_KEY_EXPOSURE_WINDOW_RIGHT, NO_ENUMERATION, FALSE},
     READ(window(s), number(window(s)->right)), true},
    {{"Exposure.Window.left", ISVC_ECHO, -1, LUMO_KEY_EXPOSURE_WINDOW_LEFT, NO_ENUMERATION, FALSE},
     READ(window(s), number(window(s)->left)), true},
    {{"Exposure.MinExposureTime", ISVC_NUMBER, LUMO_KEY_MIN_EXPOSURE_TIME, LUMO_KEY_MIN_EXPOSURE_TIME,
      NO_ENUMERATION, TRUE},
     READ(s.Exposure, number(s.Exposure->MinExposureTime)), false},
    {{"Exposure.MaxExposureTime", ISVC_NUMBER, LUMO_KEY_MAX_EXPOSURE_TIME, LUMO_KEY_MAX_EXPOSURE_TIME,
      NO_ENUMERATION, TRUE},
     READ(s.Exposure, number(s.Exposure->MaxExposureTime)), false},
    {{"Exposure.MinGain", ISVC_NUMBER, LUMO_KEY_MIN_GAIN, LUMO_KEY_MIN_GAIN, NO_ENUMERATION, TRUE},
     READ(s.Exposure, number(s.Exposure->MinGain)), false},
    {{"Exposure.MaxGain", ISVC_NUMBER, LUMO_KEY_MAX_GAIN, LUMO_KEY_MAX_GAIN, NO_ENUMERATION, TRUE},
     READ(s.Exposure, number(s.Exposure->MaxGain)), false},
    {{"Exposure.MinIris", ISVC_ECHO, -1, LUMO_KEY_MIN_IRIS, NO_ENUMERATION, FALSE},
     READ(s.Exposure, number(s.Exposure->MinIris)), false},
    {{"Exposure.MaxIris", ISVC_ECHO, -1, LUMO_KEY_MAX_IRIS, NO_ENUMERATION, FALSE},
     READ(s.Exposure, number(s.Exposure->MaxIris)), false},
    {{"Exposure.ExposureTime", ISVC_NUMBER, LUMO_KEY_EXPOSURE_TIME, LUMO_KEY_EXPOSURE_TIME, NO_ENUMERATION, TRUE},
     READ(s.Exposure, number(s.Exposure->ExposureTime)), false},
    {{"Exposure.Gain", ISVC_ECHO, -1, LUMO_KEY_GAIN, NO_ENUMERATION, FALSE},
     READ(s.Exposure, number(s.Exposure->Gain)), false},
    {{"Exposure.Iris", ISVC_ECHO, -1, LUMO_KEY_IRIS, NO_ENUMERATION, FALSE},
     READ(s.Exposure, number(s.Exposure->Iris)), false},
    {{"Focus.AutoFocusMode", ISVC_ECHO, LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, LUMO_KEY_FOCUS_AUTO_FOCUS_MODE,
      ENUMERATION(AutoFocusMode, kAutoManual), FALSE},
     READ(s.Focus, mode(s.Focus->AutoFocusMode)), false},
    {{"Focus.DefaultSpeed", ISVC_ECHO, -1, LUMO_KEY_FOCUS_DEFAULT_SPEED, NO_ENUMERATION, FALSE},
     READ(s.Focus, number(s.Focus->DefaultSpeed)), false},
    {{"Focus.NearLimit", ISVC_ECHO, -1, LUMO_KEY_FOCUS_NEAR_LIMIT, NO_ENUMERATION, FALSE},
     READ(s.Focus, number(s.Focus->NearLimit)), false},
    {{"Focus.FarLimit", ISVC_ECHO, -1, LUMO_KEY_FOCUS_FAR_LIMIT, NO_ENUMERATION, FALSE},
     READ(s.Focus, number(s.Focus->FarLimit)), false},
    {{"IrCutFilter", ISVC_MODE, LUMO_KEY_IR_CUT_FILTER, LUMO_KEY_IR_CUT_FILTER, ENUMERATION(IrCutFilterMode, kIrCut),
      TRUE},
     [](const tt__ImagingSettings20 &s) { return mode_cell(s.IrCutFilter); }, false},
    {{"Sharpness", ISVC_NUMBER, LUMO_KEY_SHARPNESS, LUMO_KEY_SHARPNESS, NO_ENUMERATION, TRUE},
     [](const tt__ImagingSettings20 &s) { return number(s.Sharpness); }, false},
    {{"WideDynamicRange.Mode", ISVC_MODE, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE,
      ENUMERATION(WideDynamicMode, kOffOn), TRUE},
     READ(s.WideDynamicRange, mode(s.WideDynamicRange->Mode)), false},
    {{"WideDynamicRange.Level", ISVC_ECHO, -1, -1, NO_ENUMERATION, FALSE},
     READ(s.WideDynamicRange, number(s.WideDynamicRange->Level)), false},
    {{"WhiteBalance.Mode", ISVC_MODE, LUMO_KEY_WHITE_BALANCE_MODE, LUMO_KEY_WHITE_BALANCE_MODE,
      ENUMERATION(WhiteBalanceMode, kAutoManual), TRUE},
     READ(s.WhiteBalance, mode(s.WhiteBalance->Mode)), false},
    {{"WhiteBalance.CrGain", ISVC_ECHO, -1, -1, NO_ENUMERATION, FALSE},
     READ(s.WhiteBalance, number(s.WhiteBalance->CrGain)), false},
    {{"WhiteBalance.CbGain", ISVC_ECHO, -1, -1, NO_ENUMERATION, FALSE},
     READ(s.WhiteBalance, number(s.WhiteBalance->CbGain)), false},
    {{"Extension.ImageStabilization.Mode", ISVC_MODE, LUMO_KEY_IMAGE_STABILIZATION_MODE,
      LUMO_KEY_IMAGE_STABILIZATION_MODE, ENUMERATION(ImageStabilizationMode, kStabilization), TRUE},
     READ(stab(s), mode(stab(s)->Mode)), false},
    {{"Extension.ImageStabilization.Level", ISVC_NUMBER, LUMO_KEY_IMAGE_STABILIZATION_LEVEL,
      LUMO_KEY_IMAGE_STABILIZATION_LEVEL, NO_ENUMERATION, TRUE},
     READ(stab(s), number(stab(s)->Level)), false},
    {{"Extension.ToneCompensation.Mode", ISVC_STRING_MODE, LUMO_KEY_TONE_COMPENSATION_MODES,
      LUMO_KEY_TONE_COMPENSATION, NO_ENUMERATION, TRUE},
     READ(tone(s), text(tone(s)->Mode)), false},
    {{"Extension.ToneCompensation.Level", ISVC_LEVEL, LUMO_KEY_TONE_COMPENSATION, LUMO_KEY_TONE_COMPENSATION,
      NO_ENUMERATION, TRUE},
     READ(tone(s), number(tone(s)->Level)), false},
    {{"Extension.Defogging.Mode", ISVC_STRING_MODE, LUMO_KEY_DEFOGGING_MODE, LUMO_KEY_DEFOGGING_MODE,
      NO_ENUMERATION, TRUE},
     READ(defog(s), text(defog(s)->Mode)), false},
    {{"Extension.Defogging.Level", ISVC_LEVEL, LUMO_KEY_DEFOGGING_LEVEL, LUMO_KEY_DEFOGGING_LEVEL, NO_ENUMERATION,
      TRUE},
     READ(defog(s), number(defog(s)->Level)), false},
    {{"Extension.NoiseReduction.Level", ISVC_LEVEL, LUMO_KEY_NOISE_REDUCTION_LEVEL, LUMO_KEY_NOISE_REDUCTION_LEVEL,
      NO_ENUMERATION, TRUE},
     READ(noise(s), number(noise(s)->Level)), false},
};
const guint kRowCount = G_N_ELEMENTS(kRows);

#undef READ
#undef NO_ENUMERATION
#undef ENUMERATION

guint row(const char *name) {
  for (guint i = 0; i < kRowCount; i++)
    if (strcmp(kRows[i].field.name, name) == 0) return i;
  g_error("imaging service: no field %s", name);
}

std::string format_float(float v) {
  if (isnan(v)) return "NaN";
  if (isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  int precision = 1;
  for (; precision <= 9; precision++) {
    char fmt[8];
    g_snprintf(fmt, sizeof fmt, "%%.%dg", precision);
    g_ascii_formatd(buf, sizeof buf, fmt, v);
    if (static_cast<float>(g_ascii_strtod(buf, nullptr)) == v) break;
  }
  if (strchr(buf, 'e') != nullptr) {
    // Fixed notation with as many decimals as the digits need.
    int exponent = static_cast<int>(floor(log10(fabs(static_cast<double>(v)))));
    int decimals = MAX(0, precision - 1 - exponent);
    char fmt[8];
    g_snprintf(fmt, sizeof fmt, "%%.%df", decimals);
    g_ascii_formatd(buf, sizeof buf, fmt, v);
  }
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace isvc

using isvc::kRowCount;
using isvc::kRows;

extern "C" {

guint isvc_field_count(void) { return kRowCount; }

const IsvcField *isvc_field(guint i) { return i < kRowCount ? &kRows[i].field : nullptr; }

int isvc_field_find(const char *name) {
  if (name == nullptr) return -1;
  for (guint i = 0; i < kRowCount; i++)
    if (g_ascii_strcasecmp(kRows[i].field.name, name) == 0) return static_cast<int>(i);
  return -1;
}

const char *isvc_enum_name(guint i, gint32 v) {
  if (i >= kRowCount) return nullptr;
  const IsvcField &f = kRows[i].field;
  return v >= 0 && v < f.enum_count ? f.enum_names[v] : nullptr;
}

IsvcValue isvc_field_value(guint i, const struct tt__ImagingSettings20 *s) {
  if (i >= kRowCount || s == nullptr) return IsvcValue{FALSE, 0, 0, nullptr};
  return kRows[i].read(*s);
}

gboolean isvc_parse_decimal(const char *text, double *out) {
  if (text == nullptr) return FALSE;
  const char *p = text;
  size_t digits = 0;
  if (*p == '+' || *p == '-') p++;
  for (; g_ascii_isdigit(*p); p++) digits++;
  if (*p == '.') {
    p++;
    for (; g_ascii_isdigit(*p); p++) digits++;
  }
  if (digits == 0) return FALSE;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    size_t exponent = 0;
    for (; g_ascii_isdigit(*p); p++) exponent++;
    if (exponent == 0) return FALSE;
  }
  if (*p != '\0') return FALSE;
  char *end = nullptr;
  double v = g_ascii_strtod(text, &end);  // resets errno first
  if (errno == ERANGE || end != p || !isfinite(v)) return FALSE;
  if (out != nullptr) *out = v;
  return TRUE;
}

}  // extern "C"
