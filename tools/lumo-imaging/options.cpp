#include "options.h"

#include <string.h>

#include "messages.h"

namespace tool {

namespace {

template <typename T>
T *alloc(struct soap *s, size_t n = 1) {
  return static_cast<T *>(tresk_malloc0(s, sizeof(T) * n));
}

// Number and Level rows: the daemon's range through lumo_get_float_range.
tt__FloatRange *float_option(LumoProperties *p, const Field &f, FieldOptions *fo) {
  g_autoptr(GVariant) range = nullptr;
  if (!lumo_get_range(p, f.key, &range)) return nullptr;
  tt__FloatRange *fr = lumo_get_float_range(p, range);
  if (fr == nullptr) return nullptr;
  fo->present = fo->has_range = true;
  fo->min = fo->daemon_min = fr->Min;
  fo->max = fo->daemon_max = fr->Max;
  if (f.kind == FieldKind::Level) {
    // The level the settings reader reports is the daemon value normalised
    // the same way.
    normalize(&fo->min, 100, 0);
    normalize(&fo->max, 100, 0);
  }
  return fr;
}

void add_mode(const Field &f, FieldOptions *fo, const char *word, gint32 value) {
  if (enum_name(*f.enumeration, value) == nullptr) return;
  for (const auto &m : fo->modes)
    if (m.second == value) return;  // a word the range lists twice
  fo->modes.emplace_back(word, value);
  fo->present = true;
}

void mode_option(LumoProperties *p, const Field &f, GVariant *range, FieldOptions *fo) {
  LumoEnumRange er{};
  lumo_get_enum_range(p, f.key, range, &er);
  for (guint32 i = 0; i < er.count; i++) add_mode(f, fo, er.names[i], er.values[i]);
}

void string_mode_option(LumoProperties *p, const Field &f, GVariant *range, FieldOptions *fo) {
  LumoEnumStringRange er{};
  lumo_get_string_enum_range(p, f.key, range, &er);
  for (guint32 i = 0; i < er.count; i++) {
    bool seen = false;
    for (const auto &w : fo->words) seen = seen || w.second == er.values[i];
    if (seen) continue;
    fo->words.emplace_back(er.names[i], er.values[i]);
    fo->present = true;
  }
}

// The focus modes come from the focus service: a source with autofocus
// (plain or motorised) offers both modes, given to the builder as the
// focus service's values (1 autofocus on, 0 off).
void focus_option(LumoProperties *p, const Field &f, FieldOptions *fo) {
  if (!lumo_focus_auto(p->source) && !lumo_motorized_focus_auto(p->source)) return;
  const gint32 values[] = {1, 0};
  g_autoptr(GVariant) range =
      g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values, G_N_ELEMENTS(values), sizeof(gint32)));
  mode_option(p, f, range, fo);
}

gint32 *mode_array(struct soap *s, const FieldOptions &fo, int *size) {
  *size = static_cast<int>(fo.modes.size());
  if (fo.modes.empty()) return nullptr;
  gint32 *a = alloc<gint32>(s, fo.modes.size());
  for (size_t i = 0; i < fo.modes.size(); i++) a[i] = fo.modes[i].second;
  return a;
}

char **word_array(struct soap *s, const FieldOptions &fo, int *size) {
  *size = static_cast<int>(fo.words.size());
  if (fo.words.empty()) return nullptr;
  char **a = alloc<char *>(s, fo.words.size());
  for (size_t i = 0; i < fo.words.size(); i++) a[i] = tresk_strdup(s, fo.words[i].second.c_str());
  return a;
}

}  // namespace

bool set_focus_mode(const char *mode) {
  struct Answer {
    const char *word;
    gboolean focus_auto, motorized, has_mode;
    gint32 mode;
  };
  static const Answer answers[] = {
      {"none", FALSE, FALSE, FALSE, 0},          {"auto", TRUE, FALSE, TRUE, 1},
      {"manual", TRUE, FALSE, TRUE, 0},          {"motorized-auto", FALSE, TRUE, TRUE, 1},
      {"motorized-manual", FALSE, TRUE, TRUE, 0},
  };
  for (const Answer &a : answers) {
    if (strcmp(a.word, mode) == 0) {
      tresk_focus_set(a.focus_auto, a.motorized, a.has_mode, a.mode);
      return true;
    }
  }
  return false;
}

