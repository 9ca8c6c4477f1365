// Launcher of the camera simulator.
#include "fixture.h"
#include "internal.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumotest {

namespace {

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
  std::string line;
  for (;;) {
    int got = detail::read_line(out_, buf_, 10000, line);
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
    ADD_FAILURE() << "the simulator did not print READY (" << (got == 0 ? "it exited" : "time-out after 10 s")
                  << ", " << status_text(status) << "):" << args;
    return;
  }
}

Simulator::~Simulator() {
  stop();
}

std::string Simulator::raw_command(const std::string &line) {
  if (in_ < 0)
    return "";
  std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return "";
  std::string answer;
  if (detail::read_line(out_, buf_, 5000, answer) != 1)
    return "";
  return answer;
}

std::string Simulator::command(const std::string &line) {
  if (!ready_) {
    ADD_FAILURE() << "simulator command '" << line << "' without a running simulator";
    return "";
  }
  std::string answer = raw_command(line);
  if (answer.empty())
    ADD_FAILURE() << "simulator command '" << line << "': no answer within 5 s";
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
