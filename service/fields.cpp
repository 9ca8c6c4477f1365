// SPDX-License-Identifier: MIT
// The table of ONVIF imaging fields and the readers of a settings tree.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace isvc {

namespace {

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

// A member read from `record` (an expression over s that may be NULL).
#define READ(record, how) [](const tt__ImagingSettings20 &s) { return (record) ? how : none(); }

using Reader = IsvcValue (*)(const tt__ImagingSettings20 &);
struct PathReader {
  const char *path;
  Reader read;
};

// The reader of each ONVIF path of the table of settings: where the
// member sits in ImagingSettings20 and how the binding holds it.
constexpr PathReader kReaders[] = {
    {"BacklightCompensation.Mode", READ(s.BacklightCompensation, mode(s.BacklightCompensation->Mode))},
    {"BacklightCompensation.Level", READ(s.BacklightCompensation, number(s.BacklightCompensation->Level))},
    {"Brightness", [](const tt__ImagingSettings20 &s) { return number(s.Brightness); }},
    {"ColorSaturation", [](const tt__ImagingSettings20 &s) { return number(s.ColorSaturation); }},
    {"Contrast", [](const tt__ImagingSettings20 &s) { return number(s.Contrast); }},
    {"Exposure.Mode", READ(s.Exposure, mode(s.Exposure->Mode))},
    {"Exposure.Priority", READ(s.Exposure, mode_cell(s.Exposure->Priority))},
    {"Exposure.Window.bottom", READ(window(s), number(window(s)->bottom))},
    {"Exposure.Window.top", READ(window(s), number(window(s)->top))},
    {"Exposure.Window.right", READ(window(s), number(window(s)->right))},
    {"Exposure.Window.left", READ(window(s), number(window(s)->left))},
    {"Exposure.MinExposureTime", READ(s.Exposure, number(s.Exposure->MinExposureTime))},
    {"Exposure.MaxExposureTime", READ(s.Exposure, number(s.Exposure->MaxExposureTime))},
    {"Exposure.MinGain", READ(s.Exposure, number(s.Exposure->MinGain))},
    {"Exposure.MaxGain", READ(s.Exposure, number(s.Exposure->MaxGain))},
    {"Exposure.MinIris", READ(s.Exposure, number(s.Exposure->MinIris))},
    {"Exposure.MaxIris", READ(s.Exposure, number(s.Exposure->MaxIris))},
    {"Exposure.ExposureTime", READ(s.Exposure, number(s.Exposure->ExposureTime))},
    {"Exposure.Gain", READ(s.Exposure, number(s.Exposure->Gain))},
    {"Exposure.Iris", READ(s.Exposure, number(s.Exposure->Iris))},
    {"Focus.AutoFocusMode", READ(s.Focus, mode(s.Focus->AutoFocusMode))},
    {"Focus.DefaultSpeed", READ(s.Focus, number(s.Focus->DefaultSpeed))},
    {"Focus.NearLimit", READ(s.Focus, number(s.Focus->NearLimit))},
    {"Focus.FarLimit", READ(s.Focus, number(s.Focus->FarLimit))},
    {"IrCutFilter", [](const tt__ImagingSettings20 &s) { return mode_cell(s.IrCutFilter); }},
    {"Sharpness", [](const tt__ImagingSettings20 &s) { return number(s.Sharpness); }},
    {"WideDynamicRange.Mode", READ(s.WideDynamicRange, mode(s.WideDynamicRange->Mode))},
    {"WideDynamicRange.Level", READ(s.WideDynamicRange, number(s.WideDynamicRange->Level))},
    {"WhiteBalance.Mode", READ(s.WhiteBalance, mode(s.WhiteBalance->Mode))},
    {"WhiteBalance.CrGain", READ(s.WhiteBalance, number(s.WhiteBalance->CrGain))},
    {"WhiteBalance.CbGain", READ(s.WhiteBalance, number(s.WhiteBalance->CbGain))},
    {"Extension.ImageStabilization.Mode", READ(stab(s), mode(stab(s)->Mode))},
    {"Extension.ImageStabilization.Level", READ(stab(s), number(stab(s)->Level))},
    {"Extension.ToneCompensation.Mode", READ(tone(s), text(tone(s)->Mode))},
    {"Extension.ToneCompensation.Level", READ(tone(s), number(tone(s)->Level))},
    {"Extension.Defogging.Mode", READ(defog(s), text(defog(s)->Mode))},
    {"Extension.Defogging.Level", READ(defog(s), number(defog(s)->Level))},
    {"Extension.NoiseReduction.Level", READ(noise(s), number(noise(s)->Level))},
};
#undef READ

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) a++, b++;
  return *a == *b;
}