bool read_options(Request &req, Options *out) {
  LumoProperties *p = req.props();
  if (!lumo_get_ranges(p)) {
    error("could not read the options of video source %d: the control daemon did not answer", p->source);
    return false;
  }
  struct soap *s = req.soap();
  out->fields.assign(kFieldCount, FieldOptions{});
  std::vector<tt__FloatRange *> ranges(kFieldCount, nullptr);

  for (size_t i = 0; i < kFieldCount; i++) {
    const Field &f = kFields[i];
    FieldOptions *fo = &out->fields[i];
    if (f.key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE) {
      focus_option(p, f, fo);
      continue;
    }
    switch (f.kind) {
      case FieldKind::Number:
      case FieldKind::Level:
        ranges[i] = float_option(p, f, fo);
        break;
      case FieldKind::Mode: {
        g_autoptr(GVariant) range = nullptr;
        if (lumo_get_range(p, f.key, &range)) mode_option(p, f, range, fo);
        break;
      }
      case FieldKind::StringMode:
        if (f.key == LUMO_KEY_TONE_COMPENSATION_MODES) {
          // The tone compensation modes are a fixed list, offered when the
          // daemon has the tone compensation level and the mode property.
          if (lumo_property_supported(p, f.read_key) && lumo_get_property_name(p, f.key) != nullptr)
            string_mode_option(p, f, nullptr, fo);
        } else {
          g_autoptr(GVariant) range = nullptr;
          if (lumo_get_range(p, f.key, &range)) string_mode_option(p, f, range, fo);
        }
        break;
    }
  }

  auto index = [](const char *name) { return static_cast<size_t>(find_field(name) - kFields); };
  auto opt = [&](const char *name) -> const FieldOptions & { return out->fields[index(name)]; };
  auto range = [&](const char *name) { return ranges[index(name)]; };

  tt__ImagingOptions20 &r = out->record;
  r = tt__ImagingOptions20{};
  if (opt("BacklightCompensation.Mode").present) {
    r.BacklightCompensation = alloc<tt__BacklightCompensationOptions20>(s);
    r.BacklightCompensation->Mode = mode_array(s, opt("BacklightCompensation.Mode"), &r.BacklightCompensation->__sizeMode);
  }
  r.Brightness = range("Brightness");
  r.ColorSaturation = range("ColorSaturation");
  r.Contrast = range("Contrast");
  static const char *const exposure[] = {"Exposure.Mode",    "Exposure.Priority", "Exposure.MinExposureTime",
                                         "Exposure.MaxExposureTime", "Exposure.MinGain",  "Exposure.MaxGain",
                                         "Exposure.ExposureTime"};
  bool any_exposure = false;
  for (const char *n : exposure) any_exposure = any_exposure || opt(n).present;
  if (any_exposure) {
    tt__ExposureOptions20 *e = r.Exposure = alloc<tt__ExposureOptions20>(s);
    e->Mode = mode_array(s, opt("Exposure.Mode"), &e->__sizeMode);
    e->Priority = mode_array(s, opt("Exposure.Priority"), &e->__sizePriority);
    e->MinExposureTime = range("Exposure.MinExposureTime");
    e->MaxExposureTime = range("Exposure.MaxExposureTime");
    e->MinGain = range("Exposure.MinGain");
    e->MaxGain = range("Exposure.MaxGain");
    e->ExposureTime = range("Exposure.ExposureTime");
  }
  if (opt("Focus.AutoFocusMode").present) {
    r.Focus = alloc<tt__FocusOptions20>(s);
    r.Focus->AutoFocusModes = mode_array(s, opt("Focus.AutoFocusMode"), &r.Focus->__sizeAutoFocusModes);
  }
  r.IrCutFilterModes = mode_array(s, opt("IrCutFilter"), &r.__sizeIrCutFilterModes);
  r.Sharpness = range("Sharpness");
  if (opt("WideDynamicRange.Mode").present) {
    r.WideDynamicRange = alloc<tt__WideDynamicRangeOptions20>(s);
    r.WideDynamicRange->Mode = mode_array(s, opt("WideDynamicRange.Mode"), &r.WideDynamicRange->__sizeMode);
  }
  if (opt("WhiteBalance.Mode").present) {
    r.WhiteBalance = alloc<tt__WhiteBalanceOptions20>(s);
    r.WhiteBalance->Mode = mode_array(s, opt("WhiteBalance.Mode"), &r.WhiteBalance->__sizeMode);
  }

  tt__ImageStabilizationOptions *stab = nullptr;
  if (opt("Extension.ImageStabilization.Mode").present || opt("Extension.ImageStabilization.Level").present) {
    stab = alloc<tt__ImageStabilizationOptions>(s);
    stab->Mode = mode_array(s, opt("Extension.ImageStabilization.Mode"), &stab->__sizeMode);
    stab->Level = range("Extension.ImageStabilization.Level");
  }
  tt__ImagingOptions20Extension3 *ext3 = nullptr;
  auto need_ext3 = [&]() {
    if (ext3 == nullptr) ext3 = alloc<tt__ImagingOptions20Extension3>(s);
    return ext3;
  };
  if (opt("Extension.ToneCompensation.Mode").present || opt("Extension.ToneCompensation.Level").present) {
    tt__ToneCompensationOptions *t = need_ext3()->ToneCompensationOptions = alloc<tt__ToneCompensationOptions>(s);
    t->Mode = word_array(s, opt("Extension.ToneCompensation.Mode"), &t->__sizeMode);
    t->Level = opt("Extension.ToneCompensation.Level").present;
  }
  if (opt("Extension.Defogging.Mode").present || opt("Extension.Defogging.Level").present) {
    tt__DefoggingOptions *d = need_ext3()->DefoggingOptions = alloc<tt__DefoggingOptions>(s);
    d->Mode = word_array(s, opt("Extension.Defogging.Mode"), &d->__sizeMode);
    d->Level = opt("Extension.Defogging.Level").present;
  }
  if (opt("Extension.NoiseReduction.Level").present) {
    need_ext3()->NoiseReductionOptions = alloc<tt__NoiseReductionOptions>(s);
    ext3->NoiseReductionOptions->Level = TRUE;
  }
  if (stab != nullptr || ext3 != nullptr) {
    r.Extension = alloc<tt__ImagingOptions20Extension>(s);
    r.Extension->ImageStabilization = stab;
    if (ext3 != nullptr) {
      r.Extension->Extension = alloc<tt__ImagingOptions20Extension2>(s);
      r.Extension->Extension->Extension = ext3;
    }
  }
  return true;
}

}  // namespace tool
