// Test support for the bus tests: a private dbus-daemon per test process, the
// camera simulator on it, a bus monitor that records method calls, GLib log
// capture, stderr capture, a record of usleep calls and a thread starter.
//
// Link a test with LIBS lumo-test-support (see lumo_add_gtest).  That also
// defines LUMO_SIM_PATH (the simulator program) and LUMO_SIM_PROFILE_DIR (the
// shipped profiles) for the test's sources.
//
// Typical use:
//
//   class Reads : public lumotest::BusTest {};          // image-control daemon
//   TEST_F(Reads, OneGetAllPerCategory) {
//     ... call the library ...
//     EXPECT_EQ(calls("GetAll").size(), 2u);            // waits for a marker first
//   }
//
//   class NoDaemon : public lumotest::BusTest {
//    protected:
//     NoDaemon() : BusTest(lumotest::Mode::NoDaemon) {}
//   };
//
// Every failure of the fixture (no dbus-daemon in PATH, a simulator that does
// not come up, a command answered with ERR, a marker that never arrives) is a
// test failure with a message saying what went wrong; nothing skips.
#ifndef LUMO_TEST_FIXTURE_H
#define LUMO_TEST_FIXTURE_H

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include "variant-ref.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumotest {

// ---------------------------------------------------------------- files

// Path of a shipped simulator profile: profile_path("image-control.json").
std::string profile_path(const std::string &name);

// A temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // Writes `content` to <dir>/<name> and returns the file's path.
  std::string write(const std::string &name, const std::string &content) const;

 private:
  std::string path_;
};

// A file with the given content in a directory of its own, for a test's own
// simulator profile (a broken one, one with other ranges, ...):
//   lumotest::TempFile prof(R"({"daemon": "image-control", ...})");
//   opts.image_profile = prof.path();
class TempFile {
 public:
  explicit TempFile(const std::string &content, const std::string &name = "profile.json");
  const std::string &path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

// ---------------------------------------------------------------- programs

// How a program ended and what it wrote.
struct ProgramResult {
  int code = -1;  // exit status; 128 + the signal when a signal ended it; -1 when it did not run or exit
  std::string out, err;
};

// Changes to a program's environment, applied to this process's: NAME and
// VALUE; an empty VALUE unsets NAME.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// Runs argv (argv[0] a path) to its end, stdin from /dev/null, stdout and
// stderr captured.  A program that cannot be started is a test failure.
ProgramResult run_program(const std::vector<std::string> &argv, const EnvChanges &env = {});

// A program with pipes on stdin, stdout and stderr, for a conversation in
// lines.  Like every child of the test support, it gets SIGKILL when the test
// process dies; the destructor kills and reaps it if it still runs.
class ProgramSession {
 public:
  explicit ProgramSession(const std::vector<std::string> &argv, const EnvChanges &env = {});
  ~ProgramSession();
  ProgramSession(const ProgramSession &) = delete;
  ProgramSession &operator=(const ProgramSession &) = delete;

  bool ok() const { return pid_ > 0; }
  // The next line of stdout, without its newline; false at the end of the
  // output or when none comes within timeout_ms.
  bool read_line(std::string *line, int timeout_ms = 30000);
  // Writes text to the program's stdin; false when it cannot.
  bool write(const std::string &text);
  void signal(int signum);
  // Closes stdin, reads stdout and stderr to their end and waits for the exit
  // (SIGKILL and a test failure after timeout_ms).  `out` is all of stdout,
  // the lines read before included.
  ProgramResult finish(int timeout_ms = 30000);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_;  // stdout up to what read_line handed out
  std::string buf_;       // read but not yet handed out
};

// ---------------------------------------------------------------- the bus

// A name the bus may start on demand (a .service file in its servicedir).
struct ActivatableService {
  std::string name;               // e.g. "com.vorn.ImageControl"
  std::vector<std::string> exec;  // argv of the program the bus starts
};

// A private dbus-daemon of the system type, listening on a unix socket in a
// temporary directory, with a policy that lets anyone own any name, send
// anything and become a monitor (scripts/private-bus.sh, the project's one
// launcher of such a bus).  Started by the constructor; ok() tells
// whether it came up (a failure has already been reported to GoogleTest,
// e.g. when dbus-daemon is not in PATH).  The destructor stops the daemon and
// whatever the daemon activated, by process id, and removes the directory.
//
// The socket path is known before the daemon starts (socket_address()), so
// an activatable service's Exec line can name it.
class TestBus {
 public:
  explicit TestBus(const std::vector<ActivatableService> &services = {});
  // Same, with the service list computed from the socket address.
  explicit TestBus(const std::function<std::vector<ActivatableService>(const std::string &address)> &services);
  ~TestBus();
  TestBus(const TestBus &) = delete;
  TestBus &operator=(const TestBus &) = delete;

