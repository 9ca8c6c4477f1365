// The private dbus-daemon of a test process.
#include "fixture.h"
#include "internal.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumotest {

namespace {

// Where private-bus.sh puts the socket of a bus in `dir`.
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
  g_mkdir_with_parents((dir_.path() + "/services").c_str(), 0700);
  for (const ActivatableService &s : services) {
    dir_.write("services/" + s.name + ".service", service_file(s));
    activatable_.push_back(s.name);
  }

  // The project's one launcher of a private bus; it becomes the
  // dbus-daemon, so the parent-death signal of spawn() holds for the bus.
  std::string error;
  int out = -1;
  pid_t pid = detail::spawn({LUMO_PRIVATE_BUS, dir_.path()}, nullptr, &out, &error);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << LUMO_PRIVATE_BUS << ": " << error;
    return;
  }
  std::string buf, line;
  int got = detail::read_line(out, buf, 10000, line);
  if (got != 1 || line.empty()) {
    close(out);
    int status = detail::wait_or_kill(pid, got == 0 ? 2000 : 0);
    ADD_FAILURE() << "the private bus did not print its address ("
                  << (got == 0 ? "it exited" : "time-out") << ", exit status "
                  << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                  << "; private-bus.sh says why on stderr)";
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
