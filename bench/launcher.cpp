#include "launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

namespace {

gint64 deadline_after_ms(int ms) { return g_get_monotonic_time() + static_cast<gint64>(ms) * 1000; }

// Reads one line from fd into *line (without the newline) before the
// deadline; *buf keeps what was read beyond it.
bool read_line(int fd, std::string *buf, std::string *line, gint64 deadline) {
  for (;;) {
    const size_t nl = buf->find('\n');
    if (nl != std::string::npos) {
      *line = buf->substr(0, nl);
      buf->erase(0, nl + 1);
      return true;
    }
    const gint64 left_us = deadline - g_get_monotonic_time();
    if (left_us <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left_us / 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[512];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf->append(chunk, static_cast<size_t>(n));
  }
}

// Waits up to `ms` for pid to exit; kills it by pid after that.
void reap(pid_t pid, int ms) {
  const gint64 deadline = deadline_after_ms(ms);
  int status = 0;
  while (g_get_monotonic_time() < deadline) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    g_usleep(5000);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// In the child: it gets SIGTERM when the benchmark dies, so that a killed
// run leaves no bus or simulator behind.
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

bool spawn(const std::vector<std::string> &args, bool quiet, pid_t *pid, int *in, int *out, std::string *error) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  g_autoptr(GError) err = nullptr;
  GPid child = 0;
  // The simulator keeps stderr, so that what goes wrong shows; the bus's
  // complaints about resource limits are of no interest.
  int flags = G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH;
  if (quiet) flags |= G_SPAWN_STDERR_TO_DEV_NULL;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(flags),
                                die_with_parent, nullptr, &child, in, out, nullptr, &err)) {
    *error = std::string("cannot start ") + args[0] + ": " + err->message;
    return false;
  }
  *pid = child;
  return true;
}

}  // namespace

PrivateBus::~PrivateBus() { stop(); }

bool PrivateBus::start(std::string *error) {
  g_autoptr(GError) err = nullptr;
  g_autofree char *dir = g_dir_make_tmp("lumo-bench-XXXXXX", &err);
  if (dir == nullptr) {
    *error = std::string("cannot make a temporary directory: ") + err->message;
    return false;
  }
  dir_ = dir;
  // The project's one launcher of a private bus; it becomes the dbus-daemon,
  // so the parent-death signal of spawn() holds for the bus.
  int out = -1;
  if (!spawn({LUMO_PRIVATE_BUS, dir_}, true, &pid_, nullptr, &out, error)) return false;
  std::string buf, line;
  const bool ok = read_line(out, &buf, &line, deadline_after_ms(20000));
  close(out);
  if (!ok || line.empty()) {
    *error = "the private bus printed no address (" LUMO_PRIVATE_BUS ")";
    stop();
    return false;
  }
  address_ = line;
  return true;
}

void PrivateBus::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    reap(pid_, 2000);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    remove_dir(dir_);
    dir_.clear();
  }
}

Simulator::~Simulator() { stop(); }

bool Simulator::start(const std::string &program, const std::string &address, const std::string &profile,
                      std::string *error) {
  stop();
  if (!spawn({program, "--address", address, "--image-control", profile}, false, &pid_, &in_, &out_, error))
    return false;
  std::string buf, line;
  const gint64 deadline = deadline_after_ms(20000);
  while (read_line(out_, &buf, &line, deadline)) {
    if (line == "READY") return true;
  }
  *error = "the simulator did not come up with " + profile;
  stop();
  return false;
}

void Simulator::stop() {
  if (in_ >= 0) close(in_);
  in_ = -1;
  if (pid_ > 0) reap(pid_, 2000);
  pid_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
}

int run_program(const char *const *argv, const std::string &log) {
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fd);
    return -1;
  }
  if (pid == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    execvp(argv[0], const_cast<char *const *>(argv));
    _exit(127);
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void remove_dir(const std::string &dir) {
  GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
  if (d != nullptr) {
    const char *name = nullptr;
    while ((name = g_dir_read_name(d)) != nullptr) {
      g_autofree char *path = g_build_filename(dir.c_str(), name, nullptr);
      g_unlink(path);
    }
    g_dir_close(d);
  }
  g_rmdir(dir.c_str());
}

}  // namespace bench
