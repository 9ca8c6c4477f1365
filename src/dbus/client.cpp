// Control-service client: which control daemon is on the system bus, the
// object path of a video source, and the synchronous calls to the daemons
// (GetAll, Get, GetRanges, SetProperties).
//
// The calls go through a connection of the library's own to the system bus,
// made at the first call and made anew at the next call once it has closed
// (the bus restarted).  GIO's shared connection of the process is never used,
// so its exit-on-close policy stays the host's.  Every failed call is logged
// at debug level under the domain "lumo-imaging" and otherwise dropped: the
// caller sees only NULL or 0.  The line names the call's category (its
// string arguments, never a value written) and, under the retry policy, the
// attempt; a discovery that finds no daemon is logged too, so "no daemon"
// can be told from "no such source".  Replies are checked for their signature before
// they are unpacked, since no reply type is passed to GIO.
//
// Bus calls per exported function, at most, and so the worst case when every
// call waits for its full time-out of 10 s.  A call that timed out is not
// retried; a call answered with an error is, up to 10 attempts (GetAll,
// GetRanges, stream SetProperties).  D is discovery: ListActivatableNames and
// ListNames to the message bus for the image-control daemon, then for the
// video-control daemon when the first is absent (at most 4 calls), made only
// while no daemon has been chosen, at most once a second.  A hung daemon that
// never answers costs one time-out per read in the request, as in the last
// column; so does a daemon that errs, answering late each time, since the
// attempts of one read share one time-out.  (Re)connecting to the bus adds
// GIO's Hello, bounded by its own 25 s default time-out.
//
//   function                              calls                   never answers
//   dbus_has_service                      2 (message bus)         20 s (hung bus)
//   dbus_is_imagecontrol_supported        0 or 2 (message bus)    20 s (hung bus)
//   dbus_is_videocontrol_supported        0 or 2 (message bus)    20 s (hung bus)
//   dbus_get_properties, dbus_get_property,
//   dbus_get_properties_ranges,
//   dbus_set_properties                   1                       10 s
//   vorn_onvif_get_map                    D                       -
//   lumo_get_properties                   D + 10 GetAll legacy    10 s
//                                         + 10 GetAll stream      (20 s if the legacy
//                                                                  answer comes just in time)
//   lumo_get_ranges                       lumo_get_properties     10 s
//                                         + 10 GetRanges legacy   (40 s: one time-out
//                                         + 10 GetRanges stream    per read)
//   lumo_save_properties_add              D (only without a map)  -
//   lumo_save_properties                  D + 1 SetProperties     10 s
//                                         legacy + 10 stream      (20 s)
//   lumo_exists_video_source              D + 1 Get (until a      10 s; callers that come
//                                         count is read)          meanwhile share that read
//   lumo_image_stabilization_supported,
//   lumo_image_presets_supported          D + 1 Get (once)        10 s, shared likewise
//   every other function                  0                       -
//
// The stream reads and writes are made with the image-control daemon only.

#include "dbus/client.h"

#include <gio/gio.h>
#include <stdarg.h>
#include <unistd.h>

#include <atomic>

#include "check.h"
#include "lumo-imaging.h"
#include "shared-answer.h"

namespace {

// The chosen daemon; None until one is chosen.
std::atomic<vorn::Daemon> chosen{vorn::Daemon::None};

}  // namespace

namespace lumo {

void retry_sleep() { usleep(kRetrySleepUs); }

const char *daemon_bus_name(Daemon d) {
  switch (d) {
    case Daemon::ImageControl:
      return kImageControlBus;
    case Daemon::VideoControl:
      return kVideoControlBus;
    case Daemon::None:
      break;
  }
  return NULL;
}

const char *daemon_properties_interface(Daemon d) {
  switch (d) {
    case Daemon::ImageControl:
      return kImageControlProperties;
    case Daemon::VideoControl:
      return kVideoControlProperties;
    case Daemon::None:
      break;
  }
  return NULL;
}

bool valid_object_path(const char *path) {
  return path != NULL && g_variant_is_object_path(path);
}

}  // namespace lumo

namespace {

constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kMessageBus[] = "org.freedesktop.DBus";
constexpr char kMessageBusPath[] = "/org/freedesktop/DBus";

// The library's own connection; NULL until the first call.  Swapped under
// the lock; each call holds a reference of its own while it uses it, so a
// swap never pulls a connection from under a call.
GMutex connection_lock;
GDBusConnection *own_connection = NULL;

// A new reference to an open connection to the system bus, made now when
// there is none or the one there is has closed.
GDBusConnection *bus_connection(GError **error) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&connection_lock);
  if (own_connection != NULL && !g_dbus_connection_is_closed(own_connection))
    return static_cast<GDBusConnection *>(g_object_ref(own_connection));
  g_clear_object(&own_connection);
  g_autofree char *address =
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, NULL, error);
  if (address == NULL)
    return NULL;
  GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      NULL, NULL, error);
  if (connection == NULL)
    return NULL;
  // A bus that goes away must not take the host process with it.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  own_connection = connection;
  return static_cast<GDBusConnection *>(g_object_ref(connection));
}

