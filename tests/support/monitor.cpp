// A bus monitor that records method calls, and the marker that makes its
// record complete up to a point.
#include "fixture.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace lumotest {

namespace {

constexpr const char kMarkerPrefix[] = "lumotest.marker.m";
constexpr const char kBus[] = "org.freedesktop.DBus";
// How long the test waits for the bus (BecomeMonitor, a marker) and for the
// monitor thread to end.  Generous, so that a loaded machine or a sanitizer
// build does not fail a test by chance; short enough to fail well before the
// test's own time-out.
constexpr int kWaitMs = 10000;

std::string str(const char *s) {
  return s != nullptr ? s : "";
}

}  // namespace

std::string Call::args() const {
  if (!body)
    return "()";
  g_autofree char *text = g_variant_print(body.get(), FALSE);
  return text;
}

std::string Call::arg0() const {
  if (!body || !g_variant_is_of_type(body.get(), G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body.get()) == 0)
    return "";
  g_autoptr(GVariant) first = g_variant_get_child_value(body.get(), 0);
  if (!g_variant_is_of_type(first, G_VARIANT_TYPE_STRING))
    return "";
  return g_variant_get_string(first, nullptr);
}

// What the monitor thread uses.  Shared with the thread, so that a thread
// that does not end in time can be left behind without using freed memory.
struct BusMonitor::Runner {
  GMainContext *context = g_main_context_new();
  GMainLoop *loop = g_main_loop_new(context, FALSE);
  std::mutex mu;
  std::condition_variable ended_cv;
  bool ended = false;
  ~Runner() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

BusMonitor::BusMonitor(const std::string &address) : address_(address), runner_(std::make_shared<Runner>()) {
  g_mutex_init(&wait_mu_);
  g_cond_init(&wait_cond_);

  // The connection belongs to the monitor's own context, so that nothing it
  // schedules lands on the test's default main context.
  g_main_context_push_thread_default(runner_->context);
  g_autoptr(GError) error = nullptr;
  conn_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_main_context_pop_thread_default(runner_->context);
  if (conn_ == nullptr) {
    ADD_FAILURE() << "monitor: cannot connect to " << address << ": " << error->message;
    return;
  }
  own_name_ = str(g_dbus_connection_get_unique_name(conn_));
  // Runs in GDBus's worker thread for every message, before any dispatch.
  g_dbus_connection_add_filter(conn_, filter, this, nullptr);

  GVariantBuilder rules;
  g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&rules, "s", "type='method_call'");
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      conn_, kBus, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
      g_variant_new("(asu)", &rules, 0u), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE, kWaitMs, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << "monitor: BecomeMonitor failed: " << error->message;
    return;
  }
  // The bus has answered, so it copies every call that it routes from now
  // on: recording (in the filter) is active before the constructor returns.
  // The thread only runs what the connection schedules on its context.  (A
  // thread name longer than 15 characters is not set at all.)
  thread_ = g_thread_new("lumotest-mon", run, new std::shared_ptr<Runner>(runner_));
  ok_ = true;
}

gpointer BusMonitor::run(gpointer data) {
  std::unique_ptr<std::shared_ptr<Runner>> held(static_cast<std::shared_ptr<Runner> *>(data));
  Runner &r = **held;
  g_main_context_push_thread_default(r.context);
  g_main_loop_run(r.loop);
  g_main_context_pop_thread_default(r.context);
  std::lock_guard<std::mutex> lock(r.mu);
  r.ended = true;
  r.ended_cv.notify_all();
  return nullptr;
}

namespace {

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

BusMonitor::~BusMonitor() {
  if (thread_ != nullptr) {
    // A g_main_loop_quit() that comes before the thread has entered
    // g_main_loop_run() is lost (run sets the loop running again) and the
    // join would wait for ever.  A source on the loop's own context quits it
    // whenever it runs.
    g_autoptr(GSource) quit = g_idle_source_new();
    g_source_set_callback(quit, quit_loop, g_main_loop_ref(runner_->loop),
                          reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    g_source_attach(quit, runner_->context);

    bool ended;
    {
      std::unique_lock<std::mutex> lock(runner_->mu);
      ended = runner_->ended_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return runner_->ended; });
    }
    if (ended) {
      g_thread_join(thread_);
    } else {
      ADD_FAILURE() << "monitor: its thread did not end within " << kWaitMs / 1000 << " s";
      g_thread_unref(thread_);  // left running, with its own reference to the runner
    }
  }
  if (conn_ != nullptr) {
    // Once closed, GDBus's worker calls the filter no more.
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_cond_clear(&wait_cond_);
  g_mutex_clear(&wait_mu_);
}

GDBusMessage *BusMonitor::filter(GDBusConnection *, GDBusMessage *msg, gboolean incoming, gpointer data) {
  auto *self = static_cast<BusMonitor *>(data);
  if (!incoming)
    return msg;
  GDBusMessageType type = g_dbus_message_get_message_type(msg);
  if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) &&
      str(g_dbus_message_get_destination(msg)) == self->own_name_)
    return msg;  // the replies to our own Hello and BecomeMonitor
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    self->record(msg);
  // Everything else is a copy of someone else's traffic: GDBus must not
  // dispatch it (it would answer a method call, and a monitor that sends
  // anything is disconnected).
  g_object_unref(msg);
  return nullptr;
}

