// Launcher of the camera simulator.
#include "fixture.h"
#include "internal.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumotest {

namespace {

// Waits for the simulator: its READY line, an answer, its exit.  Generous,
// so that a loaded machine or a sanitizer build does not fail a test by
// chance; short enough to fail well before the test's own time-out.
constexpr int kReadyMs = 20000;
constexpr int kAnswerMs = 10000;

std::string status_text(int status) {
  if (status < 0)
    return "killed by the test after a time-out";
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

SimOptions image_control_sim() {
  SimOptions o;
  o.image_profile = profile_path("image-control.json");
  return o;
}

SimOptions video_control_sim() {
  SimOptions o;
  o.video_profile = profile_path("video-control.json");
  return o;
}

Simulator::Simulator(const std::string &address, const SimOptions &opts) {
  // A write to a simulator that has died must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);

  const char *program = LUMO_SIM_PATH;
  if (!g_file_test(program, G_FILE_TEST_IS_EXECUTABLE)) {
    ADD_FAILURE() << "the simulator is not built: " << program;
    return;
  }
  std::vector<std::string> argv = {program, "--address", address};
  if (!opts.image_profile.empty()) {
    argv.push_back("--image-control");
    argv.push_back(opts.image_profile);
  }
  if (!opts.video_profile.empty()) {
    argv.push_back("--video-control");
    argv.push_back(opts.video_profile);
  }
  if (opts.sources > 0) {
    argv.push_back("--sources");
    argv.push_back(std::to_string(opts.sources));
  }
  argv.insert(argv.end(), opts.extra_args.begin(), opts.extra_args.end());

  std::string error;
  pid_ = detail::spawn(argv, &in_, &out_, &error);
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot start the simulator: " << error;
    return;
  }
  // A simulator that stops reading must not block the test in write().
  fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  std::string line;
  for (;;) {
    int got = detail::read_line(out_, buf_, kReadyMs, line);
    if (got == 1 && line == "READY") {
      ready_ = true;
      return;
    }
    if (got == 1)
      continue;  // anything before READY is not an answer to us
    std::string args;
    for (const std::string &a : argv)
      args += " " + a;
    int status = stop();
    ADD_FAILURE() << "the simulator did not print READY (" << (got == 0 ? "it exited" : "time-out after " + std::to_string(kReadyMs / 1000) + " s")
                  << ", " << status_text(status) << "):" << args;
    return;
  }
}

Simulator::~Simulator() {
  stop();
}

std::string Simulator::raw_command(const std::string &line) {
  if (in_ < 0 || out_of_step_)
    return "";
  std::string text = line + "\n";
  std::string answer;
  if (!detail::write_all(in_, text, kAnswerMs) || detail::read_line(out_, buf_, kAnswerMs, answer) != 1) {
    // An answer that comes later would be taken for the next command's:
    // no command is sent any more.
    out_of_step_ = true;
    return "";
  }
  return answer;
}

std::string Simulator::command(const std::string &line) {
  if (!ready_) {
    ADD_FAILURE() << "simulator command '" << line << "' without a running simulator";
    return "";
  }
  if (out_of_step_) {
    ADD_FAILURE() << "simulator command '" << line << "' not sent: an earlier command got no answer";
    return "";
  }
  std::string answer = raw_command(line);
  if (answer.empty())
    ADD_FAILURE() << "simulator command '" << line << "': no answer within " << kAnswerMs / 1000 << " s";
  else if (answer != "OK")
    ADD_FAILURE() << "simulator command '" << line << "' answered: " << answer;
  return answer;
}

int Simulator::stop() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  int status = 0;
  if (pid_ > 0) {
    status = detail::wait_or_kill(pid_, 2000);
    pid_ = -1;
  }
  if (out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  ready_ = false;
  return status;
}

}  // namespace lumotest
