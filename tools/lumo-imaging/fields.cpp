#include "fields.h"

#include "format.h"

namespace tool {

guint field_count() { return isvc_field_count(); }

const Field &field(guint i) { return *isvc_field(i); }

guint field_index(const Field &f) {
  for (guint i = 0; i < isvc_field_count(); i++)
    if (isvc_field(i) == &f) return i;
  g_error("lumo-imaging: a field that the imaging layer does not have");
}

const Field *find_field(const char *name) {
  int i = isvc_field_find(name);
  return i < 0 ? nullptr : isvc_field(static_cast<guint>(i));
}

IsvcValue field_value(const Field &f, const tt__ImagingSettings20 &s) { return isvc_field_value(field_index(f), &s); }

const char *enum_name(const Field &f, gint32 v) { return v >= 0 && v < f.enum_count ? f.enum_names[v] : nullptr; }

bool enum_value(const Field &f, const char *name, gint32 *out) {
  for (int i = 0; i < f.enum_count; i++) {
    if (g_ascii_strcasecmp(f.enum_names[i], name) == 0) {
      *out = i;
      return true;
    }
  }
  return false;
}

std::string value_text(const Field &f, const IsvcValue &v) {
  if (!v.present) return "(none)";
  if (f.enum_names != nullptr) {
    const char *n = enum_name(f, v.mode);
    return n ? n : "(value " + std::to_string(v.mode) + ")";
  }
  if (f.kind == ISVC_STRING_MODE) return v.text ? v.text : "";
  return format_float(v.number);
}

}  // namespace tool
