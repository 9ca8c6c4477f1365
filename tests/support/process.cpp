// Child processes and line-oriented pipes for the bus and the simulator.
#include "internal.h"

#include <errno.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace lumotest {
namespace detail {

namespace {

void die_with_parent(gpointer) {
  // Async-signal-safe calls only: this runs between fork and exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace

pid_t spawn(const std::vector<std::string> &argv, int *in, int *out, std::string *error) {
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  GPid pid = -1;
  GError *err = nullptr;
  gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                         die_with_parent, nullptr, &pid, in, out, nullptr, &err);
  if (!ok) {
    *error = err->message;
    g_error_free(err);
    return -1;
  }
  return pid;
}

int wait_or_kill(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid)
      return status;
    if (r < 0 && errno != EINTR)
      return -1;  // not our child (any more)
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    pause_ms(5);
  }
  kill(pid, SIGKILL);
  // SIGKILL ends a process at once, unless it is stuck in the kernel: even
  // then the test goes on rather than hang.
  auto reap_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < reap_deadline) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR))
      break;
    pause_ms(5);
  }
  return -1;
}

bool write_all(int fd, const std::string &text, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;  // the reader is gone (EPIPE)
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return false;
  }
  return true;
}

int read_line(int fd, std::string &buf, int timeout_ms, std::string &line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string::size_type nl = buf.find('\n');
    if (nl != std::string::npos) {
      line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return 1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return -1;
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return -1;
    char chunk[512];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (buf.empty())
        return 0;
      line.swap(buf);  // a last line without its newline
      buf.clear();
      return 1;
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace detail
}  // namespace lumotest
