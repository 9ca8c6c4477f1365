// SPDX-License-Identifier: MIT
// One video source: its snapshot, what GetOptions offers for each field,
// the current settings made schema-valid, and ImagingOptions20.
#include <string.h>

#include <utility>

#include "internal.h"

using namespace isvc;

namespace {

void add_choice(IsvcOffer *o, const char *word, gint32 value, const char *txt) {
  for (guint i = 0; i < o->n_choices; i++)  // a word the range lists twice
    if (txt ? g_ascii_strcasecmp(o->choices[i].text, txt) == 0 : o->choices[i].value == value) return;
  if (o->n_choices == ISVC_MAX_CHOICES) return;
  o->choices[o->n_choices++] = IsvcChoice{word, value, txt};
  o->present = TRUE;
}

void mode_offer(LumoProperties *p, const IsvcField &f, GVariant *range, IsvcOffer *o) {
  LumoEnumRange er{};
  lumo_get_enum_range(p, f.key, range, &er);
  for (guint32 i = 0; i < er.count; i++)
    if (er.values[i] >= 0 && er.values[i] < f.enum_count) add_choice(o, er.names[i], er.values[i], nullptr);
}

void string_mode_offer(LumoProperties *p, const IsvcField &f, GVariant *range, IsvcOffer *o) {
  LumoEnumStringRange er{};
  lumo_get_string_enum_range(p, f.key, range, &er);
  for (guint32 i = 0; i < er.count; i++)
    if (er.values[i] != nullptr) add_choice(o, er.names[i], 0, er.values[i]);
}

void float_offer(LumoProperties *p, const IsvcField &f, IsvcOffer *o) {
  g_autoptr(GVariant) range = nullptr;
  if (!lumo_get_range(p, f.key, &range)) return;
  tt__FloatRange *fr = lumo_get_float_range(p, range);
  if (fr == nullptr) return;
  o->present = o->has_range = TRUE;
  o->min = o->daemon_min = fr->Min;
  o->max = o->daemon_max = fr->Max;
  if (f.kind == ISVC_LEVEL) {
    // The settings reader reports the level normalised the same way.
    normalize(&o->min, 100, 0);
    normalize(&o->max, 100, 0);
  }
}

// The focus modes come from the focus service: a source with autofocus
// (plain or motorised) offers both, given to the builder as the focus
// service's values (1 autofocus on, 0 off).
void focus_offer(LumoProperties *p, const IsvcField &f, IsvcOffer *o) {
  if (!lumo_focus_auto(p->source) && !lumo_motorized_focus_auto(p->source)) return;
  const gint32 values[] = {1, 0};
  g_autoptr(GVariant) range = g_variant_ref_sink(
      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values, G_N_ELEMENTS(values), sizeof(gint32)));
  mode_offer(p, f, range, o);
}

void read_offer(LumoProperties *p, const IsvcField &f, IsvcOffer *o) {
  if (f.key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE) {
    focus_offer(p, f, o);
    return;
  }
  if (f.key < 0) return;
  g_autoptr(GVariant) range = nullptr;
  switch (f.kind) {
    case ISVC_NUMBER:
    case ISVC_LEVEL:
      float_offer(p, f, o);
      break;
    case ISVC_MODE:
      if (lumo_get_range(p, f.key, &range)) mode_offer(p, f, range, o);
      break;
    case ISVC_STRING_MODE:
      if (f.key == LUMO_KEY_TONE_COMPENSATION_MODES) {
        // A fixed list, offered when the daemon has the tone compensation
        // level and the mode property.
        if (lumo_property_supported(p, f.read_key) && lumo_get_property_name(p, f.key) != nullptr)
          string_mode_offer(p, f, nullptr, o);
      } else if (lumo_get_range(p, f.key, &range)) {
        string_mode_offer(p, f, range, o);
      }
      break;
    case ISVC_ECHO:
      break;
  }
}

// ---------------------------------------------------------------- leaving out

bool in_enum(gint32 v, const char *field) {
  const IsvcField &f = kRows[row(field)].field;
  return v >= 0 && v < f.enum_count;
}

