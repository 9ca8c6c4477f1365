// GetOptions as the SOAP server assembles it: the range snapshot, then per
// setting the library's builders, then the ImagingOptions20 record.
#ifndef LUMO_TOOL_OPTIONS_H
#define LUMO_TOOL_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "fields.h"
#include "options-records.h"

namespace tool {

// What GetOptions offers for one row of kFields.
struct FieldOptions {
  bool present = false;
  // Number: the float range; Level: the range normalised to 0..1.
  float min = 0, max = 0;
  // Level: the daemon's range (0..100 for a full level).
  float daemon_min = 0, daemon_max = 0;
  bool has_range = false;  // Number, Level: min and max are set
  // Mode: device word and ONVIF value, in the order of the daemon's range.
  std::vector<std::pair<std::string, gint32>> modes;
  // StringMode: device word and ONVIF mode string.
  std::vector<std::pair<std::string, std::string>> words;
};

struct Options {
  std::vector<FieldOptions> fields;  // indexed like kFields
  tt__ImagingOptions20 record{};     // points into the request's arena
  const FieldOptions &of(const Field &f) const { return fields[static_cast<size_t>(&f - kFields)]; }
};

// Focus service answers the tool plays (the stand-in's), from --focus or
// LUMO_IMAGING_FOCUS: none (default), auto, manual, motorized-auto,
// motorized-manual.  False for another word.
bool set_focus_mode(const char *mode);

// lumo_get_ranges on req's snapshot and the option builders.  The snapshot
// stays filled (props and ranges) for the caller.  False (with a message)
// when the ranges could not be read.
bool read_options(Request &req, Options *out);

}  // namespace tool

#endif  // LUMO_TOOL_OPTIONS_H