void BusMonitor::record(GDBusMessage *msg) {
  Call c;
  c.sender = str(g_dbus_message_get_sender(msg));
  c.destination = str(g_dbus_message_get_destination(msg));
  c.path = str(g_dbus_message_get_path(msg));
  c.interface = str(g_dbus_message_get_interface(msg));
  c.member = str(g_dbus_message_get_member(msg));
  GVariant *body = g_dbus_message_get_body(msg);
  if (body != nullptr)
    c.body = vorn::VariantRef(g_variant_ref(body));

  std::string a0 = c.arg0();
  if (c.destination == kBus && c.member == "Get" && c.args() == "('org.freedesktop.DBus', 'Features')") {
    // BusTest's read through the library (fixture.cpp): it names the
    // library's own connection.
    std::lock_guard<std::mutex> lock(mu_);
    library_senders_.insert(c.sender);
    return;
  }
  if (c.destination == kBus && c.member == "NameHasOwner" && a0.rfind(kMarkerPrefix, 0) == 0) {
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&wait_mu_);
    markers_seen_.push_back(a0);
    g_cond_broadcast(&wait_cond_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(c));
  }
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&wait_mu_);
  g_cond_broadcast(&wait_cond_);
}

bool BusMonitor::wait_for(const std::string &member, size_t n) {
  const gint64 deadline = g_get_monotonic_time() + kWaitMs * G_TIME_SPAN_MILLISECOND;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&wait_mu_);
  // record() broadcasts under wait_mu_, so no call slips in between the count
  // and the wait.
  while (calls("", member).size() < n) {
    if (!g_cond_wait_until(&wait_cond_, &wait_mu_, deadline)) {
      if (calls("", member).size() >= n)
        break;
      ADD_FAILURE() << "monitor: " << n << " " << member << " call(s) not seen within " << kWaitMs / 1000 << " s";
      return false;
    }
  }
  return true;
}

bool BusMonitor::sync(GDBusConnection *conn) {
  if (!ok_) {
    ADD_FAILURE() << "monitor: sync without a working monitor";
    return false;
  }
  g_autoptr(GDBusConnection) shared = nullptr;
  if (conn == nullptr) {
    shared = shared_system_bus();
    if (shared == nullptr)
      return false;
    conn = shared;
  }
  std::string marker;
  {
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&wait_mu_);
    marker = kMarkerPrefix + std::to_string(++marker_serial_);
  }

  // Calls from one connection reach the monitor in the order they were sent,
  // so once the marker is seen every earlier call of `conn` is recorded.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(conn, kBus, "/org/freedesktop/DBus", kBus, "NameHasOwner",
                                  g_variant_new("(s)", marker.c_str()), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kWaitMs, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << "monitor: the marker call failed: " << error->message;
    return false;
  }
  gint64 deadline = g_get_monotonic_time() + kWaitMs * G_TIME_SPAN_MILLISECOND;
  bool seen = false;
  {
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&wait_mu_);
    for (;;) {
      seen = std::find(markers_seen_.begin(), markers_seen_.end(), marker) != markers_seen_.end();
      if (seen || !g_cond_wait_until(&wait_cond_, &wait_mu_, deadline))
        break;
    }
    if (!seen)
      seen = std::find(markers_seen_.begin(), markers_seen_.end(), marker) != markers_seen_.end();
  }
  if (!seen)
    ADD_FAILURE() << "monitor: the marker " << marker << " did not arrive within " << kWaitMs / 1000 << " s";
  return seen;
}

std::vector<Call> BusMonitor::calls(const std::string &sender, const std::string &member) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const Call &c : calls_)
    if ((sender.empty() || c.sender == sender) && (member.empty() || c.member == member))
      out.push_back(c);
  return out;
}

bool BusMonitor::library_sender(const std::string &sender) const {
  std::lock_guard<std::mutex> lock(mu_);
  return library_senders_.count(sender) != 0;
}

void BusMonitor::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

}  // namespace lumotest