struct LeftOut {
  IsvcLeftOut fn;
  void *user;
  void operator()(const char *what, const char *why) const {
    if (fn != nullptr) fn(user, what, why);
  }
};

// The edges of a Window that the binding holds as cells and the library
// left NULL ("top, left"); empty when all four are there, and always with a
// binding of plain floats, where the library makes a Window only whole.
template <typename R>
std::string missing_edges(const R &r) {
  std::string missing;
  if constexpr (std::is_pointer_v<decltype(r.left)>) {
    const std::pair<const char *, bool> edges[] = {
        {"bottom", r.bottom != nullptr}, {"top", r.top != nullptr}, {"right", r.right != nullptr},
        {"left", r.left != nullptr}};
    for (const auto &e : edges)
      if (!e.second) missing += std::string(missing.empty() ? "" : ", ") + e.first;
  }
  return missing;
}

// Leaves out what the schema would refuse: a record whose required mode the
// library could not name (an enumeration value out of range, a NULL mode
// string), a mode cell out of range, and a Window without its four required
// edges.  Records are named by their path in ImagingSettings20.
void make_valid(tt__ImagingSettings20 *s, const LeftOut &left_out) {
  if (s->BacklightCompensation && !in_enum(static_cast<gint32>(s->BacklightCompensation->Mode),
                                           "BacklightCompensation.Mode")) {
    left_out("BacklightCompensation", "its mode is no BacklightCompensationMode");
    s->BacklightCompensation = nullptr;
  }
  if (s->Exposure && !in_enum(static_cast<gint32>(s->Exposure->Mode), "Exposure.Mode")) {
    left_out("Exposure", "its mode is no ExposureMode");
    s->Exposure = nullptr;
  }
  if (s->Exposure && s->Exposure->Priority &&
      !in_enum(static_cast<gint32>(*s->Exposure->Priority), "Exposure.Priority")) {
    left_out("Exposure.Priority", "it is no ExposurePriority");
    s->Exposure->Priority = nullptr;
  }
  if (s->Exposure && s->Exposure->Window) {
    std::string missing = missing_edges(*s->Exposure->Window);
    if (!missing.empty()) {
      left_out("Exposure.Window", ("the camera reports no " + missing + " edge").c_str());
      s->Exposure->Window = nullptr;
    }
  }
  if (s->Focus && !in_enum(static_cast<gint32>(s->Focus->AutoFocusMode), "Focus.AutoFocusMode")) {
    left_out("Focus", "its mode is no AutoFocusMode");
    s->Focus = nullptr;
  }
  if (s->IrCutFilter && !in_enum(static_cast<gint32>(*s->IrCutFilter), "IrCutFilter")) {
    left_out("IrCutFilter", "it is no IrCutFilterMode");
    s->IrCutFilter = nullptr;
  }
  if (s->WideDynamicRange && !in_enum(static_cast<gint32>(s->WideDynamicRange->Mode), "WideDynamicRange.Mode")) {
    left_out("WideDynamicRange", "its mode is no WideDynamicMode");
    s->WideDynamicRange = nullptr;
  }
  if (s->WhiteBalance && !in_enum(static_cast<gint32>(s->WhiteBalance->Mode), "WhiteBalance.Mode")) {
    left_out("WhiteBalance", "its mode is no WhiteBalanceMode");
    s->WhiteBalance = nullptr;
  }
  if (s->Extension && s->Extension->ImageStabilization &&
      !in_enum(static_cast<gint32>(s->Extension->ImageStabilization->Mode), "Extension.ImageStabilization.Mode")) {
    left_out("Extension.ImageStabilization", "its mode is no ImageStabilizationMode");
    s->Extension->ImageStabilization = nullptr;
  }
  tt__ImagingSettingsExtension203 *e3 =
      s->Extension && s->Extension->Extension ? s->Extension->Extension->Extension : nullptr;
  if (e3 && e3->ToneCompensation && e3->ToneCompensation->Mode == nullptr) {
    left_out("Extension.Extension.Extension.ToneCompensation", "the camera's tone compensation maps to no ONVIF mode");
    e3->ToneCompensation = nullptr;
  }
  if (e3 && e3->Defogging && e3->Defogging->Mode == nullptr) {
    left_out("Extension.Extension.Extension.Defogging", "the camera's defogging word maps to no ONVIF mode");
    e3->Defogging = nullptr;
  }
}

