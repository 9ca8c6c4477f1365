// The simulated camera's picture: a moving test scene rendered with
// GStreamer that follows the imaging properties of one source as they
// change, served as H.264 over RTSP and as a JPEG snapshot over HTTP.
#ifndef LUMO_SIM_STREAM_H
#define LUMO_SIM_STREAM_H

#include <glib.h>

#include <memory>
#include <string>

namespace sim {

class Camera;

struct StreamOptions {
  std::string address = "127.0.0.1";  // where both servers listen
  guint rtsp_port = 8554;             // 0: any free port
  std::string rtsp_path = "/stream";
  guint snapshot_port = 8081;  // 0: any free port
  std::string snapshot_path = "/snapshot.jpg";
};

// What the picture is made of; read from the source's stream category.
struct StreamFormat {
  guint width = 640, height = 360;
  guint rate = 15;         // frames per second
  guint compression = 30;  // 0 (best picture) .. 100 (smallest stream)
};

class Stream {
 public:
  virtual ~Stream() = default;
  // rtsp://ADDRESS:PORT/PATH and http://ADDRESS:PORT/PATH, ports as bound.
  virtual std::string stream_uri() const = 0;
  virtual std::string snapshot_uri() const = 0;
  virtual StreamFormat format() const = 0;
};

// Whether this build of the simulator can render a picture at all.
bool stream_supported();

// Starts the picture of the source object `path` of `camera` (its legacy
// properties drive the picture, its stream category the format) and both
// servers on the default main context.  NULL with `error` set on failure.
std::unique_ptr<Stream> start_stream(Camera *camera, const std::string &path, const StreamOptions &options,
                                     std::string *error);

// Parses "WxH" (each 16..4096); false when it is not one.
bool parse_resolution(const std::string &text, guint *width, guint *height);

}  // namespace sim

#endif  // LUMO_SIM_STREAM_H