__attribute__((destructor)) void drop_connection() {
  g_clear_object(&own_connection);
}

thread_local bool timed_out = false;
// The attempt of the retry policy that the calling thread is making, 0
// outside the policy.
thread_local int attempt_number = 0;
// End of the calling thread's call budget (monotonic µs), 0 when it has none.
thread_local gint64 budget_end = 0;

// The time-out of the next call: what is left of the budget, at most
// kCallTimeoutMs; 0 once the budget has run out.
int call_timeout_ms() {
  if (budget_end == 0)
    return lumo::kCallTimeoutMs;
  const gint64 left_ms = (budget_end - g_get_monotonic_time()) / 1000;
  if (left_ms <= 0)
    return 0;
  return left_ms < lumo::kCallTimeoutMs ? static_cast<int>(left_ms) : lumo::kCallTimeoutMs;
}

// "<bus> <object> <interface>.<member>(<args>) [attempt N of M ]failed:
// <message>".  `args` are the call's names (category, property), never the
// values of a write.  The text after "failed: " is the reason alone, as GIO
// or the daemon gave it, so that a host can collect the reasons.
void log_failure(const char *busname, const char *object,
                 const char *interface, const char *method, const char *args,
                 const char *message) {
  if (attempt_number > 0)
    lumo::log_debug("%s %s %s.%s(%s) attempt %d of %d failed: %s", busname,
                    object, interface, method, args, attempt_number,
                    lumo::kAttempts, message);
  else
    lumo::log_debug("%s %s %s.%s(%s) failed: %s", busname, object, interface,
                    method, args, message);
}

// One synchronous call on the system bus under the conventions shared by all
// calls.  `parameters` may be floating (it is consumed), or NULL for none;
// `args` names them for the log.  The reply is handed out only when it has
// the type `reply_type`; anything else (no connection, an error reply, a
// time-out, a reply of another signature) is logged and yields NULL.
GVariant *call_daemon(const char *busname, const char *object,
                      const char *interface, const char *method,
                      GVariant *parameters, const char *args,
                      const GVariantType *reply_type) {
  timed_out = false;
  g_autoptr(GVariant) params =
      parameters != NULL ? g_variant_ref_sink(parameters) : NULL;
  g_autoptr(GError) error = NULL;
  g_autoptr(GDBusConnection) connection = bus_connection(&error);
  if (connection == NULL) {
    log_failure(busname, object, interface, method, args, error->message);
    return NULL;
  }
  const int timeout_ms = call_timeout_ms();
  if (timeout_ms == 0) {
    timed_out = true;
    log_failure(busname, object, interface, method, args,
                "not sent: the time-out of this read has run out");
    return NULL;
  }
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, busname, object, interface, method, params, NULL,
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, NULL, &error);
  if (reply == NULL) {
    timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    log_failure(busname, object, interface, method, args, error->message);
    return NULL;
  }
  if (!g_variant_is_of_type(reply, reply_type)) {
    g_autofree char *expected = g_variant_type_dup_string(reply_type);
    g_autofree char *message =
        g_strdup_printf("the reply has the signature %s, expected %s",
                        g_variant_get_type_string(reply), expected);
    log_failure(busname, object, interface, method, args, message);
    return NULL;
  }
  return static_cast<GVariant *>(g_steal_pointer(&reply));
}

// The first child of a reply of type (a{sv}), or NULL when the call failed.
GVariant *first_child(GVariant *reply) {
  if (reply == NULL)
    return NULL;
  g_autoptr(GVariant) owned = reply;
  return g_variant_get_child_value(owned, 0);
}

// Whether listing method `method` of the message bus names `name` exactly.
// A failed listing counts as a list without the name.
gboolean list_has_name(const char *method, const char *name) {
  g_autoptr(GVariant) reply =
      call_daemon(kMessageBus, kMessageBusPath, kMessageBus, method, NULL, "",
                  G_VARIANT_TYPE("(as)"));
  if (reply == NULL)
    return FALSE;
  g_autoptr(GVariant) names = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char *entry = NULL;
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    if (g_strcmp0(entry, name) == 0)
      return TRUE;
  }
  return FALSE;
}

// The presence answers.  A daemon that is present stays so for the process;
// an absent one is asked about again at a later request, at most once a
// second, so that a daemon that starts after the host is seen and a burst
// of requests makes no traffic.
constexpr gint64 kAbsentReuseUs = G_USEC_PER_SEC;
lumo::SharedAnswer<gboolean> image_control_present;
lumo::SharedAnswer<gboolean> video_control_present;

// The presence answer of `busname`; *asked (when not NULL) tells whether
// this call asked the message bus, rather than reusing an answer.
gboolean presence(lumo::SharedAnswer<gboolean> *answer, const char *busname,
                  bool *asked = NULL) {
  return answer->get(kAbsentReuseUs, [busname, asked](bool *final) {
    if (asked != NULL)
      *asked = true;
    const gboolean present = dbus_has_service(busname);
    *final = present;
    return present;
  });
}

}  // namespace