// ---------------------------------------------------------------- options

const IsvcOffer &offer(const IsvcCamera *cam, const char *name) { return cam->offers[row(name)]; }

tt__FloatRange *range_of(IsvcCamera *cam, const char *name) {
  const IsvcOffer &o = offer(cam, name);
  if (!o.has_range) return nullptr;
  // The daemon's range, as GetOptions states it (a level's 0..100 too).
  return lumo_get_float_range_min_max(cam->props.s, o.daemon_min, o.daemon_max);
}

// The modes of an offer as an array of the binding's enumeration type.
template <typename E>
void modes_of(struct soap *s, const IsvcOffer &o, E *&array, int &size) {
  size = static_cast<int>(o.n_choices);
  array = nullptr;
  if (o.n_choices == 0) return;
  array = alloc<E>(s, o.n_choices);
  for (guint i = 0; i < o.n_choices; i++) array[i] = static_cast<E>(o.choices[i].value);
}

void words_of(struct soap *s, const IsvcOffer &o, char **&array, int &size) {
  size = static_cast<int>(o.n_choices);
  array = nullptr;
  if (o.n_choices == 0) return;
  array = alloc<char *>(s, o.n_choices);
  for (guint i = 0; i < o.n_choices; i++) array[i] = tresk_strdup(s, o.choices[i].text);
}

// A boolean of the binding: gSOAP's enum xsd__boolean or our gboolean.
template <typename B>
void set_boolean(B &member, bool v) {
  member = static_cast<B>(v ? 1 : 0);
}

}  // namespace

