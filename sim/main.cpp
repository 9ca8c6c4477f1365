// lumo-camera-sim: plays the camera's image-control and/or video-control
// daemon on a D-Bus bus, from JSON profiles, with faults armed over stdin.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "camera.h"
#include "profile.h"
#include "stream.h"

namespace {

constexpr const char kProg[] = "lumo-camera-sim";

// Shown by --help below the option list. Users learn the command words, argument order and COUNT
// defaults from this text, so it has to be kept in step with Camera::command.
constexpr const char kDescription[] =
    "Prints READY on stdout once its bus names are owned and its objects exported.\n"
    "Exits when stdin closes (unless --no-stdin) or the bus connection closes.\n"
    "\n"
    "Control commands on stdin, one per line, each answered by \"OK\" or \"ERR <reason>\":\n"
    "  fail METHOD COUNT [ARG|-] [OBJECT|-]  next COUNT calls of METHOD (with that first\n"
    "                                        argument / object) get com.vorn.Error.Injected;\n"
    "                                        COUNT 0 forgets the failures armed for METHOD\n"
    "  delay METHOD MS [COUNT]               hold back the replies of the next COUNT\n"
    "                                        (default: all) calls by MS ms; MS 0 clears\n"
    "  wrongtype METHOD [COUNT]              right signature, values of the wrong type\n"
    "  badsig METHOD [COUNT]                 reply with the signature (s)\n"
    "  drop-name [BUSNAME] / take-name [BUSNAME]\n"
    "                                        release / reacquire the bus name(s)\n"
    "  unchecked-writes on|off               while on, Set and SetProperties store values\n"
    "                                        outside the ranges and word lists (unknown\n"
    "                                        properties and wrong types are still refused)\n"
    "  set ARG OBJECT NAME VALUE             store a value directly (GVariant text, e.g. 42, 'auto')\n"
    "  reset                                 forget every armed fault, unchecked writes included\n"
    "  quit\n"
    "METHOD is one of GetAll, Get, Set, GetRanges, SetProperties.  Without COUNT,\n"
    "wrongtype and badsig apply to all following calls; COUNT 0 clears them.";

// Shared by the callbacks as their user data. The pointers are borrowed: main owns the objects and
// keeps them until the callbacks can no longer run. `input` stays null with --no-stdin, and
// `reading` is true from the start of a line read until on_line is called for it.
struct App {
  GMainLoop *loop = nullptr;
  sim::Camera *camera = nullptr;
  GDataInputStream *input = nullptr;
  GCancellable *cancel = nullptr;
  bool reading = false;
};

void emit_line(std::string line) {
  // One answer is one line, whatever a message held.
  for (char &c : line)
    if (c == '\n' || c == '\r') c = ' ';
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  // stdout to a pipe is block-buffered, so without the flush a controller waiting for READY or an
  // answer would not see it yet.
  fflush(stdout);
}

void read_next(App *app);

// Finishes one read, runs the line and starts the next read only after the answer is out, so
// answers come in the order of the commands. `reading` is cleared before any return, because
// main's final wait depends on it even when the read was cancelled.
void on_line(GObject *source, GAsyncResult *res, gpointer data) {
  auto *app = static_cast<App *>(data);
  app->reading = false;
  g_autoptr(GError) err = nullptr;
  gsize len = 0;
  g_autofree char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, &len, &err);
  // Only main cancels, after its loop has ended, so there is nothing to quit and no new read to
  // start.
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (!line) {  // end of input, or a read error: the controller is gone
    g_main_loop_quit(app->loop);
    return;
  }
  std::string text(line, len);
  // The stream splits at line feeds by default, so a line ended by CR LF still carries its CR:
  // "reset\r" becomes "reset".
  if (!text.empty() && text.back() == '\r') text.pop_back();
  bool quit = false;
  emit_line(app->camera->command(text, &quit));
  // After quit no read is started, so `reading` stays false and main has none to wait for.
  if (quit)
    g_main_loop_quit(app->loop);
  else
    read_next(app);
}

// GIO refuses a second read while one is pending on the stream. Hence main calls this once, and
// after that on_line does, when the previous read has finished.
void read_next(App *app) {
  app->reading = true;
  g_data_input_stream_read_line_async(app->input, G_PRIORITY_DEFAULT, app->cancel, on_line, app);
}

void on_closed(GDBusConnection *, gboolean, GError *, gpointer data) {
  g_printerr("%s: the bus connection closed\n", kProg);
  g_main_loop_quit(static_cast<App *>(data)->loop);
}

gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<App *>(data)->loop);
  // Keeps the source installed, so that its id is still valid when main removes it after the loop.
  return G_SOURCE_CONTINUE;
}

// Picks the address by precedence: the option, then the first variable that is set and not empty,
// then GLib's own lookup for the system bus. An empty result, from an empty --address or a failed
// lookup, is turned into an error by main.
std::string bus_address(const char *option) {
  if (option) return option;
  for (const char *var : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS"}) {
    const char *v = g_getenv(var);
    if (v && *v) return v;
  }
  g_autofree gchar *def = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  return def ? def : "";
}

// Returns the exit status, so that main can write `return fail(...)`. Mistakes on the command line
// exit with 2 instead.
int fail(const std::string &msg) {
  g_printerr("%s: %s\n", kProg, msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // A controller that has closed its end of stdout must not kill us.
  signal(SIGPIPE, SIG_IGN);
  setlocale(LC_ALL, "");

  g_autofree gchar *address_opt = nullptr;
  g_autofree gchar *image_opt = nullptr;
  g_autofree gchar *video_opt = nullptr;
  gint sources = G_MININT;
  gboolean no_stdin = FALSE;
  gboolean version = FALSE;
  gboolean stream_opt = FALSE;
  g_autofree gchar *stream_address = nullptr;
  g_autofree gchar *rtsp_path = nullptr;
  g_autofree gchar *snapshot_path = nullptr;
  gint rtsp_port = 8554, snapshot_port = 8081;
  GOptionEntry entries[] = {
      {"address", 0, 0, G_OPTION_ARG_STRING, &address_opt,
       "Bus to serve on (default: $DBUS_SYSTEM_BUS_ADDRESS, else the system bus)", "ADDR"},
      {"image-control", 0, 0, G_OPTION_ARG_FILENAME, &image_opt, "Play the image-control daemon from this profile",
       "PROFILE.json"},
      {"video-control", 0, 0, G_OPTION_ARG_FILENAME, &video_opt, "Play the video-control daemon from this profile",
       "PROFILE.json"},
      {"sources", 0, 0, G_OPTION_ARG_INT, &sources, "Number of video sources, instead of the profiles' count", "N"},
      {"no-stdin", 0, 0, G_OPTION_ARG_NONE, &no_stdin,
       "Read no control commands and ignore stdin (for bus activation)", nullptr},
      {"stream", 0, 0, G_OPTION_ARG_NONE, &stream_opt,
       "Render the first source's picture and serve it (RTSP, HTTP snapshot); prints STREAM and SNAPSHOT URIs before READY",
       nullptr},
      {"stream-address", 0, 0, G_OPTION_ARG_STRING, &stream_address,
       "IP address the RTSP and snapshot servers listen on (default 127.0.0.1)", "ADDR"},
      {"rtsp-port", 0, 0, G_OPTION_ARG_INT, &rtsp_port, "RTSP port (default 8554, 0: any free port)", "PORT"},
      {"rtsp-path", 0, 0, G_OPTION_ARG_STRING, &rtsp_path, "RTSP path of the stream (default /stream)", "PATH"},
      {"snapshot-port", 0, 0, G_OPTION_ARG_INT, &snapshot_port, "HTTP port of the snapshot (default 8081, 0: any free port)",
       "PORT"},
      {"snapshot-path", 0, 0, G_OPTION_ARG_STRING, &snapshot_path, "HTTP path of the snapshot (default /snapshot.jpg)",
       "PATH"},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version of lumo-camera-sim and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  g_autoptr(GOptionContext) ctx = g_option_context_new("- simulated camera control daemon");
  g_option_context_add_main_entries(ctx, entries, nullptr);
  g_option_context_set_description(ctx, kDescription);
  g_autoptr(GError) err = nullptr;
  if (!g_option_context_parse(ctx, &argc, &argv, &err)) {
    g_printerr("%s: %s (see --help)\n", kProg, err->message);
    return 2;
  }
  if (argc > 1) {
    g_printerr("%s: unexpected argument '%s' (see --help)\n", kProg, argv[1]);
    return 2;
  }
  if (version) {
    printf("%s %s\n", kProg, LUMO_VERSION);
    return 0;
  }
  if (!image_opt && !video_opt) {
    g_printerr("%s: give --image-control PROFILE, --video-control PROFILE or both (see --help)\n", kProg);
    return 2;
  }
  if (sources != G_MININT && (sources < 0 || sources > static_cast<gint>(sim::kMaxSources))) {
    g_printerr("%s: --sources must be between 0 and %u\n", kProg, sim::kMaxSources);
    return 2;
  }

  sim::StreamOptions stream_options;
  if (stream_address) stream_options.address = stream_address;
  for (auto [path, out] : {std::pair<const char *, std::string *>{rtsp_path, &stream_options.rtsp_path},
                           std::pair<const char *, std::string *>{snapshot_path, &stream_options.snapshot_path}}) {
    if (!path) continue;
    if (path[0] != '/' || strpbrk(path, "?# \t\r\n")) {
      g_printerr("%s: a stream path starts with / and holds no '?', '#' or blank: '%s'\n", kProg, path);
      return 2;
    }
    *out = path;
  }
  for (auto [port, out] : {std::pair<gint, guint *>{rtsp_port, &stream_options.rtsp_port},
                           std::pair<gint, guint *>{snapshot_port, &stream_options.snapshot_port}}) {
    if (port < 0 || port > 65535) {
      g_printerr("%s: a port is 0..65535, not %d\n", kProg, port);
      return 2;
    }
    *out = static_cast<guint>(port);
  }
  if (stream_opt && !sim::stream_supported()) {
    g_printerr("%s: this build has no picture (built without GStreamer): --stream cannot be given\n", kProg);
    return 2;
  }

  std::vector<sim::Profile> profiles;
  for (auto [path, daemon] : {std::pair<const char *, vorn::Daemon>{image_opt, vorn::Daemon::ImageControl},
                              std::pair<const char *, vorn::Daemon>{video_opt, vorn::Daemon::VideoControl}}) {
    if (!path) continue;
    sim::Profile p;
    std::string error;
    std::vector<std::string> warnings;
    if (!sim::load_profile(path, daemon, &p, &error, &warnings)) return fail("invalid profile: " + error);
    for (const auto &w : warnings) g_printerr("%s: warning: %s\n", kProg, w.c_str());
    profiles.push_back(std::move(p));
  }

  const std::string address = bus_address(address_opt);
  if (address.empty()) return fail("no bus address: give --address or set DBUS_SYSTEM_BUS_ADDRESS");
  g_autoptr(GDBusConnection) conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn) return fail("cannot connect to the bus at " + address + ": " + err->message);
  g_dbus_connection_set_exit_on_close(conn, FALSE);

  App app;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  app.loop = loop;
  auto camera = std::make_unique<sim::Camera>(conn);
  app.camera = camera.get();
  for (const auto &p : profiles) camera->add_daemon(p, sources == G_MININT ? -1 : sources);

  std::string error;
  if (!camera->export_objects(&error)) return fail(error);
  // The picture is the first source's; it is served before the names are
  // taken, so that READY means everything is up.
  std::unique_ptr<sim::Stream> stream;
  if (stream_opt) {
    const vorn::Daemon first = image_opt ? vorn::Daemon::ImageControl : vorn::Daemon::VideoControl;
    g_autofree char *path = vorn::object_path(first, 1);
    stream = sim::start_stream(camera.get(), path, stream_options, &error);
    if (!stream) return fail("no picture: " + error);
    emit_line("STREAM " + stream->stream_uri());
    emit_line("SNAPSHOT " + stream->snapshot_uri());
  }
  if (!camera->take_names("", &error)) return fail(error);

  gulong closed_id = g_signal_connect(conn, "closed", G_CALLBACK(on_closed), &app);
  guint term_id = g_unix_signal_add(SIGTERM, on_signal, &app);
  guint int_id = g_unix_signal_add(SIGINT, on_signal, &app);

  g_autoptr(GInputStream) raw_in = nullptr;
  g_autoptr(GDataInputStream) input = nullptr;
  g_autoptr(GCancellable) cancel = g_cancellable_new();
  app.cancel = cancel;
  emit_line("READY");
  if (!no_stdin) {
    raw_in = g_unix_input_stream_new(0, FALSE);
    input = g_data_input_stream_new(raw_in);
    app.input = input;
    read_next(&app);
  }

  g_main_loop_run(loop);

  // Let a pending read see its cancellation, so that nothing is left behind.
  g_cancellable_cancel(cancel);
  while (app.reading) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(term_id);
  g_source_remove(int_id);
  g_signal_handler_disconnect(conn, closed_id);
  stream.reset();
  camera->shut_down();
  if (!g_dbus_connection_is_closed(conn)) {
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
  }
  camera.reset();
  return 0;
}
