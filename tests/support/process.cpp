// Child processes and line-oriented pipes: the bus, the simulator and the
// programs that tests run.
#include "fixture.h"
#include "internal.h"

#include <errno.h>
#include <glib.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumotest {
namespace detail {

namespace {

// Starts child processes with pipes on their standard streams, exchanges text with them under
// deadlines, and collects how they ended. The detail functions hold the shared mechanics:
// spawning, reaping, a complete write and a buffered line read. ProgramSession builds on them for
// a program that the test talks to, while run_program() lets GLib do one blocking run. In a
// session, a line that is read moves from buf_ to out_text_, and finish() joins the two again, so
// its result holds the whole output. finish() also reaps the child, after which the session has no
// process left to signal.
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
  g_autoptr(GError) err = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the program a direct child, without which waitpid() in
  // wait_or_kill() could not collect its status. Standard error is not piped, so the child shares
  // the test's.
  gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                         die_with_parent, nullptr, &pid, in, out, nullptr, &err);
  if (!ok) {
    *error = err->message;
    return -1;
  }
  return pid;
}

// Polls instead of blocking in waitpid(), so that the timeout holds. Returns the raw wait status,
// or -1 when the pid cannot be waited for or the time ran out; a child killed here gives -1 even
// if it was then reaped.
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

// The time limit needs a non-blocking descriptor: write() is tried first, and poll() waits only
// once the pipe is full. On false, part of the text may already have been sent.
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

// Returns 1 with a line, 0 at the end of the output and -1 on a time-out or a poll failure. Bytes
// after the newline stay in buf, so a caller must keep one buf per descriptor: "a\nb" gives "a"
// and leaves "b". A line already in buf is returned even with a timeout of 0.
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

// ---------------------------------------------------------------- programs

namespace lumotest {

namespace {

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL, signal 9, gives 128 + 9 =
// 137.
int exit_code(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

// This process's environment with the changes applied.
GStrv environment(const EnvChanges &env) {
  // An empty value removes the variable, so a test cannot set one to the empty string. The
  // g_environ functions take over the array and may return another, hence the assignments back to
  // envp.
  GStrv envp = g_get_environ();
  for (const auto &kv : env)
    envp = kv.second.empty() ? g_environ_unsetenv(envp, kv.first.c_str())
                             : g_environ_setenv(envp, kv.first.c_str(), kv.second.c_str(), TRUE);
  return envp;
}

// The pointers refer to the strings in argv, which must outlive the result; the closing null marks
// the end for exec.
std::vector<char *> argv_of(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string> &argv, const EnvChanges &env) {
  std::vector<char *> args = argv_of(argv);
  g_auto(GStrv) envp = environment(env);
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  g_autoptr(GError) error = nullptr;
  int status = 0;
  ProgramResult r;
  if (!g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_DEFAULT, detail::die_with_parent, nullptr, &out, &err, &status, &error)) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << error->message;
    return r;
  }
  r.code = exit_code(status);
  r.out = out ? out : "";
  r.err = err ? err : "";
  return r;
}

ProgramSession::ProgramSession(const std::vector<std::string> &argv, const EnvChanges &env) {
  std::vector<char *> args = argv_of(argv);
  g_auto(GStrv) envp = environment(env);
  g_autoptr(GError) error = nullptr;
  GPid pid = -1;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, detail::die_with_parent, nullptr, &pid,
                                &in_, &out_, &err_, &error)) {
    ADD_FAILURE() << "cannot run " << argv[0] << ": " << error->message;
    return;
  }
  pid_ = pid;
  // Writes must never block the test on a program that stopped reading.
  g_unix_set_fd_nonblocking(in_, TRUE, nullptr);
}

ProgramSession::~ProgramSession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    detail::wait_or_kill(pid_, 5000);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0)
      close(fd);
}

bool ProgramSession::read_line(std::string *line, int timeout_ms) {
  if (out_ < 0 || detail::read_line(out_, buf_, timeout_ms, *line) != 1)
    return false;
  out_text_ += *line + "\n";
  return true;
}

bool ProgramSession::write(const std::string &text) {
  return in_ >= 0 && detail::write_all(in_, text, 10000);
}

void ProgramSession::signal(int signum) {
  // pid_ is -1 after finish() or a failed start, and kill() with -1 would signal every process it
  // may reach.
  if (pid_ > 0)
    kill(pid_, signum);
}

ProgramResult ProgramSession::finish(int timeout_ms) {
  ProgramResult r;
  if (pid_ <= 0)
    return r;
  if (in_ >= 0)
    close(in_);
  in_ = -1;
  // Both pipes at once, so that a full one cannot stall the other.
  std::string err;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_ >= 0 || err_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (left.count() <= 0 || poll(p, 2, static_cast<int>(left.count())) <= 0)
      break;
    for (int i = 0; i < 2; i++) {
      // A reference, so that the -1 set at end of file lands in the member: it ends the loop and
      // keeps the destructor from closing the descriptor twice.
      int &fd = i == 0 ? out_ : err_;
      if (fd < 0 || p[i].revents == 0)
        continue;
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? buf_ : err).append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The program gets at least 1 s to exit after the reading stops: with 200 ms of the timeout
  // left, 1000 ms are used.
  int status = detail::wait_or_kill(pid_, static_cast<int>(std::max<long>(left.count(), 1000)));
  pid_ = -1;
  if (status == -1)
    ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms and was killed";
  else
    r.code = exit_code(status);
  r.out = out_text_ + buf_;
  r.err = err;
  out_text_.clear();
  buf_.clear();
  return r;
}

}  // namespace lumotest