namespace lumo {

void log_debug(const char *format, ...) {
  va_list args;
  va_start(args, format);
  g_logv(kLogDomain, G_LOG_LEVEL_DEBUG, format, args);
  va_end(args);
}

Daemon chosen_daemon() {
  const Daemon known = chosen.load();
  if (known != Daemon::None)
    return known;
  Daemon found = Daemon::None;
  bool asked = false;
  if (presence(&image_control_present, kImageControlBus))
    found = Daemon::ImageControl;
  else if (presence(&video_control_present, kVideoControlBus, &asked))  // only without image-control
    found = Daemon::VideoControl;
  if (found == Daemon::None) {
    // Said by the caller that asked the bus, which happens at most once a
    // second: a burst of requests without a daemon gives one line.
    if (asked)
      log_debug("no control daemon: neither %s nor %s is on the system bus "
                "(asked again after %d s)",
                kImageControlBus, kVideoControlBus,
                static_cast<int>(kAbsentReuseUs / G_USEC_PER_SEC));
    return Daemon::None;
  }
  // Two first callers may find different daemons when one starts between
  // their questions; the first choice made is everyone's.
  Daemon expected = Daemon::None;
  chosen.compare_exchange_strong(expected, found);
  return chosen.load();
}

bool last_call_timed_out() { return timed_out; }

AttemptNumber::AttemptNumber(int number) { attempt_number = number; }

AttemptNumber::~AttemptNumber() { attempt_number = 0; }

CallBudget::CallBudget() : outer_(budget_end == 0) {
  if (outer_)
    budget_end = g_get_monotonic_time() + gint64{kCallTimeoutMs} * 1000;
}

CallBudget::~CallBudget() {
  if (outer_)
    budget_end = 0;
}

}  // namespace lumo

extern "C" {

gboolean dbus_has_service(const char *service) {
  LUMO_RETURN_VAL_IF_FAIL(service != NULL, FALSE);
  // Activatable names first: a daemon that the bus starts on demand is
  // present before it runs.
  if (list_has_name("ListActivatableNames", service))
    return TRUE;
  return list_has_name("ListNames", service);
}

gboolean dbus_is_imagecontrol_supported(void) {
  return presence(&image_control_present, lumo::kImageControlBus);
}

gboolean dbus_is_videocontrol_supported(void) {
  return presence(&video_control_present, lumo::kVideoControlBus);
}

GVariant *dbus_get_properties(const char *busname, const char *object,
                              const char *param) {
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(param != NULL, NULL);
  // GIO would answer an invalid path with a critical of its own.
  if (!lumo::valid_object_path(object))
    return NULL;
  return first_child(call_daemon(busname, object, kPropertiesInterface,
                                 "GetAll", g_variant_new("(s)", param), param,
                                 G_VARIANT_TYPE("(a{sv})")));
}

GVariant *dbus_get_property(const char *busname, const char *object,
                            const char *method, const char *property) {
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(method != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(property != NULL, NULL);
  if (!lumo::valid_object_path(object))
    return NULL;
  // The reply itself, (v): the caller unpacks it.
  g_autofree char *args = g_strdup_printf("%s, %s", method, property);
  return call_daemon(busname, object, kPropertiesInterface, "Get",
                     g_variant_new("(ss)", method, property), args,
                     G_VARIANT_TYPE("(v)"));
}

gboolean dbus_set_properties(GVariant *properties, const char *busname,
                             const char *object, const char *intf_name,
                             const char *method) {
  LUMO_RETURN_VAL_IF_FAIL(properties != NULL, FALSE);
  // From here on a floating value is ours and goes on every path; a value
  // that is not floating keeps the caller's reference.
  g_autoptr(GVariant) pairs = g_variant_ref_sink(properties);
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(intf_name != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(method != NULL, FALSE);
  // Anything but a list of pairs would make GLib complain while building
  // the parameters; it is refused without a call.
  if (!g_variant_is_of_type(pairs, G_VARIANT_TYPE("a(sv)")))
    return FALSE;
  if (!lumo::valid_object_path(object))
    return FALSE;
  // SetProperties answers with an empty reply; any other body is not an
  // acknowledgement.
  g_autoptr(GVariant) reply =
      call_daemon(busname, object, intf_name, vorn::kSetProperties,
                  g_variant_new("(s@a(sv))", method, pairs), method,
                  G_VARIANT_TYPE_UNIT);
  return reply != NULL;
}

}  // extern "C"

namespace lumo {

GVariant *get_ranges(const char *busname, const char *object,
                     const char *intf_name, const char *param, GVariant *names) {
  if (!valid_object_path(object))
    return NULL;
  // The names are the caller's: the parameters take a reference of their own.
  GVariant *parameters = g_variant_new("(s@as)", param, names);
  return first_child(call_daemon(busname, object, intf_name, vorn::kGetRanges,
                                 parameters, param, G_VARIANT_TYPE("(a{sv})")));
}

}  // namespace lumo