constexpr Reader reader_of(const char *path) {
  for (const PathReader &r : kReaders)
    if (same_text(r.path, path)) return r.read;
  return nullptr;
}

constexpr bool window_edge(const char *path) {
  return same_text(path, "Exposure.Window.bottom") || same_text(path, "Exposure.Window.top") ||
         same_text(path, "Exposure.Window.right") || same_text(path, "Exposure.Window.left");
}

// The tone compensation mode is offered and written as
// LUMO_KEY_TONE_COMPENSATION_MODES but read from LUMO_KEY_TONE_COMPENSATION
// (ON when not 0).
constexpr gint32 read_key_of(gint32 key) {
  return key == LUMO_KEY_TONE_COMPENSATION_MODES ? static_cast<gint32>(LUMO_KEY_TONE_COMPENSATION) : key;
}

// The enumerations of the table, by name, in schema order.
struct Enumeration {
  const char *type;
  const char *const *names;
  int count;
};
#define LUMO_ENUMERATION(name, ...)                                   \
  constexpr const char *const kWords_##name[] = {__VA_ARGS__};        \
  constexpr Enumeration kEnumeration_##name = {#name, kWords_##name, \
                                               static_cast<int>(G_N_ELEMENTS(kWords_##name))};
#include "map/settings.def"
constexpr Enumeration kEnumeration_NONE = {nullptr, nullptr, 0};

constexpr IsvcKind kKind_NUMBER = ISVC_NUMBER;
constexpr IsvcKind kKind_LEVEL = ISVC_LEVEL;
constexpr IsvcKind kKind_MODE = ISVC_MODE;
constexpr IsvcKind kKind_STRING_MODE = ISVC_STRING_MODE;
constexpr bool kWritable_WRITABLE = true;
constexpr bool kWritable_READ_ONLY = false;

}  // namespace

// One row per setting of the table that has an ONVIF member (a daemon word
// without one, kind WORD, is no field).  A member that cannot be written is
// an echo: a request may only repeat it.
#define FIELD_ROW(key, path, kind, enumeration, writable)                                                       \
  {{path, kWritable_##writable ? kKind_##kind : ISVC_ECHO, key, read_key_of(key),                             \
    kEnumeration_##enumeration.type, kEnumeration_##enumeration.names, kEnumeration_##enumeration.count,      \
    kWritable_##writable ? TRUE : FALSE},                                                                     \
   reader_of(path), window_edge(path)},
#define ROW_NUMBER(...) FIELD_ROW(__VA_ARGS__)
#define ROW_LEVEL(...) FIELD_ROW(__VA_ARGS__)
#define ROW_MODE(...) FIELD_ROW(__VA_ARGS__)
#define ROW_STRING_MODE(...) FIELD_ROW(__VA_ARGS__)
#define ROW_WORD(...)
#define LUMO_SETTING(key, image_control, video_control, path, kind, enumeration, writable) \
  ROW_##kind(key, path, kind, enumeration, writable)
constexpr FieldRow kRowTable[] = {
#include "map/settings.def"
};
#undef LUMO_SETTING
#undef ROW_WORD
#undef ROW_STRING_MODE
#undef ROW_MODE
#undef ROW_LEVEL
#undef ROW_NUMBER
#undef FIELD_ROW

namespace {
constexpr bool every_path_read() {
  for (const FieldRow &r : kRowTable)
    if (r.read == nullptr) return false;
  return true;
}
}  // namespace
static_assert(every_path_read(), "imaging service: an ONVIF path of settings.def has no reader in kReaders");

const FieldRow *const kRows = kRowTable;
const guint kRowCount = G_N_ELEMENTS(kRowTable);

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
