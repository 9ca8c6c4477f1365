// A simulator built without GStreamer has no picture.
#include "stream.h"

namespace sim {

bool stream_supported() { return false; }

std::unique_ptr<Stream> start_stream(Camera *, const std::string &, const StreamOptions &, std::string *error) {
  *error = "this lumo-camera-sim was built without GStreamer: it has no picture";
  return nullptr;
}

}  // namespace sim