extern "C" {

IsvcCamera *isvc_camera_new(struct soap *s, gint32 source) {
  IsvcCamera *cam = new IsvcCamera;
  cam->props.s = s;
  cam->props.source = source;
  return cam;
}

void isvc_camera_free(IsvcCamera *cam) {
  if (cam == nullptr) return;
  if (cam->filled) lumo_free_properties(&cam->props);
  delete cam;
}

LumoProperties *isvc_camera_props(IsvcCamera *cam) { return &cam->props; }

gboolean isvc_camera_read_settings(IsvcCamera *cam) {
  cam->filled = true;
  return lumo_get_properties(&cam->props);
}

gboolean isvc_camera_read_options(IsvcCamera *cam) {
  cam->filled = true;
  if (!lumo_get_ranges(&cam->props)) return FALSE;
  LumoProperties *p = &cam->props;
  cam->offers = alloc<IsvcOffer>(p->s, kRowCount);
  for (guint i = 0; i < kRowCount; i++) read_offer(p, kRows[i].field, &cam->offers[i]);
  cam->options = true;
  return TRUE;
}

const IsvcOffer *isvc_camera_offer(const IsvcCamera *cam, guint field) {
  static const IsvcOffer kNothing{};
  if (cam == nullptr || cam->offers == nullptr || field >= kRowCount) return &kNothing;
  return &cam->offers[field];
}

struct tt__ImagingSettings20 *isvc_camera_settings(IsvcCamera *cam, IsvcLeftOut left_out, void *user) {
  tt__ImagingSettings20 *s = alloc<tt__ImagingSettings20>(cam->props.s);
  lumo_get_settings(&cam->props, s);
  make_valid(s, LeftOut{left_out, user});
  return s;
}

struct tt__ImagingOptions20 *isvc_camera_options(IsvcCamera *cam) {
  struct soap *s = cam->props.s;
  tt__ImagingOptions20 *r = alloc<tt__ImagingOptions20>(s);
  const IsvcOffer *o = &offer(cam, "BacklightCompensation.Mode");
  if (o->present) {
    r->BacklightCompensation = alloc<tt__BacklightCompensationOptions20>(s);
    modes_of(s, *o, r->BacklightCompensation->Mode, r->BacklightCompensation->__sizeMode);
  }
  r->Brightness = range_of(cam, "Brightness");
  r->ColorSaturation = range_of(cam, "ColorSaturation");
  r->Contrast = range_of(cam, "Contrast");
  if (offer(cam, "Exposure.Mode").present) {
    tt__ExposureOptions20 *e = r->Exposure = alloc<tt__ExposureOptions20>(s);
    modes_of(s, offer(cam, "Exposure.Mode"), e->Mode, e->__sizeMode);
    modes_of(s, offer(cam, "Exposure.Priority"), e->Priority, e->__sizePriority);
    e->MinExposureTime = range_of(cam, "Exposure.MinExposureTime");
    e->MaxExposureTime = range_of(cam, "Exposure.MaxExposureTime");
    e->MinGain = range_of(cam, "Exposure.MinGain");
    e->MaxGain = range_of(cam, "Exposure.MaxGain");
    e->ExposureTime = range_of(cam, "Exposure.ExposureTime");
  }
  if ((o = &offer(cam, "Focus.AutoFocusMode"))->present) {
    r->Focus = alloc<tt__FocusOptions20>(s);
    modes_of(s, *o, r->Focus->AutoFocusModes, r->Focus->__sizeAutoFocusModes);
  }
  modes_of(s, offer(cam, "IrCutFilter"), r->IrCutFilterModes, r->__sizeIrCutFilterModes);
  r->Sharpness = range_of(cam, "Sharpness");
  if ((o = &offer(cam, "WideDynamicRange.Mode"))->present) {
    r->WideDynamicRange = alloc<tt__WideDynamicRangeOptions20>(s);
    modes_of(s, *o, r->WideDynamicRange->Mode, r->WideDynamicRange->__sizeMode);
  }
  if ((o = &offer(cam, "WhiteBalance.Mode"))->present) {
    r->WhiteBalance = alloc<tt__WhiteBalanceOptions20>(s);
    modes_of(s, *o, r->WhiteBalance->Mode, r->WhiteBalance->__sizeMode);
  }
  tt__ImageStabilizationOptions *stab = nullptr;
  if ((o = &offer(cam, "Extension.ImageStabilization.Mode"))->present) {
    stab = alloc<tt__ImageStabilizationOptions>(s);
    modes_of(s, *o, stab->Mode, stab->__sizeMode);
    stab->Level = range_of(cam, "Extension.ImageStabilization.Level");
  }
  tt__ImagingOptions20Extension3 *e3 = nullptr;
  auto need_e3 = [&]() {
    if (e3 == nullptr) e3 = alloc<tt__ImagingOptions20Extension3>(s);
    return e3;
  };
  if ((o = &offer(cam, "Extension.ToneCompensation.Mode"))->present) {
    tt__ToneCompensationOptions *t = need_e3()->ToneCompensationOptions = alloc<tt__ToneCompensationOptions>(s);
    words_of(s, *o, t->Mode, t->__sizeMode);
    set_boolean(t->Level, offer(cam, "Extension.ToneCompensation.Level").present);
  }
  if ((o = &offer(cam, "Extension.Defogging.Mode"))->present) {
    tt__DefoggingOptions *d = need_e3()->DefoggingOptions = alloc<tt__DefoggingOptions>(s);
    words_of(s, *o, d->Mode, d->__sizeMode);
    set_boolean(d->Level, offer(cam, "Extension.Defogging.Level").present);
  }
  if (offer(cam, "Extension.NoiseReduction.Level").present) {
    need_e3()->NoiseReductionOptions = alloc<tt__NoiseReductionOptions>(s);
    set_boolean(e3->NoiseReductionOptions->Level, true);
  }
  if (stab != nullptr || e3 != nullptr) {
    r->Extension = alloc<tt__ImagingOptions20Extension>(s);
    r->Extension->ImageStabilization = stab;
    if (e3 != nullptr) {
      r->Extension->Extension = alloc<tt__ImagingOptions20Extension2>(s);
      r->Extension->Extension->Extension = e3;
    }
  }
  return r;
}

}  // extern "C"
