#include "stream.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gst/video/video.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "camera.h"
#include "daemons.h"

namespace sim {

namespace {

// Default and bounds of what a stream category may ask for.
constexpr guint kMinSide = 16, kMaxSide = 4096;
constexpr guint kMaxRate = 60;
// A snapshot that takes longer than this to encode is an error, not a wait.
constexpr GstClockTime kSnapshotTimeout = 2 * GST_SECOND;

// A level as a fraction (0..1); the neutral 0.5 when it is missing or not
// an int32.
// The cameras state their imaging levels in 0..100.
double fraction(GVariant *value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return 0.5;
  return std::clamp(g_variant_get_int32(value) / 100.0, 0.0, 1.0);
}

std::string word(GVariant *value) {
  return value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
}

// videoflip's "method" for an ImageRotation word (degrees clockwise).
int flip_method(const std::string &rotation) {
  if (rotation == "90") return 1;   // clockwise
  if (rotation == "180") return 2;  // rotate-180
  if (rotation == "270") return 3;  // counterclockwise
  return 0;
}

StreamFormat read_format(Camera *camera, const std::string &path) {
  StreamFormat f;
  if (GVariant *r = camera->value(path, vorn::kStreamInterface, "Resolution"))
    parse_resolution(word(r), &f.width, &f.height);
  GVariant *rate = camera->value(path, vorn::kStreamInterface, "FrameRate");
  if (rate && g_variant_is_of_type(rate, G_VARIANT_TYPE_INT32)) {
    gint32 v = g_variant_get_int32(rate);
    if (v >= 1 && v <= static_cast<gint32>(kMaxRate)) f.rate = static_cast<guint>(v);
  }
  GVariant *comp = camera->value(path, vorn::kStreamInterface, "Compression");
  if (comp && g_variant_is_of_type(comp, G_VARIANT_TYPE_INT32))
    f.compression = static_cast<guint>(std::clamp(g_variant_get_int32(comp), 0, 100));
  return f;
}

class GstStream final : public Stream {
 public:
  GstStream(Camera *camera, std::string path, StreamOptions options)
      : camera_(camera), path_(std::move(path)), options_(std::move(options)) {}
  ~GstStream() override;

  bool start(std::string *error);
  std::string stream_uri() const override { return stream_uri_; }
  std::string snapshot_uri() const override { return snapshot_uri_; }
  StreamFormat format() const override { return format_; }

 private:
  std::string raw_caps() const;
  bool start_render(std::string *error);
  bool start_rtsp(std::string *error);
  bool start_snapshot(std::string *error);
  void apply(const std::string &name, GVariant *value);
  void apply_saturation();

  static GstFlowReturn on_sample(GstAppSink *sink, gpointer data);
  static void on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data);
  static void on_media_unprepared(GstRTSPMedia *media, gpointer data);
  static MHD_Result on_snapshot(void *data, MHD_Connection *connection, const char *url, const char *method,
                                const char *, const char *, size_t *, void **);
  // The newest frame as a JPEG; empty when there is none yet or it fails.
  std::string snapshot_jpeg();
  static gboolean on_cleanup(gpointer data);

  Camera *camera_;
  const std::string path_;
  const StreamOptions options_;
  StreamFormat format_;
  std::string stream_uri_, snapshot_uri_;

  GstElement *pipeline_ = nullptr;
  GstElement *balance_ = nullptr, *flip_ = nullptr, *sharpen_ = nullptr;
  double color_level_ = 0.5;
  bool night_ = false;

  GstRTSPServer *rtsp_ = nullptr;
  guint rtsp_source_ = 0, cleanup_source_ = 0;
  MHD_Daemon *http_ = nullptr;

