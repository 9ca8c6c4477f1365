// The ONVIF imaging settings that the tool reads, lists options for and
// writes: one table row per setting, walked by options, set and check.
#ifndef LUMO_TOOL_FIELDS_H
#define LUMO_TOOL_FIELDS_H

#include <stddef.h>

#include <string>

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
};

// The current value of a field in an ImagingSettings20 record.
struct FieldValue {
  bool present = false;
  float number = 0;   // Number, Level
  gint32 mode = 0;    // Mode
  std::string text;   // StringMode
};

struct Field {
  const char *name;  // as the set command takes it, e.g. "Exposure.Mode"
  FieldKind kind;
  LumoKey key;        // setting key of the range and of a write
  LumoKey read_key;   // setting key the settings reader takes the value from
  const Enumeration *enumeration;  // Mode only
  bool daemon;        // written through the control daemon
  FieldValue (*read)(const tt__ImagingSettings20 &s);
};

extern const Field kFields[];
extern const size_t kFieldCount;

// The row named `name` (ASCII case ignored), or NULL.
const Field *find_field(const char *name);

// A value of the field in words: "50", "AUTO", "ON".
std::string value_text(const Field &f, const FieldValue &v);

}  // namespace tool

#endif  // LUMO_TOOL_FIELDS_H
