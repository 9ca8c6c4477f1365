// Internal interface of the control-daemon client shared by the imaging API:
// the names on the bus, the daemon-choice rule, the object path rule and the
// retry policy.  Nothing here is exported (see lumo-imaging.map).
#ifndef LUMO_DBUS_CLIENT_H
#define LUMO_DBUS_CLIENT_H

#include <glib.h>

#include "platform/daemons.h"

namespace lumo {

using vorn::kImageControlBus;
using vorn::kImageControlProperties;
using vorn::kImageControlRoot;
using vorn::kLegacyInterface;
using vorn::kStreamInterface;
using vorn::kVideoControlBus;
using vorn::kVideoControlProperties;
using vorn::kVideoControlRoot;

// The log domain of the library's debug lines (failed calls, no daemon,
// values of the wrong type).
inline constexpr char kLogDomain[] = "lumo-imaging";

// One debug line under kLogDomain.
void log_debug(const char *format, ...) G_GNUC_PRINTF(1, 2);

// Synchronous calls wait at most this long for a reply.
inline constexpr int kCallTimeoutMs = 10000;

// Retry policy: up to kAttempts tries; after each failed one, the last
// included, the caller sleeps kRetrySleepUs microseconds (usleep).
inline constexpr int kAttempts = 10;
inline constexpr unsigned kRetrySleepUs = 20000;
void retry_sleep();

// Whether the last daemon call made by this thread failed by time-out.
bool last_call_timed_out();

// While one exists in a thread, the failure lines of that thread's daemon
// calls name attempt `number` of kAttempts.
class AttemptNumber {
 public:
  explicit AttemptNumber(int number);
  ~AttemptNumber();
  AttemptNumber(const AttemptNumber &) = delete;
  AttemptNumber &operator=(const AttemptNumber &) = delete;
};

// While one exists in a thread, the daemon calls of that thread share one
// time-out of kCallTimeoutMs: each call waits at most for what is left of it,
// and a call made once it has run out fails as timed out without being sent.
// A budget made while another exists in the thread keeps the outer one.
class CallBudget {
 public:
  CallBudget();
  ~CallBudget();
  CallBudget(const CallBudget &) = delete;
  CallBudget &operator=(const CallBudget &) = delete;

 private:
  bool outer_;
};

// The retry policy around one read or write: `attempt()` makes one call and
// says whether it succeeded.  The retries are for a daemon that answers with
// an error while it starts; a call that timed out is not repeated, and all
// attempts share one time-out, so that a hung daemon, or one that answers
// each attempt with a late error, costs one time-out, not kAttempts of them.
template <typename Attempt>
bool with_retries(Attempt attempt) {
  const CallBudget budget;
  for (int i = 0; i < kAttempts; i++) {
    const AttemptNumber number(i + 1);
    if (attempt())
      return true;
    const bool timed_out = last_call_timed_out();
    retry_sleep();
    if (timed_out)
      break;
  }
  return false;
}

// Which control daemon serves the video sources: the image-control daemon
// when present, else the video-control daemon, else none.  The video-control
// daemon is asked about only when the image-control daemon is absent.  Once
// a daemon has been chosen the choice stays for the process (the property
// map is filled from its table); while none is, a later request asks again.
using Daemon = vorn::Daemon;
Daemon chosen_daemon();

// Bus name and the interface of GetRanges/SetProperties of a daemon; NULL
// for Daemon::None.
const char *daemon_bus_name(Daemon d);
const char *daemon_properties_interface(Daemon d);

// Object path of a video source on a daemon: the rule of daemons.h.  A
// path that is not valid for D-Bus is refused by the calls (see
// valid_object_path).
using vorn::object_path;

// True when `path` may be handed to GIO as an object path.
bool valid_object_path(const char *path);

// One GetRanges call of `intf_name` on `object`: the range dictionary (a new
// reference, type a{sv}) of the properties `names` (type as, not consumed)
// of the category interface `param`, or NULL on any failure.
GVariant *get_ranges(const char *busname, const char *object,
                     const char *intf_name, const char *param, GVariant *names);

}  // namespace lumo

#endif  // LUMO_DBUS_CLIENT_H
