#include "fields.h"

#include <vector>

#include "format.h"

namespace tool {

namespace {

FieldKind kind_of(IsvcKind k) {
  switch (k) {
    case ISVC_NUMBER:
      return FieldKind::Number;
    case ISVC_LEVEL:
      return FieldKind::Level;
    case ISVC_MODE:
      return FieldKind::Mode;
    case ISVC_STRING_MODE:
      return FieldKind::StringMode;
    case ISVC_ECHO:
      break;
  }
  return FieldKind::Echo;
}

Enumeration enumeration_of(const char *field) {
  const IsvcField *f = isvc_field(static_cast<guint>(isvc_field_find(field)));
  return Enumeration{f->enum_type, f->enum_names, f->enum_count};
}

std::vector<Enumeration> g_enumerations;  // one per field; empty type: none

std::vector<Field> build() {
  std::vector<Field> out;
  g_enumerations.resize(isvc_field_count());
  for (guint i = 0; i < isvc_field_count(); i++) {
    const IsvcField *f = isvc_field(i);
    g_enumerations[i] = Enumeration{f->enum_type, f->enum_names, f->enum_count};
    out.push_back(Field{i, f->name, kind_of(f->kind), f->key, f->read_key,
                        f->enum_names ? &g_enumerations[i] : nullptr, f->daemon != FALSE});
  }
  return out;
}

const std::vector<Field> g_fields = build();

}  // namespace

const Enumeration kBacklightCompensationMode = enumeration_of("BacklightCompensation.Mode");
const Enumeration kExposureMode = enumeration_of("Exposure.Mode");
const Enumeration kExposurePriority = enumeration_of("Exposure.Priority");
const Enumeration kAutoFocusMode = enumeration_of("Focus.AutoFocusMode");
const Enumeration kIrCutFilterMode = enumeration_of("IrCutFilter");
const Enumeration kWideDynamicMode = enumeration_of("WideDynamicRange.Mode");
const Enumeration kWhiteBalanceMode = enumeration_of("WhiteBalance.Mode");
const Enumeration kImageStabilizationMode = enumeration_of("Extension.ImageStabilization.Mode");

const Field *const kFields = g_fields.data();
const size_t kFieldCount = g_fields.size();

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

FieldValue Field::read(const tt__ImagingSettings20 &s) const {
  IsvcValue v = isvc_field_value(index, &s);
  FieldValue out;
  out.present = v.present;
  out.number = v.number;
  out.mode = v.mode;
  if (v.text != nullptr) out.text = v.text;
  return out;
}

const Field *find_field(const char *name) {
  int i = isvc_field_find(name);
  return i < 0 ? nullptr : &kFields[i];
}

std::string value_text(const Field &f, const FieldValue &v) {
  if (!v.present) return "(none)";
  if (f.enumeration != nullptr) {
    const char *n = enum_name(*f.enumeration, v.mode);
    return n ? n : "(value " + std::to_string(v.mode) + ")";
  }
  if (f.kind == FieldKind::StringMode) return v.text;
  return format_float(v.number);
}

}  // namespace tool