  bool ok() const { return pid_ > 0; }
  // The address the daemon printed, for DBUS_SYSTEM_BUS_ADDRESS.
  const std::string &address() const { return address_; }
  const std::string &dir() const { return dir_.path(); }
  pid_t pid() const { return pid_; }
  // setenv("DBUS_SYSTEM_BUS_ADDRESS", address()); call before any GIO use of
  // the system bus in this process.
  void export_as_system_bus() const;
  // Stops the daemon (and what it activated) now; the destructor then does
  // nothing more than remove the directory.
  void stop();
  // Stops the daemon and starts a new one on the same socket (a bus
  // restart); address() then carries the new daemon's guid.  False, with a
  // test failure, when the new one does not come up.
  bool restart();
  // "unix:path=<socket>", the address without the daemon's guid, as a
  // camera's processes know their system bus.
  std::string plain_address() const;

 private:
  void start(const std::vector<ActivatableService> &services);
  TempDir dir_;
  std::string address_;
  std::vector<ActivatableService> services_;
  std::vector<std::string> activatable_;
  pid_t pid_ = -1;
  int out_ = -1;  // the daemon's stdout
};

// ---------------------------------------------------------------- the simulator

struct SimOptions {
  std::string image_profile;  // --image-control PROFILE, empty = not played
  std::string video_profile;  // --video-control PROFILE, empty = not played
  int sources = 0;            // --sources N when > 0
  std::vector<std::string> extra_args;
};

// Options for the shipped image-control or video-control profile.
SimOptions image_control_sim();
SimOptions video_control_sim();

// lumo-camera-sim on the bus at `address`, with pipes on its stdin and
// stdout.  The constructor waits (up to 20 s) for the line READY; ok() says
// whether it came (a failure has been reported otherwise).  The destructor
// closes stdin, waits up to 2 s for the exit and then kills it by pid.
class Simulator {
 public:
  Simulator(const std::string &address, const SimOptions &opts);
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  bool ok() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Sends one control line ("fail GetAll 2 - -") and returns its one-line
  // answer.  An answer other than "OK", or none within 10 s, fails the test.
  std::string command(const std::string &line);
  // Same without judging the answer (for tests of the ERR answers); returns
  // "" when no answer came in time, and from then on sends nothing (a late
  // answer would be taken for the next command's).
  std::string raw_command(const std::string &line);
  // Closes stdin and waits for the exit (then SIGKILL); returns the wait
  // status, or -1 if it had to be killed.
  int stop();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool ready_ = false;
  bool out_of_step_ = false;
  std::string buf_;
};

// ---------------------------------------------------------------- the monitor

// One recorded method call.  `body` holds the arguments (NULL when there are
// none); `sender` is the caller's unique name.
struct Call {
  std::string sender, destination, path, interface, member;
  vorn::VariantRef body;
  // The body in GVariant text form, "()" when empty, e.g.
  // "('com.vorn.Configuration.Legacy',)".
  std::string args() const;
  // The first argument when it is a string, else "".
  std::string arg0() const;
};

// A monitor connection (org.freedesktop.DBus.Monitoring.BecomeMonitor) on
// its own thread and main context, recording every method call on the bus
// from the moment the constructor returns.  Calls from the message bus
// proxies of GIO (AddMatch, GetNameOwner, RemoveMatch ...) are recorded like
// any other: filter by member.
class BusMonitor {
 public:
  explicit BusMonitor(const std::string &address);
  ~BusMonitor();
  BusMonitor(const BusMonitor &) = delete;
  BusMonitor &operator=(const BusMonitor &) = delete;

