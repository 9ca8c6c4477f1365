// The tool's view of the camera: the bus, which control daemon serves the
// video sources, the number of sources, token checks, and one SOAP request
// (arena plus property snapshot) at a time.
#ifndef LUMO_TOOL_CAMERA_H
#define LUMO_TOOL_CAMERA_H

#include <string>
#include <vector>

#include "daemons.h"
#include "imaging-service.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace tool {

using vorn::Daemon;

// A daemon's names on the bus, all from daemons.h, plus a label for people.
struct DaemonInfo {
  const char *label;       // "image-control"
  const char *bus_name;    // vorn::kImageControlBus, ...
  const char *root;        // root object holding the source count
  const char *count_intf;  // interface of the source count property
  const char *count_prop;  // vorn::kImageControlCountProperty, ...
  const char *properties_intf;  // interface of GetRanges / SetProperties
};

const DaemonInfo &daemon_info(Daemon d);

// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) once, so
// that an unreachable bus is reported as such, and turns exit-on-close off on
// the shared connection: the tool reports a lost bus instead of being
// terminated.  Prints the error and returns false on failure.
bool connect_bus();
// "the system bus" or "the bus at ADDRESS", for messages.
std::string bus_description();

// Which daemon the library uses (image-control when present, else
// video-control, else none), as the library's presence answers give it.
Daemon find_daemon();
// Finds the daemon; prints the error and returns false when there is none.
bool require_daemon(Daemon *out);

// The number of video sources, as the imaging layer counts them for the
// server too.  False when the daemon gave no usable answer.
bool read_source_count(guint32 *count);

// Checks TOKEN with lumo_exists_video_source and yields its 1-based source
// number.  Returns 0 on success, else prints the reason and returns the
// exit code: kExitUsage for a token that is not a number, kExitFail for one
// that names no video source (saying how many there are).
int resolve_token(Daemon d, const char *token, gint32 *source);

// Object path of a video source (counted from 1) on daemon d, by the rule
// of daemons.h (vorn::object_path); empty for Daemon::None.
std::string source_object(Daemon d, gint32 source);

// One ONVIF request as a SOAP server handles it: an arena and a property
// snapshot whose s and source are set.  The destructor releases the
// snapshot (lumo_free_properties) and then the arena.
class Request {
 public:
  explicit Request(gint32 source);
  ~Request();
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;

  struct soap *soap() const { return soap_; }
  LumoProperties *props() { return &props_; }
  // lumo_free_properties now (the arena stays); idempotent.
  void release_snapshot();

 private:
  struct soap *soap_;
  LumoProperties props_{};
  bool filled_ = true;
};

// GetImagingSettings into `settings` (cleared first), in req's arena,
// through the imaging layer: every record the schema would refuse left
// out, and said in *left_out when given ("Exposure.Window left out: ...").
// False (with a message) when the daemon's dictionaries could not be read.
bool read_settings(Request &req, tt__ImagingSettings20 *settings, std::vector<std::string> *left_out = nullptr);

}  // namespace tool

#endif  // LUMO_TOOL_CAMERA_H
