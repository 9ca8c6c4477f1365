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

// The focus modes come from the focus functions: a source with autofocus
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

// Leaves out what the schema would refuse, by the table's column valid: a
// record whose required mode the library could not name (an enumeration
// value out of range, a NULL mode string), a mode cell out of range; and by
// hand a Window without its four required edges.  Records are named by their
// path in ImagingSettings20.
void make_valid(tt__ImagingSettings20 *s, const LeftOut &left_out) {
  for (guint i = 0; i < kRowCount; i++) {
    const FieldRow &r = kRows[i];
    if (r.valid == lumo::settings::Valid::ByHand) {
      if (s->Exposure && s->Exposure->Window) {
        std::string missing = missing_edges(*s->Exposure->Window);
        if (!missing.empty()) {
          left_out("Exposure.Window", ("the camera reports no " + missing + " edge").c_str());
          s->Exposure->Window = nullptr;
        }
      }
      continue;
    }
    if (!r.drop(s)) continue;
    const IsvcField &f = r.field;
    const std::string member = f.member;
    const std::string record = member.substr(0, member.rfind('.'));
    if (f.kind == ISVC_STRING_MODE)
      left_out(record.c_str(), "the camera's word maps to no ONVIF mode");
    else if (r.valid == lumo::settings::Valid::RecordMode)
      left_out(record.c_str(), (std::string("its mode is no ") + f.enum_type).c_str());
    else
      left_out(member.c_str(), (std::string("it is no ") + f.enum_type).c_str());
  }
}

// ---------------------------------------------------------------- options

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
  tt__ImagingOptions20 *r = alloc<tt__ImagingOptions20>(cam->props.s);
  for (guint i = 0; i < kRowCount; i++)
    if (kRows[i].place != nullptr) kRows[i].place(cam, cam->offers[i], r);
  return r;
}

}  // extern "C"