  // Shared with the render thread: the newest frame, and the RTSP media
  // (one, shared by every client, while any watches) that it feeds.
  std::mutex lock_;
  GstSample *last_ = nullptr;
  struct Feed {
    GstRTSPMedia *media;
    GstElement *src;
  };
  std::vector<Feed> feeds_;
};

GstStream::~GstStream() {
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Stops the snapshot server's thread, so nothing reads last_ any more.
  if (http_) MHD_stop_daemon(http_);
  if (cleanup_source_) g_source_remove(cleanup_source_);
  if (rtsp_) {
    // Every client is told to go, then the listening socket closes.
    gst_rtsp_server_client_filter(
        rtsp_, [](GstRTSPServer *, GstRTSPClient *, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
    if (rtsp_source_) g_source_remove(rtsp_source_);
    g_object_unref(rtsp_);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto &f : feeds_) {
      g_signal_handlers_disconnect_by_data(f.media, this);
      gst_object_unref(f.src);
      g_object_unref(f.media);
    }
    feeds_.clear();
    if (last_) gst_sample_unref(last_);
    last_ = nullptr;
  }
  // The connections closed above are released from the main context, some
  // after a close that completes in another thread: let it run for up to
  // half a second, until it has been idle for 50 ms.
  const gint64 end = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
  gint64 idle_since = g_get_monotonic_time();
  while (g_get_monotonic_time() < end && g_get_monotonic_time() - idle_since < 50000) {
    if (g_main_context_iteration(nullptr, FALSE))
      idle_since = g_get_monotonic_time();
    else
      g_usleep(5000);
  }
  if (pipeline_) gst_object_unref(pipeline_);
  if (balance_) gst_object_unref(balance_);
  if (flip_) gst_object_unref(flip_);
  if (sharpen_) gst_object_unref(sharpen_);
}

std::string GstStream::raw_caps() const {
  return "video/x-raw,format=I420,width=" + std::to_string(format_.width) +
         ",height=" + std::to_string(format_.height) + ",framerate=" + std::to_string(format_.rate) +
         "/1,pixel-aspect-ratio=1/1";
}

bool GstStream::start(std::string *error) {
  format_ = read_format(camera_, path_);
  if (!start_render(error) || !start_rtsp(error) || !start_snapshot(error)) return false;
  // The picture takes the source's values now and follows them from here on.
  for (const char *name : {"Brightness", "Contrast", "ColorLevel", "Sharpness", "DayNightEnabled", "ImageRotation"})
    apply(name, camera_->value(path_, vorn::kLegacyInterface, name));
  camera_->add_listener([this](const std::string &path, const std::string &interface, const std::string &name,
                               GVariant *value) {
    if (path == path_ && interface == vorn::kLegacyInterface) apply(name, value);
  });
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the picture's pipeline does not start";
    return false;
  }
  return true;
}

bool GstStream::start_render(std::string *error) {
  // A scene that moves (the bars slide) and has colour; the imaging levels
  // act on it, then the time is written on it, as a camera's overlay is.
  // Sharpness acts through gaussianblur (negative sigma sharpens) where the
  // plugin is installed; it only takes AYUV.
  g_autoptr(GstElementFactory) blur = gst_element_factory_find("gaussianblur");
  std::string launch =
      "videotestsrc is-live=true pattern=smpte horizontal-speed=2 ! video/x-raw,width=" +
      std::to_string(format_.width) + ",height=" + std::to_string(format_.height) +
      ",framerate=" + std::to_string(format_.rate) +
      "/1 ! " + (blur ? "videoconvert ! gaussianblur name=sharpen sigma=0 ! " : "") +
      "videoconvert ! videobalance name=balance ! videoflip name=flip ! videoscale ! videoconvert ! video/x-raw,width=" +
      std::to_string(format_.width) + ",height=" + std::to_string(format_.height) +
      " ! clockoverlay halignment=right valignment=bottom shaded-background=true time-format=\"%H:%M:%S\" ! "
      "videoconvert ! " + raw_caps() +
      " ! appsink name=out max-buffers=1 drop=true sync=false";
  g_autoptr(GError) err = nullptr;
  pipeline_ = gst_parse_launch(launch.c_str(), &err);
  if (!pipeline_ || err) {
    *error = std::string("cannot build the picture's pipeline: ") + (err ? err->message : "unknown element");
    return false;
  }
  balance_ = gst_bin_get_by_name(GST_BIN(pipeline_), "balance");
  flip_ = gst_bin_get_by_name(GST_BIN(pipeline_), "flip");
  sharpen_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sharpen");
  g_autoptr(GstElement) out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = on_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
  return true;
}

// On the render thread: the frame becomes the snapshot's and goes to the
// RTSP media, timestamped there by its own clock.
GstFlowReturn GstStream::on_sample(GstAppSink *sink, gpointer data) {
  auto *self = static_cast<GstStream *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  std::lock_guard<std::mutex> hold(self->lock_);
  if (self->last_) gst_sample_unref(self->last_);
  self->last_ = sample;
  for (auto &f : self->feeds_) {
    GstBuffer *copy = gst_buffer_copy(gst_sample_get_buffer(sample));  // shares the memory
    GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(f.src), copy);
  }
  return GST_FLOW_OK;
}

