/*
 * Leads from a bus address and a token to the settings of one video source. require_daemon
 * connects to the bus and picks the daemon, resolve_token turns a token into a source number, and
 * read_settings fills a record for that number through a Request. These three print their own
 * failures, so a caller need only pass on the result. The bus connection is the state shared
 * between calls, while a settings record depends on its Request's arena and must not outlive it.
 */
#include "camera.h"

#include <gio/gio.h>
#include <stdlib.h>

#include "messages.h"

namespace tool {

namespace {

const DaemonInfo kNone = {"none", nullptr, nullptr, nullptr, nullptr, nullptr};
const DaemonInfo kImageControl = {"image-control",
                                  vorn::kImageControlBus,
                                  vorn::kImageControlRoot,
                                  vorn::kImageControlCountInterface,
                                  vorn::kImageControlCountProperty,
                                  vorn::kImageControlProperties};
const DaemonInfo kVideoControl = {"video-control",
                                  vorn::kVideoControlBus,
                                  vorn::kVideoControlRoot,
                                  vorn::kVideoControlCountInterface,
                                  vorn::kVideoControlCountProperty,
                                  vorn::kVideoControlProperties};

// The tool's own reference to the shared system-bus connection, held for
// the life of the process so that the exit-on-close setting sticks.
GDBusConnection *g_bus = nullptr;

void drop_bus() { g_clear_object(&g_bus); }

}  // namespace

// The reference points at one of the constants above, so it stays valid for the whole run. For
// Daemon::None every name but the label is null, so a daemon must have been found before bus_name
// goes into a message.
const DaemonInfo &daemon_info(Daemon d) {
  switch (d) {
    case Daemon::ImageControl:
      return kImageControl;
    case Daemon::VideoControl:
      return kVideoControl;
    case Daemon::None:
      break;
  }
  return kNone;
}

std::string bus_description() {
  const char *address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return "the system bus";
  return std::string("the bus at ") + address;
}

bool connect_bus() {
  if (g_bus != nullptr) return true;
  g_autoptr(GError) err = nullptr;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (g_bus == nullptr) {
    error("cannot connect to %s: %s", bus_description().c_str(), err->message);
    return false;
  }
  // GLib ends the process by default when this shared connection closes, so the setting has to
  // follow the connect.
  g_dbus_connection_set_exit_on_close(g_bus, FALSE);
  // Reached once per process, because later calls return at the g_bus test.
  atexit(drop_bus);
  return true;
}

Daemon find_daemon() {
  if (dbus_is_imagecontrol_supported()) return Daemon::ImageControl;
  if (dbus_is_videocontrol_supported()) return Daemon::VideoControl;
  return Daemon::None;
}

bool require_daemon(Daemon *out) {
  if (!connect_bus()) return false;
  *out = find_daemon();
  if (*out != Daemon::None) return true;
  error("no imaging control daemon on %s: neither %s nor %s "
        "is running or activatable (start the camera's image-control or video-control daemon, or "
        "name another bus with --bus-address)",
        bus_description().c_str(), vorn::kImageControlBus, vorn::kVideoControlBus);
  return false;
}

bool read_source_count(guint32 *count) { return isvc_source_count(count); }

int resolve_token(Daemon d, const char *token, gint32 *source) {
  // The token conversion is the SOAP server's own (string_to_gint); the
  // library only reports "no such source" for a token it cannot read.
  gint32 bad = 0;
  string_to_gint(token, &bad);
  if (bad != 0) {
    error("'%s' is not a video source token: a token is a whole number counted from 0 "
          "(0 names the first video source)",
          token);
    return kExitUsage;
  }
  gint32 number = 0;
  guint32 reserved = 0;
  if (lumo_exists_video_source(token, &number, &reserved)) {
    *source = number;
    return kExitOk;
  }
  // The count serves only to word the message. With 3 sources, token 5 gives "has 3 video sources
  // (tokens 0 to 2)". Zero has its own branch because count - 1 on an unsigned 0 would wrap to
  // 4294967295.
  guint32 count = 0;
  if (!read_source_count(&count)) {
    error("token %s names no video source: %s did not say how many video sources it has",
          token, daemon_info(d).bus_name);
  } else if (count == 0) {
    error("token %s names no video source: the camera reports no video sources", token);
  } else {
    error("token %s names no video source: the camera has %u video source%s (tokens 0 to %u)", token, count,
          count == 1 ? "" : "s", count - 1);
  }
  return kExitFail;
}

std::string source_object(Daemon d, gint32 source) {
  g_autofree char *path = vorn::object_path(d, source);
  return path != nullptr ? path : "";
}

Request::Request(gint32 source) : soap_(tresk_soap_new()) {
  props_.s = soap_;
  props_.source = source;
}

Request::~Request() {
  // The snapshot goes first because props_.s still points to the arena that the next call frees.
  release_snapshot();
  tresk_soap_free(soap_);
}

void Request::release_snapshot() {
  if (!filled_) return;
  lumo_free_properties(&props_);
  props_.legacy_props = props_.legacy_ranges = props_.stream_props = props_.stream_ranges = nullptr;
  filled_ = false;
}

bool read_settings(Request &req, tt__ImagingSettings20 *settings, std::vector<std::string> *left_out) {
  *settings = tt__ImagingSettings20{};
  IsvcCamera *cam = isvc_camera_new(req.soap(), req.props()->source);
  bool ok = isvc_camera_read_settings(cam);
  if (ok) {
    // The lambda captures nothing so that it can convert to a plain function pointer. The list
    // travels through the user argument and may be null.
    auto note_left_out = [](void *user, const char *what, const char *why) {
      auto *out = static_cast<std::vector<std::string> *>(user);
      if (out != nullptr) out->push_back(std::string(what) + " left out: " + why);
    };
    *settings = *isvc_camera_settings(cam, note_left_out, left_out);
  } else {
    error("could not read the settings of video source %d: the control daemon did not answer", req.props()->source);
  }
  // Freed on success and failure alike, but only after the settings struct has been copied out of
  // cam.
  isvc_camera_free(cam);
  return ok;
}

}  // namespace tool
