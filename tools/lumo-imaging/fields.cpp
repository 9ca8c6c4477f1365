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

// The tone compensation mode is offered and written as
// LUMO_KEY_TONE_COMPENSATION_MODES but read from LUMO_KEY_TONE_COMPENSATION
// (ON when nonzero).  The focus mode comes from the focus service, not from
// the control daemon.
//
// name, kind, key (range and write), read_key (settings reader), enumeration,
// written through the daemon, reader
const Field kFields[] = {
    {"BacklightCompensation.Mode", FieldKind::Mode, LUMO_KEY_BACKLIGHT_COMPENSATION_MODE,
     LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, &kBacklightCompensationMode, true, read_backlight},
    {"Brightness", FieldKind::Number, LUMO_KEY_BRIGHTNESS, LUMO_KEY_BRIGHTNESS, nullptr, true, read_brightness},
    {"ColorSaturation", FieldKind::Number, LUMO_KEY_COLOR_SATURATION, LUMO_KEY_COLOR_SATURATION, nullptr, true,
     read_saturation},
    {"Contrast", FieldKind::Number, LUMO_KEY_CONTRAST, LUMO_KEY_CONTRAST, nullptr, true, read_contrast},
    {"Exposure.Mode", FieldKind::Mode, LUMO_KEY_EXPOSURE_MODE, LUMO_KEY_EXPOSURE_MODE, &kExposureMode, true,
     read_exposure_mode},
    {"Exposure.Priority", FieldKind::Mode, LUMO_KEY_EXPOSURE_PRIORITY, LUMO_KEY_EXPOSURE_PRIORITY, &kExposurePriority,
     true, read_priority},
    {"Exposure.MinExposureTime", FieldKind::Number, LUMO_KEY_MIN_EXPOSURE_TIME, LUMO_KEY_MIN_EXPOSURE_TIME, nullptr,
     true, read_min_exposure},
    {"Exposure.MaxExposureTime", FieldKind::Number, LUMO_KEY_MAX_EXPOSURE_TIME, LUMO_KEY_MAX_EXPOSURE_TIME, nullptr,
     true, read_max_exposure},
    {"Exposure.MinGain", FieldKind::Number, LUMO_KEY_MIN_GAIN, LUMO_KEY_MIN_GAIN, nullptr, true, read_min_gain},
    {"Exposure.MaxGain", FieldKind::Number, LUMO_KEY_MAX_GAIN, LUMO_KEY_MAX_GAIN, nullptr, true, read_max_gain},
    {"Exposure.ExposureTime", FieldKind::Number, LUMO_KEY_EXPOSURE_TIME, LUMO_KEY_EXPOSURE_TIME, nullptr, true,
     read_exposure_time},
    {"Focus.AutoFocusMode", FieldKind::Mode, LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, LUMO_KEY_FOCUS_AUTO_FOCUS_MODE,
     &kAutoFocusMode, false, read_focus_mode},
    {"IrCutFilter", FieldKind::Mode, LUMO_KEY_IR_CUT_FILTER, LUMO_KEY_IR_CUT_FILTER, &kIrCutFilterMode, true,
     read_ircut},
    {"Sharpness", FieldKind::Number, LUMO_KEY_SHARPNESS, LUMO_KEY_SHARPNESS, nullptr, true, read_sharpness},
    {"WideDynamicRange.Mode", FieldKind::Mode, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE,
     &kWideDynamicMode, true, read_wdr},
    {"WhiteBalance.Mode", FieldKind::Mode, LUMO_KEY_WHITE_BALANCE_MODE, LUMO_KEY_WHITE_BALANCE_MODE,
     &kWhiteBalanceMode, true, read_white_balance},
    {"Extension.ImageStabilization.Mode", FieldKind::Mode, LUMO_KEY_IMAGE_STABILIZATION_MODE,
     LUMO_KEY_IMAGE_STABILIZATION_MODE, &kImageStabilizationMode, true, read_stabilization_mode},
    {"Extension.ImageStabilization.Level", FieldKind::Number, LUMO_KEY_IMAGE_STABILIZATION_LEVEL,
     LUMO_KEY_IMAGE_STABILIZATION_LEVEL, nullptr, true, read_stabilization_level},
    {"Extension.ToneCompensation.Mode", FieldKind::StringMode, LUMO_KEY_TONE_COMPENSATION_MODES,
     LUMO_KEY_TONE_COMPENSATION, nullptr, true, read_tone_mode},
    {"Extension.ToneCompensation.Level", FieldKind::Level, LUMO_KEY_TONE_COMPENSATION, LUMO_KEY_TONE_COMPENSATION,
     nullptr, true, read_tone_level},
    {"Extension.Defogging.Mode", FieldKind::StringMode, LUMO_KEY_DEFOGGING_MODE, LUMO_KEY_DEFOGGING_MODE, nullptr,
     true, read_defog_mode},
    {"Extension.Defogging.Level", FieldKind::Level, LUMO_KEY_DEFOGGING_LEVEL, LUMO_KEY_DEFOGGING_LEVEL, nullptr, true,
     read_defog_level},
    {"Extension.NoiseReduction.Level", FieldKind::Level, LUMO_KEY_NOISE_REDUCTION_LEVEL,
     LUMO_KEY_NOISE_REDUCTION_LEVEL, nullptr, true, read_noise_level},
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
