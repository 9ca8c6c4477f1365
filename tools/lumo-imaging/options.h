// GetOptions through the imaging layer: the range snapshot, the offers of
// every field and the ImagingOptions20 record.
#ifndef LUMO_TOOL_OPTIONS_H
#define LUMO_TOOL_OPTIONS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "fields.h"
#include "options-records.h"

namespace tool {

// What GetOptions offers for one field.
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

struct CameraFree {
  void operator()(IsvcCamera *c) const { isvc_camera_free(c); }
};

struct Options {
  std::vector<FieldOptions> fields;  // indexed like the fields
  tt__ImagingOptions20 record{};     // points into the request's arena
  // The video source as the imaging layer read it (snapshot and ranges), for
  // checking a request against these options.
  std::unique_ptr<IsvcCamera, CameraFree> camera;
  const FieldOptions &of(const Field &f) const { return fields[field_index(f)]; }
};

// Focus service answers the tool plays (the stand-in's), from --focus or
// LUMO_IMAGING_FOCUS: none (default), auto, manual, motorized-auto,
// motorized-manual.  False for another word.
bool set_focus_mode(const char *mode);

// The options of req's video source, in req's arena.  False (with a
// message) when the ranges could not be read.
bool read_options(Request &req, Options *out);

}  // namespace tool

#endif  // LUMO_TOOL_OPTIONS_H