  bool ok() const { return ok_; }
  // Sends a marker call on `conn` (by default the process's shared system-bus
  // connection, which is the library's) and waits until the monitor has seen
  // it.  Every call made earlier on that connection is then recorded, so an
  // empty list afterwards really means "no call".  Fails the test and
  // returns false when the marker does not arrive within 10 s.
  bool sync(GDBusConnection *conn = nullptr);
  // Recorded calls in bus order, marker calls left out.  Empty `sender` or
  // `member` matches any.  These do NOT sync by themselves.
  std::vector<Call> calls(const std::string &sender = "", const std::string &member = "") const;
  // Waits until `n` calls of `member`, from anyone, have been recorded: for
  // calls whose reply is held back, which a marker cannot follow.  Fails the
  // test and returns false after 10 s.
  bool wait_for(const std::string &member, size_t n);
  // Forgets what was recorded so far (sync first to forget everything up to
  // now).
  void clear();
  // Whether `sender` made a read of the bus's "Features" property, the call
  // that BusTest::calls() makes through the library to learn the unique name
  // of the library's own connection.  Such reads are not recorded as calls.
  bool library_sender(const std::string &sender) const;

 private:
  static GDBusMessage *filter(GDBusConnection *, GDBusMessage *, gboolean, gpointer);
  static gpointer run(gpointer);
  void record(GDBusMessage *msg);

  struct Runner;  // the thread's context and loop, shared with the thread

  std::string address_;
  std::shared_ptr<Runner> runner_;
  GThread *thread_ = nullptr;
  GDBusConnection *conn_ = nullptr;
  std::string own_name_;
  bool ok_ = false;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::set<std::string> library_senders_;
  std::vector<std::string> markers_seen_;
  GMutex wait_mu_;
  GCond wait_cond_;
  unsigned marker_serial_ = 0;
};

// The process's shared system-bus connection (g_bus_get_sync), a new
// reference; NULL with a test failure when there is no bus.
GDBusConnection *shared_system_bus();
// Its unique name, "" when there is none.
std::string shared_system_bus_name();

// ---------------------------------------------------------------- the fixture

enum class Mode {
  ImageControl,  // the simulator plays the image-control daemon
  VideoControl,  // only the video-control daemon
  Both,          // one simulator playing both daemons
  NoDaemon,      // a bus without either daemon
  Activatable,   // "com.vorn.ImageControl" activatable, not running: the bus
                 // starts the simulator (--no-stdin) at the first call to it
  NoBus,         // DBUS_SYSTEM_BUS_ADDRESS names a socket that does not exist
};

struct BusOptions {
  Mode mode = Mode::ImageControl;
  std::string image_profile;  // empty = the shipped image-control.json
  std::string video_profile;  // empty = the shipped video-control.json
  int sources = 0;            // --sources N when > 0
  bool monitor = true;        // start a BusMonitor (not in NoBus mode)
};

// GoogleTest fixture: SetUp starts the bus, points DBUS_SYSTEM_BUS_ADDRESS
// at it, takes the shared system-bus connection and turns its exit-on-close
// off (so that stopping the bus cannot raise SIGTERM in the test), starts
// the monitor and then the simulator for the mode.  TearDown drops the
// connection and stops simulator, monitor and bus, in that order, after the
// test body (and so after the library) is done.
//
// A derived fixture picks its mode in its constructor, or changes opts_
// there (profile, source count) before SetUp runs.
class BusTest : public ::testing::Test {
 protected:
  explicit BusTest(Mode mode = Mode::ImageControl) { opts_.mode = mode; }
  void SetUp() override;
  void TearDown() override;