bool GstStream::start_rtsp(std::string *error) {
  rtsp_ = gst_rtsp_server_new();
  gst_rtsp_server_set_address(rtsp_, options_.address.c_str());
  g_autofree char *service = g_strdup_printf("%u", options_.rtsp_port);
  gst_rtsp_server_set_service(rtsp_, service);

  // Compression 0..100 as x264's constant quantizer 18..48.  One key frame a
  // second, so that a client that joins sees a picture within a second.
  const guint quantizer = 18 + format_.compression * 30 / 100;
  std::string launch = "( appsrc name=src is-live=true format=time do-timestamp=true block=false max-bytes=" +
                       std::to_string(format_.width * format_.height * 3) + " leaky-type=downstream caps=\"" +
                       raw_caps() +
                       "\" ! queue max-size-buffers=2 leaky=downstream ! x264enc tune=zerolatency "
                       "speed-preset=ultrafast pass=quant quantizer=" +
                       std::to_string(quantizer) + " key-int-max=" + std::to_string(format_.rate) +
                       " ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 pt=96 config-interval=1 )";
  g_autoptr(GstRTSPMediaFactory) factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  gst_rtsp_media_factory_set_protocols(factory, static_cast<GstRTSPLowerTrans>(GST_RTSP_LOWER_TRANS_UDP |
                                                                              GST_RTSP_LOWER_TRANS_TCP));
  g_signal_connect(factory, "media-configure", G_CALLBACK(on_media_configure), this);
  g_autoptr(GstRTSPMountPoints) mounts = gst_rtsp_server_get_mount_points(rtsp_);
  gst_rtsp_mount_points_add_factory(mounts, options_.rtsp_path.c_str(), GST_RTSP_MEDIA_FACTORY(g_object_ref(factory)));

  rtsp_source_ = gst_rtsp_server_attach(rtsp_, nullptr);
  if (rtsp_source_ == 0) {
    *error = "cannot listen for RTSP on " + options_.address + " port " + service;
    return false;
  }
  // Sessions of clients that went away without TEARDOWN time out.
  cleanup_source_ = g_timeout_add_seconds(2, on_cleanup, this);
  const int port = gst_rtsp_server_get_bound_port(rtsp_);
  const bool v6 = options_.address.find(':') != std::string::npos;
  stream_uri_ = "rtsp://" + (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port) +
                options_.rtsp_path;
  return true;
}

gboolean GstStream::on_cleanup(gpointer data) {
  auto *self = static_cast<GstStream *>(data);
  g_autoptr(GstRTSPSessionPool) pool = gst_rtsp_server_get_session_pool(self->rtsp_);
  gst_rtsp_session_pool_cleanup(pool);
  return G_SOURCE_CONTINUE;
}

void GstStream::on_media_configure(GstRTSPMediaFactory *, GstRTSPMedia *media, gpointer data) {
  auto *self = static_cast<GstStream *>(data);
  g_autoptr(GstElement) bin = gst_rtsp_media_get_element(media);
  GstElement *src = gst_bin_get_by_name(GST_BIN(bin), "src");
  if (!src) return;
  g_signal_connect(media, "unprepared", G_CALLBACK(on_media_unprepared), self);
  std::lock_guard<std::mutex> hold(self->lock_);
  self->feeds_.push_back(Feed{GST_RTSP_MEDIA(g_object_ref(media)), src});
}

void GstStream::on_media_unprepared(GstRTSPMedia *media, gpointer data) {
  auto *self = static_cast<GstStream *>(data);
  std::lock_guard<std::mutex> hold(self->lock_);
  for (auto it = self->feeds_.begin(); it != self->feeds_.end(); ++it) {
    if (it->media != media) continue;
    g_signal_handlers_disconnect_by_data(media, self);
    gst_object_unref(it->src);
    g_object_unref(it->media);
    self->feeds_.erase(it);
    break;
  }
}

// libmicrohttpd in a thread of its own: a snapshot request never waits for
// the main loop, and the main loop never for a slow HTTP client.
bool GstStream::start_snapshot(std::string *error) {
  g_autoptr(GInetAddress) inet = g_inet_address_new_from_string(options_.address.c_str());
  if (!inet) {
    *error = "'" + options_.address + "' is not an IP address";
    return false;
  }
  g_autoptr(GSocketAddress) where = g_inet_socket_address_new(inet, static_cast<guint16>(options_.snapshot_port));
  struct sockaddr_storage native = {};
  if (!g_socket_address_to_native(where, &native, sizeof native, nullptr)) {
    *error = "'" + options_.address + "' is not an address to listen on";
    return false;
  }
  const bool v6 = g_inet_address_get_family(inet) == G_SOCKET_FAMILY_IPV6;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG | (v6 ? MHD_USE_IPv6 : 0);
  // A handful of clients at a time, each given 10 s; no request body is read.
  http_ = MHD_start_daemon(flags, static_cast<uint16_t>(options_.snapshot_port), nullptr, nullptr, on_snapshot, this,
                           MHD_OPTION_SOCK_ADDR, reinterpret_cast<struct sockaddr *>(&native),
                           MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  if (!http_) {
    *error = "cannot listen for snapshots on " + options_.address + " port " + std::to_string(options_.snapshot_port);
    return false;
  }
  const MHD_DaemonInfo *info = MHD_get_daemon_info(http_, MHD_DAEMON_INFO_BIND_PORT);
  const guint port = info ? info->port : options_.snapshot_port;
  snapshot_uri_ = "http://" + (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port) +
                  options_.snapshot_path;
  return true;
}

std::string GstStream::snapshot_jpeg() {
  GstSample *raw = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (last_) raw = gst_sample_ref(last_);
  }
  if (!raw) return "";
  g_autoptr(GstSample) frame = raw;
  g_autoptr(GstCaps) jpeg = gst_caps_new_empty_simple("image/jpeg");
  g_autoptr(GError) err = nullptr;
  g_autoptr(GstSample) encoded = gst_video_convert_sample(frame, jpeg, kSnapshotTimeout, &err);
  GstBuffer *buffer = encoded ? gst_sample_get_buffer(encoded) : nullptr;
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    g_printerr("lumo-camera-sim: a snapshot could not be encoded: %s\n", err ? err->message : "no buffer");
    return "";
  }
  std::string out(reinterpret_cast<const char *>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  return out;
}

