// The ONVIF imaging fields of the imaging layer (imaging-service.h: one per
// member of ImagingSettings20 in the table of settings), with the helpers
// that options, set and check use.  The tool takes the layer's own types.
#ifndef LUMO_TOOL_FIELDS_H
#define LUMO_TOOL_FIELDS_H

#include <string>

#include "imaging-service.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace tool {

using Field = IsvcField;

guint field_count();
const Field &field(guint i);
// The imaging layer's number of the field.
guint field_index(const Field &f);
// The field named `name` (ASCII case ignored), or NULL.
const Field *find_field(const char *name);

// The field's value in an ImagingSettings20 record (a mode string is
// borrowed from the record).
IsvcValue field_value(const Field &f, const tt__ImagingSettings20 &s);

// The name of enumeration value v of the field, or NULL outside it.
const char *enum_name(const Field &f, gint32 v);
// The value named `name` (ASCII case ignored); false when there is none.
bool enum_value(const Field &f, const char *name, gint32 *out);

// A value of the field in words: "50", "AUTO", "ON".
std::string value_text(const Field &f, const IsvcValue &v);

}  // namespace tool

#endif  // LUMO_TOOL_FIELDS_H
