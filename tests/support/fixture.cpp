// The GoogleTest fixture that puts a bus and a simulator under each test, and
// the thread starter of the concurrency tests.
#include "daemons.h"
#include "fixture.h"

#include <dlfcn.h>
#include <link.h>
#include <glib.h>

#include <condition_variable>
#include <thread>

namespace lumotest {

void BusTest::SetUp() {
  if (opts_.mode == Mode::NoBus) {
    nobus_dir_ = std::make_unique<TempDir>();
    std::string address = "unix:path=" + nobus_dir_->path() + "/no-bus-here";
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), TRUE);
    return;
  }
  std::string image = opts_.image_profile.empty() ? profile_path("image-control.json") : opts_.image_profile;

  if (opts_.mode == Mode::Activatable) {
    int sources = opts_.sources;
    bus_ = std::make_unique<TestBus>([&](const std::string &address) {
      // As on a camera: the bus starts the daemon, with no stdin to watch.
      std::vector<std::string> exec = {LUMO_SIM_PATH, "--address", address, "--no-stdin", "--image-control", image};
      if (sources > 0) {
        exec.push_back("--sources");
        exec.push_back(std::to_string(sources));
      }
      return std::vector<ActivatableService>{{vorn::kImageControlBus, exec}};
    });
  } else {
    bus_ = std::make_unique<TestBus>();
  }
  ASSERT_TRUE(bus_->ok()) << "no private bus";
  bus_->export_as_system_bus();
  attach();
  if (!HasFatalFailure())
    start_simulator();
}

// The test's own calls and the markers go through the shared connection (the
// library has one of its own).  Holding it for the whole test keeps its
// unique name fixed, and without exit-on-close the bus may go away at
// TearDown without GIO raising SIGTERM in the test.
void BusTest::attach() {
  conn_ = shared_system_bus();
  ASSERT_NE(conn_, nullptr);
  ASSERT_FALSE(g_dbus_connection_is_closed(conn_)) << "GIO handed out a closed shared connection";
  g_dbus_connection_set_exit_on_close(conn_, FALSE);
  unique_name_ = g_dbus_connection_get_unique_name(conn_);
  if (opts_.monitor) {
    monitor_ = std::make_unique<BusMonitor>(bus_->address());
    ASSERT_TRUE(monitor_->ok());
  }
}

void BusTest::start_simulator() {
  std::string image = opts_.image_profile.empty() ? profile_path("image-control.json") : opts_.image_profile;
  std::string video = opts_.video_profile.empty() ? profile_path("video-control.json") : opts_.video_profile;
  SimOptions sim;
  sim.sources = opts_.sources;
  switch (opts_.mode) {
    case Mode::ImageControl: sim.image_profile = image; break;
    case Mode::VideoControl: sim.video_profile = video; break;
    case Mode::Both:
      sim.image_profile = image;
      sim.video_profile = video;
      break;
    default: return;  // no simulator of ours
  }
  sim_ = std::make_unique<Simulator>(bus_->address(), sim);
  ASSERT_TRUE(sim_->ok());
}

void BusTest::restart_bus() {
  ASSERT_TRUE(bus_ && bus_->ok()) << "restart_bus(): no bus to restart";
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->plain_address().c_str(), TRUE);
  bus_->stop();
  sim_.reset();
  monitor_.reset();
  // GIO hands out the closed shared connection for as long as anything holds
  // it, and its "closed" signal, due on this thread's main context, does
  // until it has been emitted.
  const gint64 deadline = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
  while (!g_dbus_connection_is_closed(conn_) && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_clear_object(&conn_);
  ASSERT_TRUE(bus_->restart());
  // GIO makes a new shared connection once nobody holds the closed one.
  attach();
  if (!HasFatalFailure())
    start_simulator();
}

void BusTest::TearDown() {
  if (conn_ != nullptr) {
    g_object_unref(conn_);
    conn_ = nullptr;
  }
  sim_.reset();
  monitor_.reset();
  bus_.reset();
  nobus_dir_.reset();
}

namespace {

// The library talks over a connection of its own, whose unique name only the
// bus knows.  One read of the bus's "Features" property made through the
// library shows the monitor that name.  Looked up at run time, since not
// every program that links this support links the library.
// The program itself is skipped: a test may define a function of the same
// name (the interposition test does).
using GetProperty = GVariant *(*)(const char *, const char *, const char *, const char *);

int find_in_shared_object(struct dl_phdr_info *info, size_t, void *data) {
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
    return 0;
  void *handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr)
    return 0;
  void *sym = dlsym(handle, "dbus_get_property");
  dlclose(handle);
  if (sym == nullptr)
    return 0;
  *static_cast<GetProperty *>(data) = reinterpret_cast<GetProperty>(sym);
  return 1;
}

void read_through_library() {
  GetProperty get = nullptr;
  dl_iterate_phdr(find_in_shared_object, &get);
  if (get == nullptr)
    return;
  GVariant *reply = get("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Features");
  if (reply != nullptr)
    g_variant_unref(reply);
}

}  // namespace

std::vector<Call> BusTest::calls(const std::string &member) {
  if (!monitor_ || conn_ == nullptr) {
    ADD_FAILURE() << "calls(): this test has no bus monitor";
    return {};
  }
  read_through_library();
  // The read above was answered before the marker was sent, so the bus
  // has routed it, and every earlier call of the library, by then.
  if (!monitor_->sync(conn_))
    return {};
  std::vector<Call> out;
  for (Call &c : monitor_->calls("", member)) {
    // Hello is the set-up of the library's connection at its first use,
    // which may have been the read above.
    if (c.member == "Hello" && c.destination == "org.freedesktop.DBus")
      continue;
    if (c.sender == unique_name_ || monitor_->library_sender(c.sender))
      out.push_back(std::move(c));
  }
  return out;
}

void BusTest::forget() {
  if (monitor_ && conn_ != nullptr && monitor_->sync(conn_))
    monitor_->clear();
}

void run_together(int n, const std::function<void(int)> &fn) {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mu);
        if (++waiting == n)
          cv.notify_all();
        else
          cv.wait(lock, [&] { return waiting == n; });
      }
      fn(i);
    });
  }
  for (std::thread &t : threads)
    t.join();
}

}  // namespace lumotest