// GET and HEAD of the snapshot's path; answered at the first call, before
// any request body, which is never read.
MHD_Result GstStream::on_snapshot(void *data, MHD_Connection *connection, const char *url, const char *method,
                                  const char *, const char *, size_t *, void **) {
  auto *self = static_cast<GstStream *>(data);
  unsigned status = MHD_HTTP_OK;
  std::string body;
  if (g_strcmp0(url, self->options_.snapshot_path.c_str()) != 0) {
    status = MHD_HTTP_NOT_FOUND;
  } else if (g_strcmp0(method, MHD_HTTP_METHOD_GET) != 0 && g_strcmp0(method, MHD_HTTP_METHOD_HEAD) != 0) {
    status = MHD_HTTP_METHOD_NOT_ALLOWED;
  } else {
    body = self->snapshot_jpeg();
    if (body.empty()) status = MHD_HTTP_SERVICE_UNAVAILABLE;
  }
  MHD_Response *response =
      MHD_create_response_from_buffer(body.size(), body.empty() ? nullptr : body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  if (status == MHD_HTTP_OK) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "image/jpeg");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  } else if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// Levels of 0..100: 50 leaves the scene as it is.  Brightness shifts the
// luma by up to ±40 % of full scale, Contrast and ColorLevel scale by 0..2.
void GstStream::apply(const std::string &name, GVariant *value) {
  if (name == "Brightness") {
    g_object_set(balance_, "brightness", (fraction(value) - 0.5) * 0.8, nullptr);
  } else if (name == "Contrast") {
    g_object_set(balance_, "contrast", 2.0 * fraction(value), nullptr);
  } else if (name == "ColorLevel") {
    color_level_ = fraction(value);
    apply_saturation();
  } else if (name == "DayNightEnabled") {
    // "no": the IR-cut filter is out, the night picture has no colour.
    night_ = word(value) == "no";
    apply_saturation();
  } else if (name == "Sharpness") {
    // 0 blurs (sigma 2), 100 sharpens (sigma -2).
    if (sharpen_) g_object_set(sharpen_, "sigma", (0.5 - fraction(value)) * 4.0, nullptr);
  } else if (name == "ImageRotation") {
    g_object_set(flip_, "method", flip_method(word(value)), nullptr);
  }
}

void GstStream::apply_saturation() {
  g_object_set(balance_, "saturation", night_ ? 0.0 : 2.0 * color_level_, nullptr);
}

}  // namespace

bool stream_supported() { return true; }

bool parse_resolution(const std::string &text, guint *width, guint *height) {
  guint64 w = 0, h = 0;
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const std::string a = text.substr(0, x), b = text.substr(x + 1);
  if (!g_ascii_string_to_unsigned(a.c_str(), 10, kMinSide, kMaxSide, &w, nullptr) ||
      !g_ascii_string_to_unsigned(b.c_str(), 10, kMinSide, kMaxSide, &h, nullptr))
    return false;
  // I420 needs even sides.
  if (w % 2 || h % 2) return false;
  *width = static_cast<guint>(w);
  *height = static_cast<guint>(h);
  return true;
}

std::unique_ptr<Stream> start_stream(Camera *camera, const std::string &path, const StreamOptions &options,
                                     std::string *error) {
  g_autoptr(GError) err = nullptr;
  if (!gst_init_check(nullptr, nullptr, &err)) {
    *error = std::string("GStreamer does not start: ") + err->message;
    return nullptr;
  }
  for (const char *element : {"videotestsrc", "clockoverlay", "videobalance", "videoflip", "x264enc", "rtph264pay",
                              "jpegenc", "appsrc", "appsink"}) {
    g_autoptr(GstElementFactory) f = gst_element_factory_find(element);
    if (!f) {
      *error = std::string("the GStreamer element ") + element + " is not installed";
      return nullptr;
    }
  }
  auto stream = std::make_unique<GstStream>(camera, path, options);
  if (!stream->start(error)) return nullptr;
  return stream;
}

}  // namespace sim
