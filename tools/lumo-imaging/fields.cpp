#include "fields.h"

#include "format.h"

namespace tool {

namespace {

const char *const kOffOn[] = {"OFF", "ON"};
const char *const kAutoManual[] = {"AUTO", "MANUAL"};
const char *const kPriority[] = {"LowNoise", "FrameRate"};
const char *const kIrCut[] = {"ON", "OFF", "AUTO"};
const char *const kStabilization[] = {"OFF", "ON", "AUTO", "Extended"};

FieldValue number(const float *p) {
  FieldValue v;
  if (p != nullptr) {
    v.present = true;
    v.number = *p;
  }
  return v;
}

FieldValue mode(const gint32 *p) {
  FieldValue v;
  if (p != nullptr) {
    v.present = true;
    v.mode = *p;
  }
  return v;
}

FieldValue text(const char *p) {
  FieldValue v;
  if (p != nullptr) {
    v.present = true;
    v.text = p;
  }
  return v;
}

const tt__ImagingSettingsExtension203 *ext3(const tt__ImagingSettings20 &s) {
  if (s.Extension == nullptr || s.Extension->Extension == nullptr) return nullptr;
  return s.Extension->Extension->Extension;
}

FieldValue read_backlight(const tt__ImagingSettings20 &s) {
  return mode(s.BacklightCompensation ? &s.BacklightCompensation->Mode : nullptr);
}
FieldValue read_brightness(const tt__ImagingSettings20 &s) { return number(s.Brightness); }
FieldValue read_saturation(const tt__ImagingSettings20 &s) { return number(s.ColorSaturation); }
FieldValue read_contrast(const tt__ImagingSettings20 &s) { return number(s.Contrast); }
FieldValue read_exposure_mode(const tt__ImagingSettings20 &s) {
  return mode(s.Exposure ? &s.Exposure->Mode : nullptr);
}
FieldValue read_priority(const tt__ImagingSettings20 &s) {
  return mode(s.Exposure ? s.Exposure->Priority : nullptr);
}
FieldValue read_min_exposure(const tt__ImagingSettings20 &s) {
  return number(s.Exposure ? s.Exposure->MinExposureTime : nullptr);
}
FieldValue read_max_exposure(const tt__ImagingSettings20 &s) {
  return number(s.Exposure ? s.Exposure->MaxExposureTime : nullptr);
}
FieldValue read_min_gain(const tt__ImagingSettings20 &s) {
  return number(s.Exposure ? s.Exposure->MinGain : nullptr);
}
FieldValue read_max_gain(const tt__ImagingSettings20 &s) {
  return number(s.Exposure ? s.Exposure->MaxGain : nullptr);
}
FieldValue read_exposure_time(const tt__ImagingSettings20 &s) {
  return number(s.Exposure ? s.Exposure->ExposureTime : nullptr);
}
FieldValue read_focus_mode(const tt__ImagingSettings20 &s) {
  return mode(s.Focus ? &s.Focus->AutoFocusMode : nullptr);
}
FieldValue read_ircut(const tt__ImagingSettings20 &s) { return mode(s.IrCutFilter); }
FieldValue read_sharpness(const tt__ImagingSettings20 &s) { return number(s.Sharpness); }
FieldValue read_wdr(const tt__ImagingSettings20 &s) {
  return mode(s.WideDynamicRange ? &s.WideDynamicRange->Mode : nullptr);
}
FieldValue read_white_balance(const tt__ImagingSettings20 &s) {
  return mode(s.WhiteBalance ? &s.WhiteBalance->Mode : nullptr);
}
FieldValue read_stabilization_mode(const tt__ImagingSettings20 &s) {
  const tt__ImageStabilization *is = s.Extension ? s.Extension->ImageStabilization : nullptr;
  return mode(is ? &is->Mode : nullptr);
}
FieldValue read_stabilization_level(const tt__ImagingSettings20 &s) {
  const tt__ImageStabilization *is = s.Extension ? s.Extension->ImageStabilization : nullptr;
  return number(is ? is->Level : nullptr);
}
FieldValue read_tone_mode(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return text(e && e->ToneCompensation ? e->ToneCompensation->Mode : nullptr);
}
FieldValue read_tone_level(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return number(e && e->ToneCompensation ? e->ToneCompensation->Level : nullptr);
}
FieldValue read_defog_mode(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return text(e && e->Defogging ? e->Defogging->Mode : nullptr);
}
FieldValue read_defog_level(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return number(e && e->Defogging ? e->Defogging->Level : nullptr);
}
FieldValue read_noise_level(const tt__ImagingSettings20 &s) {
  const tt__ImagingSettingsExtension203 *e = ext3(s);
  return number(e && e->NoiseReduction ? &e->NoiseReduction->Level : nullptr);
}

}  // namespace

const Enumeration kBacklightCompensationMode = {"BacklightCompensationMode", kOffOn, 2};
const Enumeration kExposureMode = {"ExposureMode", kAutoManual, 2};
const Enumeration kExposurePriority = {"ExposurePriority", kPriority, 2};
const Enumeration kAutoFocusMode = {"AutoFocusMode", kAutoManual, 2};
const Enumeration kIrCutFilterMode = {"IrCutFilterMode", kIrCut, 3};
const Enumeration kWideDynamicMode = {"WideDynamicMode", kOffOn, 2};
const Enumeration kWhiteBalanceMode = {"WhiteBalanceMode", kAutoManual, 2};
const Enumeration kImageStabilizationMode = {"ImageStabilizationMode", kStabilization, 4};

const char *enum_name(const Enumeration &e, gint32 v) {
  return v >= 0 && v < e.count ? e.names[v] : nullptr;
}

bool enum_value(const Enumeration &e, const char *name, gint32 *out) {
  for (int i = 0; i < e.count; i++) {
    if (g_ascii_strcasecmp(e.names[i], name) == 0) {
      *out = i;
      return true;
    }
  }
  return false;
}

// Setting keys: the numbers of the library's property map.  The tone
// compensation mode is offered and written as key 32 ("LocalContrast.ON")
// but read from key 31 ("LocalContrast": ON when nonzero).  The focus mode
// comes from the focus service, not from the control daemon.
const Field kFields[] = {
    {"BacklightCompensation.Mode", FieldKind::Mode, 0, 0, &kBacklightCompensationMode, true, read_backlight},
    {"Brightness", FieldKind::Number, 1, 1, nullptr, true, read_brightness},
    {"ColorSaturation", FieldKind::Number, 2, 2, nullptr, true, read_saturation},
    {"Contrast", FieldKind::Number, 3, 3, nullptr, true, read_contrast},
    {"Exposure.Mode", FieldKind::Mode, 4, 4, &kExposureMode, true, read_exposure_mode},
    {"Exposure.Priority", FieldKind::Mode, 5, 5, &kExposurePriority, true, read_priority},
    {"Exposure.MinExposureTime", FieldKind::Number, 7, 7, nullptr, true, read_min_exposure},
    {"Exposure.MaxExposureTime", FieldKind::Number, 8, 8, nullptr, true, read_max_exposure},
    {"Exposure.MinGain", FieldKind::Number, 9, 9, nullptr, true, read_min_gain},
    {"Exposure.MaxGain", FieldKind::Number, 10, 10, nullptr, true, read_max_gain},
    {"Exposure.ExposureTime", FieldKind::Number, 13, 13, nullptr, true, read_exposure_time},
    {"Focus.AutoFocusMode", FieldKind::Mode, 27, 27, &kAutoFocusMode, false, read_focus_mode},
    {"IrCutFilter", FieldKind::Mode, 19, 19, &kIrCutFilterMode, true, read_ircut},
    {"Sharpness", FieldKind::Number, 20, 20, nullptr, true, read_sharpness},
    {"WideDynamicRange.Mode", FieldKind::Mode, 22, 22, &kWideDynamicMode, true, read_wdr},
    {"WhiteBalance.Mode", FieldKind::Mode, 21, 21, &kWhiteBalanceMode, true, read_white_balance},
    {"Extension.ImageStabilization.Mode", FieldKind::Mode, 23, 23, &kImageStabilizationMode, true,
     read_stabilization_mode},
    {"Extension.ImageStabilization.Level", FieldKind::Number, 24, 24, nullptr, true, read_stabilization_level},
    {"Extension.ToneCompensation.Mode", FieldKind::StringMode, 32, 31, nullptr, true, read_tone_mode},
    {"Extension.ToneCompensation.Level", FieldKind::Level, 31, 31, nullptr, true, read_tone_level},
    {"Extension.Defogging.Mode", FieldKind::StringMode, 25, 25, nullptr, true, read_defog_mode},
    {"Extension.Defogging.Level", FieldKind::Level, 26, 26, nullptr, true, read_defog_level},
    {"Extension.NoiseReduction.Level", FieldKind::Level, 40, 40, nullptr, true, read_noise_level},
};
const size_t kFieldCount = G_N_ELEMENTS(kFields);

const Field *find_field(const char *name) {
  for (const Field &f : kFields)
    if (g_ascii_strcasecmp(f.name, name) == 0) return &f;
  return nullptr;
}

std::string value_text(const Field &f, const FieldValue &v) {
  if (!v.present) return "(none)";
  switch (f.kind) {
    case FieldKind::Number:
    case FieldKind::Level:
      return format_float(v.number);
    case FieldKind::Mode: {
      const char *n = enum_name(*f.enumeration, v.mode);
      return n ? n : "(value " + std::to_string(v.mode) + ")";
    }
    case FieldKind::StringMode:
      return v.text;
  }
  return "";
}

}  // namespace tool
