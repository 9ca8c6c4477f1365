// A private bus and the camera simulator for the benchmark, started and
// stopped by process id.  Independent of the test fixture, so that the
// benchmark runs without GoogleTest and outside a test.
#ifndef LUMO_BENCH_LAUNCHER_H
#define LUMO_BENCH_LAUNCHER_H

#include <sys/types.h>

#include <string>

namespace bench {

// A dbus-daemon of the system type on a unix socket in a temporary
// directory, started by scripts/private-bus.sh (whose policy lets the
// simulator own the daemons' names).
class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus();
  PrivateBus(const PrivateBus &) = delete;
  PrivateBus &operator=(const PrivateBus &) = delete;

  // Starts the daemon; false with a message in *error when it does not come up.
  bool start(std::string *error);
  void stop();
  const std::string &address() const { return address_; }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// lumo-camera-sim playing the image-control daemon from one profile, with a
// pipe on its stdin that keeps it alive.
class Simulator {
 public:
  Simulator() = default;
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // Starts the simulator and waits (up to 20 s) for its READY line.
  bool start(const std::string &program, const std::string &address, const std::string &profile,
             std::string *error);
  // Closes stdin, waits up to 2 s for the exit, then kills it.
  void stop();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Runs argv to its end with stdout and stderr appended to `log`; returns the
// wait status, or -1 when it could not be started.
int run_program(const char *const *argv, const std::string &log);

// Removes a directory and everything in it (one level of files).
void remove_dir(const std::string &dir);

}  // namespace bench

#endif  // LUMO_BENCH_LAUNCHER_H
