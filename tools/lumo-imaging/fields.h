// The ONVIF imaging fields as the imaging service's table gives them (one
// row per member of ImagingSettings20), in the tool's terms: walked by
// options, set and check.
#ifndef LUMO_TOOL_FIELDS_H
#define LUMO_TOOL_FIELDS_H

#include <stddef.h>

#include <string>

#include "imaging-service.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace tool {

// An ONVIF enumeration: its value names in schema order (value = index).
struct Enumeration {
  const char *type;
  const char *const *names;
  int count;
};

extern const Enumeration kBacklightCompensationMode;
extern const Enumeration kExposureMode;
extern const Enumeration kExposurePriority;
extern const Enumeration kAutoFocusMode;
extern const Enumeration kIrCutFilterMode;
extern const Enumeration kWideDynamicMode;
extern const Enumeration kWhiteBalanceMode;
extern const Enumeration kImageStabilizationMode;

// The name of value v, or NULL when v is outside the enumeration.
const char *enum_name(const Enumeration &e, gint32 v);
// The value named `name` (ASCII case ignored); false when there is none.
bool enum_value(const Enumeration &e, const char *name, gint32 *out);

enum class FieldKind {
  Number,      // xs:float, the daemon's int32 unscaled; options: a FloatRange
  Level,       // xs:float 0..1, the daemon's 0..100; options: a boolean
  Mode,        // an ONVIF enumeration; options: its enum range
  StringMode,  // an ONVIF mode string; options: its string enum range
  Echo,        // reported only; a request may repeat it unchanged
};

// The current value of a field in an ImagingSettings20 record.
struct FieldValue {
  bool present = false;
  float number = 0;   // Number, Level, Echo of a number
  gint32 mode = 0;    // Mode, Echo of an enumeration
  std::string text;   // StringMode
};

struct Field {
  guint index;        // the imaging service's field number
  const char *name;   // as the set command takes it, e.g. "Exposure.Mode"
  FieldKind kind;
  gint32 key;         // setting key of the range and of a write
  gint32 read_key;    // setting key the settings reader takes the value from
  const Enumeration *enumeration;  // enumerations only, else NULL
  bool daemon;        // written through the control daemon
  FieldValue read(const tt__ImagingSettings20 &s) const;
};

extern const Field *const kFields;
extern const size_t kFieldCount;

// The row named `name` (ASCII case ignored), or NULL.
const Field *find_field(const char *name);

// A value of the field in words: "50", "AUTO", "ON".
std::string value_text(const Field &f, const FieldValue &v);

}  // namespace tool

#endif  // LUMO_TOOL_FIELDS_H