  // Method calls made by the library (over its own connection) and by the
  // test through connection() since SetUp or the last forget(), optionally
  // only those of one member ("GetAll", "ListNames", ...).  Syncs with a
  // marker first, and makes the library read the bus's "Features" property,
  // which shows the monitor the library's connection (not recorded).
  std::vector<Call> calls(const std::string &member = "");
  // Forgets the calls recorded so far (after a sync).
  void forget();
  // The bus goes away under everyone and a new one starts on the same
  // socket: stops the bus first (so a call in progress sees it go), then
  // the simulator (which exits with its connection) and the monitor, and
  // starts bus, monitor and simulator again as SetUp did.  Before that,
  // DBUS_SYSTEM_BUS_ADDRESS is set to the socket alone, without the old
  // daemon's guid, as on a camera.  connection() is the new bus's.
  void restart_bus();

  Simulator *sim() { return sim_.get(); }
  TestBus *bus() { return bus_.get(); }
  BusMonitor *monitor() { return monitor_.get(); }
  // The shared system-bus connection held by the fixture (not in NoBus).
  GDBusConnection *connection() { return conn_; }
  const std::string &library_name() const { return unique_name_; }

  BusOptions opts_;

 private:
  // Takes the shared connection and starts the monitor (SetUp, restart_bus).
  void attach();
  void start_simulator();
  std::unique_ptr<TempDir> nobus_dir_;
  std::unique_ptr<TestBus> bus_;
  std::unique_ptr<BusMonitor> monitor_;
  std::unique_ptr<Simulator> sim_;
  GDBusConnection *conn_ = nullptr;
  std::string unique_name_;
};

// ---------------------------------------------------------------- logs

struct LogMessage {
  GLogLevelFlags level;  // one level bit, e.g. G_LOG_LEVEL_CRITICAL
  std::string domain;    // "" when logged without a domain
  std::string text;      // the formatted message
};

// Captures every GLib log message (g_log and structured logging) of any
// thread while it lives, instead of printing it.  Criticals stop being fatal
// only while a capture lives; the fatal mask is restored on destruction.
// One capture at a time.
//
//   { lumotest::LogCapture log;
//     EXPECT_EQ(lumo_get_properties(nullptr), FALSE);
//     EXPECT_TRUE(log.only_critical("lumo_get_properties: assertion 'props != NULL' failed")); }
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogMessage> messages() const;  // all levels, in order
  // Texts of the messages of level MESSAGE, WARNING or CRITICAL.
  std::vector<std::string> warnings() const;
  // Success when exactly one message of level MESSAGE or above was logged,
  // at CRITICAL, with no domain and exactly this text.
  ::testing::AssertionResult only_critical(const std::string &text) const;
  // Success when the messages of level MESSAGE or above are exactly these
  // (level, domain and text), in this order.
  ::testing::AssertionResult exactly(const std::vector<LogMessage> &expected) const;
  // Success when nothing of level MESSAGE or above was logged.
  ::testing::AssertionResult none() const;
  void clear();

  void add(GLogLevelFlags level, const char *domain, const char *text);

 private:
  mutable std::mutex mu_;
  std::vector<LogMessage> msgs_;
  GLogLevelFlags saved_fatal_;
};

// ---------------------------------------------------------------- stderr

// Redirects file descriptor 2 to a temporary file while it lives (stdio's
// stderr is flushed on both ends); text() restores fd 2 and returns what was
// written.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  std::string text();

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string result_;
  bool done_ = false;
};

// Runs fn with stderr captured and returns what it wrote.
std::string capture_stderr(const std::function<void()> &fn);

// ---------------------------------------------------------------- sleeps

// The test program defines usleep(): every call from any code of the process
// (the library's retry sleeps included) is recorded here and returns at once
// without sleeping.  Thread-safe.
std::vector<unsigned> sleeps();  // the lengths in microseconds, in order
void reset_sleeps();

// ---------------------------------------------------------------- threads

// Starts n threads, lets them all reach a barrier and then releases them
// together; each runs fn(index).  Returns when all have finished.
void run_together(int n, const std::function<void(int index)> &fn);

}  // namespace lumotest

#endif  // LUMO_TEST_FIXTURE_H
