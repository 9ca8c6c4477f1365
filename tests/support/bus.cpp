// The private dbus-daemon of a test process.
#include "fixture.h"
#include "internal.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

namespace lumotest {

namespace {

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string socket_address(const std::string &dir) {
  return "unix:path=" + dir + "/system_bus_socket";
}

std::string service_file(const ActivatableService &s) {
  std::string exec;
  for (const std::string &arg : s.exec) {
    g_autofree char *quoted = g_shell_quote(arg.c_str());
    if (!exec.empty())
      exec += ' ';
    exec += quoted;
  }
  return "[D-BUS Service]\nName=" + s.name + "\nExec=" + exec + "\n";
}

// Process ids of the current owners of `names`, asked of the bus itself.
std::vector<pid_t> owner_pids(const std::string &address, const std::vector<std::string> &names) {
  std::vector<pid_t> pids;
  g_autoptr(GDBusConnection) conn = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (conn == nullptr)
    return pids;
  for (const std::string &name : names) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 pid = 0;
      g_variant_get(reply, "(u)", &pid);
      pids.push_back(static_cast<pid_t>(pid));
    }
  }
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  return pids;
}

}  // namespace

TestBus::TestBus(const std::vector<ActivatableService> &services) {
  start(services);
}

TestBus::TestBus(const std::function<std::vector<ActivatableService>(const std::string &)> &services) {
  start(services(socket_address(dir_.path())));
}

void TestBus::start(const std::vector<ActivatableService> &services) {
  if (dir_.path().empty())
    return;  // already reported
  services_ = services;
  activatable_.clear();
  g_autofree char *daemon = g_find_program_in_path("dbus-daemon");
  if (daemon == nullptr) {
    ADD_FAILURE() << "dbus-daemon not found in PATH: the bus tests need a real message bus "
                     "(install the dbus package)";
    return;
  }

  std::string template_path = std::string(LUMO_TEST_SUPPORT_DIR) + "/system-bus.conf.in";
  g_autofree char *conf = nullptr;
  if (!g_file_get_contents(template_path.c_str(), &conf, nullptr, nullptr)) {
    ADD_FAILURE() << "cannot read the bus configuration template " << template_path;
    return;
  }
  std::string servicedir = dir_.path() + "/services";
  g_mkdir_with_parents(servicedir.c_str(), 0700);
  for (const ActivatableService &s : services) {
    dir_.write("services/" + s.name + ".service", service_file(s));
    activatable_.push_back(s.name);
  }
  std::string config = replace_all(replace_all(conf, "@LISTEN@", socket_address(dir_.path())),
                                   "@SERVICEDIR@", servicedir);
  std::string config_path = dir_.write("bus.conf", config);

  std::string error;
  int out = -1;
  pid_t pid = detail::spawn({daemon, "--config-file=" + config_path, "--nofork", "--nopidfile", "--print-address=1"},
                            nullptr, &out, &error);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << daemon << ": " << error;
    return;
  }
  std::string buf, line;
  int got = detail::read_line(out, buf, 10000, line);
  if (got != 1 || line.empty()) {
    close(out);
    int status = detail::wait_or_kill(pid, got == 0 ? 2000 : 0);
    ADD_FAILURE() << "dbus-daemon did not print its address (" << (got == 0 ? "it exited" : "time-out")
                  << ", wait status " << status << ")";
    return;
  }
  address_ = line;
  pid_ = pid;
  // Kept open: what the bus activates inherits its stdout, and a simulator
  // printing READY into a closed pipe would get SIGPIPE.
  out_ = out;
}

TestBus::~TestBus() {
  stop();
}

void TestBus::export_as_system_bus() const {
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
}

void TestBus::stop() {
  if (pid_ <= 0)
    return;
  // What the bus activated is not our child; find it by its names and kill
  // it by pid before the bus goes, so nothing outlives the test.
  if (!activatable_.empty()) {
    for (pid_t p : owner_pids(address_, activatable_))
      if (p > 0 && p != getpid())
        kill(p, SIGKILL);
  }
  kill(pid_, SIGTERM);
  detail::wait_or_kill(pid_, 3000);
  pid_ = -1;
  close(out_);
  out_ = -1;
}

bool TestBus::restart() {
  stop();
  start(services_);
  return ok();
}

std::string TestBus::plain_address() const {
  return socket_address(dir_.path());
}

GDBusConnection *shared_system_bus() {
  g_autoptr(GError) error = nullptr;
  GDBusConnection *conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (conn == nullptr)
    ADD_FAILURE() << "no system bus connection: " << error->message;
  return conn;
}

std::string shared_system_bus_name() {
  g_autoptr(GDBusConnection) conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (conn == nullptr)
    return "";
  const char *name = g_dbus_connection_get_unique_name(conn);
  return name != nullptr ? name : "";
}

}  // namespace lumotest
