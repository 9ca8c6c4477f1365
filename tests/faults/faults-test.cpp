// The faults a camera really has, one row each: what the library must answer
// and the bound on what it may cost, in bus calls counted by the monitor or
// in time.  A call that waits for the time-out waits 10 s; the two rows that
// need one run their requests side by side, so each costs one wait.
//
//   fault                                answer                             bound
//   late daemon                          none, then served once it runs     discovery at most once a second
//                                                                           (none more in a burst), none
//                                                                           once found
//   late daemon when another was chosen  the first choice stays             no discovery once chosen
//   bus restart between requests         the next request is served         no rediscovery, no count read
//   bus restart during a request         that request fails, the next one   it ends before any time-out
//                                        is served
//   hung daemon: GetAll, GetRanges,      each request fails                 one call each: one time-out,
//   SetProperties legacy and stream                                         not ten
//   late error replies to every attempt  the request fails                  the attempts share one time-out
//   16 first token checks and 8 probes   "absent" / "unsupported" for all   one Get per answer, one
//   against a hung daemon                                                   time-out for all; later read again
//   daemon killed mid-call               the request fails; a restarted     the retry policy's 10 GetAll,
//                                        daemon serves the next one         no wait
//   wrong reply signatures               the request fails                  retried like error replies

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"

namespace {

using lumotest::Call;
using lumotest::Mode;

constexpr char kMessageBus[] = "org.freedesktop.DBus";

size_t count(const std::vector<Call> &calls, const std::string &member, const std::string &arg = "") {
  size_t n = 0;
  for (const Call &c : calls)
    if (c.member == member && (arg.empty() || c.args().find(arg) != std::string::npos))
      n++;
  return n;
}

size_t discoveries(const std::vector<Call> &calls) {
  size_t n = 0;
  for (const Call &c : calls)
    if (c.destination == kMessageBus && c.member == "ListActivatableNames")
      n++;
  return n;
}

double seconds_since(gint64 start) {
  return (g_get_monotonic_time() - start) / 1e6;
}

// Longer than the one second for which an absent daemon's answer stands.
void wait_past_the_second() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// A fill of video source 1; released at the end of the scope.
struct Snapshot {
  LumoProperties p{};
  Snapshot() { p.source = 1; }
  ~Snapshot() { lumo_free_properties(&p); }
};

gboolean get_properties() {
  Snapshot snap;
  return lumo_get_properties(&snap.p);
}

gboolean get_ranges() {
  Snapshot snap;
  return lumo_get_ranges(&snap.p);
}

gboolean exists(const char *token = "0") {
  gint32 source = 0;
  guint32 reserved = 1;
  return lumo_exists_video_source(token, &source, &reserved);
}

// Map entry of the stream category under a key that the image-control table
// does not use, so that a write reaches the stream path ("FrameRate" is a
// stream property of the shipped image-control profile).  Added before any
// request runs: readers walk the map without a lock.
VornOnvifMapEntry frame_rate = {"FrameRate", LUMO_KEY_NOISE_REDUCTION, LUMO_CATEGORY_STREAM};

void add_stream_entry() {
  GHashTable *map = NULL;
  vorn_onvif_get_map(&map);
  ASSERT_NE(map, nullptr);
  g_hash_table_insert(map, GINT_TO_POINTER(frame_rate.key), &frame_rate);
}

// One write of source 1: Brightness (legacy) or FrameRate (stream, after
// add_stream_entry()).
gboolean write_one(bool stream) {
  LumoSaveProperties set{};
  const gint32 key = stream ? frame_rate.key : LUMO_KEY_BRIGHTNESS;
  if (!lumo_save_properties_add(&set, key, g_variant_new_int32(stream ? 25 : 60)))
    return FALSE;
  return lumo_save_properties(&set, 1);
}

// ------------------------------------------------------------ late daemon

class LateDaemon : public lumotest::BusTest {
 protected:
  LateDaemon() : BusTest(Mode::NoDaemon) {}
};

TEST_F(LateDaemon, SeenAtALaterRequestWithoutTrafficInABurst) {
  for (int i = 0; i < 20; i++) {
    EXPECT_FALSE(get_properties());
    EXPECT_FALSE(exists());
    EXPECT_FALSE(lumo_image_stabilization_supported());
  }
  // Both daemons asked about once for the whole burst.
  EXPECT_EQ(discoveries(calls()), 2u);

  lumotest::Simulator sim(bus()->address(), lumotest::image_control_sim());
  ASSERT_TRUE(sim.ok());
  wait_past_the_second();
  EXPECT_TRUE(get_properties());
  EXPECT_TRUE(exists());
  // A capability that was never read while there was no daemon is read now.
  EXPECT_TRUE(lumo_image_stabilization_supported());
  // The image-control daemon was asked about again, once, and found; the
  // video-control daemon was not asked.
  std::vector<Call> all = calls();
  EXPECT_EQ(discoveries(all), 3u);
  EXPECT_EQ(count(all, "GetAll"), 2u);

  // Found for good: another second later nothing is asked again.
  wait_past_the_second();
  EXPECT_TRUE(get_properties());
  EXPECT_TRUE(dbus_is_imagecontrol_supported());
  EXPECT_EQ(discoveries(calls()), 3u);
}

class LateImageControl : public lumotest::BusTest {
 protected:
  LateImageControl() : BusTest(Mode::VideoControl) {}
};

TEST_F(LateImageControl, TheFirstChoiceStays) {
  Snapshot before;
  ASSERT_TRUE(lumo_get_properties(&before.p));
  EXPECT_EQ(before.p.stream_props, nullptr);  // video-control: no stream category
  EXPECT_EQ(discoveries(calls()), 2u);

  lumotest::Simulator image(bus()->address(), lumotest::image_control_sim());
  ASSERT_TRUE(image.ok());
  wait_past_the_second();
  forget();
  Snapshot after;
  ASSERT_TRUE(lumo_get_properties(&after.p));
  EXPECT_EQ(after.p.stream_props, nullptr);
  std::vector<Call> all = calls();
  EXPECT_EQ(discoveries(all), 0u);
  ASSERT_EQ(count(all, "GetAll"), 1u);
  EXPECT_EQ(all.back().destination, "com.vorn.VideoControl");
}

// ------------------------------------------------------------ bus restart

class BusRestart : public lumotest::BusTest {};

TEST_F(BusRestart, TheNextRequestReachesTheNewBus) {
  // The library leaves the policy of the process's shared connection alone:
  // here GIO's default, set back before the bus goes.
  g_dbus_connection_set_exit_on_close(connection(), TRUE);
  EXPECT_TRUE(get_properties());
  EXPECT_TRUE(exists("1"));
  EXPECT_TRUE(g_dbus_connection_get_exit_on_close(connection()));
  g_dbus_connection_set_exit_on_close(connection(), FALSE);

  restart_bus();
  EXPECT_TRUE(get_properties());
  EXPECT_TRUE(exists("1"));
  EXPECT_TRUE(write_one(false));
  // The daemon found and the source count read before the restart still
  // stand: the new bus sees only the reads and the write.
  std::vector<Call> all = calls();
  EXPECT_EQ(discoveries(all), 0u);
  EXPECT_EQ(count(all, "Get"), 0u);
  EXPECT_EQ(count(all, "GetAll"), 2u);
  EXPECT_EQ(count(all, "SetProperties"), 1u);
}

TEST_F(BusRestart, DuringARequestThatRequestFailsAndTheNextIsServed) {
  ASSERT_TRUE(get_properties());
  ASSERT_EQ(sim()->command("delay GetAll 5000"), "OK");
  gboolean during = TRUE;
  double took = 0;
  std::thread request([&] {
    const gint64 start = g_get_monotonic_time();
    during = get_properties();
    took = seconds_since(start);
  });
  ASSERT_TRUE(monitor()->wait_for("GetAll", 3));  // the first fill's two, then this one
  restart_bus();
  request.join();
  EXPECT_FALSE(during);
  EXPECT_LT(took, 4.5);  // neither the held-back reply nor the time-out waited for

  // The failed request's last retries may reach the new bus before the
  // daemon is back on it: only the next request's calls are counted.
  const size_t earlier = count(calls(), "GetAll");
  EXPECT_TRUE(get_properties());
  EXPECT_EQ(count(calls(), "GetAll") - earlier, 2u);
}

// ------------------------------------------------------------ hung daemon

class HungDaemon : public lumotest::BusTest {};

// Four requests at once, each against a method whose reply never comes in
// time: each makes its one call, waits one time-out and fails.
TEST_F(HungDaemon, EachRequestWaitsOneTimeOut) {
  ASSERT_EQ(sim()->command("delay GetAll 15000 1"), "OK");
  ASSERT_EQ(sim()->command("delay GetRanges 15000 1"), "OK");
  ASSERT_EQ(sim()->command("delay SetProperties 15000 2"), "OK");
  add_stream_entry();
  lumotest::LogCapture log;

  struct Request {
    const char *name;
    std::function<gboolean()> run;
    gboolean answer = TRUE;
    double took = 0;
  };
  std::vector<Request> requests = {
      {"GetImagingSettings", get_properties},
      {"GetOptions", get_ranges},
      {"legacy write", [] { return write_one(false); }},
      {"stream write", [] { return write_one(true); }},
  };
  auto run = [](Request *r) {
    const gint64 start = g_get_monotonic_time();
    r->answer = r->run();
    r->took = seconds_since(start);
  };
  std::vector<std::thread> threads;
  threads.emplace_back(run, &requests[0]);
  // The held-back GetAll is the first one; the others' are answered.
  ASSERT_TRUE(monitor()->wait_for("GetAll", 1));
  for (size_t i = 1; i < requests.size(); i++)
    threads.emplace_back(run, &requests[i]);
  for (std::thread &t : threads)
    t.join();

  for (const Request &r : requests) {
    EXPECT_FALSE(r.answer) << r.name;
    EXPECT_GT(r.took, 9.5) << r.name;
    EXPECT_LT(r.took, 15.0) << r.name << ": more than one time-out";
  }
  std::vector<Call> all = calls();
  EXPECT_EQ(count(all, "GetAll"), 3u);  // the hung one, then GetOptions' two
  EXPECT_EQ(count(all, "GetRanges"), 1u);
  EXPECT_EQ(count(all, "SetProperties"), 2u);

  size_t timeouts = 0;
  for (const lumotest::LogMessage &m : log.messages())
    if (m.domain == "lumo-imaging" && m.level == G_LOG_LEVEL_DEBUG &&
        m.text.find(" failed: Timeout was reached") != std::string::npos)
      timeouts++;
  EXPECT_EQ(timeouts, 4u);
  EXPECT_TRUE(log.none());
}

// A daemon that answers every attempt with an error, each 3 s late: the
// attempts of one read share one time-out, so the read ends at 10 s after
// four calls, not after ten calls and 30 s.
TEST_F(HungDaemon, LateErrorsShareOneTimeOut) {
  ASSERT_EQ(sim()->command("fail GetAll 10"), "OK");
  ASSERT_EQ(sim()->command("delay GetAll 3000"), "OK");
  lumotest::LogCapture log;
  const gint64 start = g_get_monotonic_time();
  EXPECT_FALSE(get_properties());
  const double took = seconds_since(start);
  EXPECT_GT(took, 9.5);
  // Without a shared time-out the read takes ten attempts, 30 s.
  EXPECT_LT(took, 15.0) << "the attempts did not share one time-out";
  const size_t sent = count(calls(), "GetAll");
  EXPECT_GE(sent, 2u);
  EXPECT_LE(sent, 4u);
  const std::vector<lumotest::LogMessage> messages = log.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().text.find(" failed: Timeout was reached"), std::string::npos)
      << messages.back().text;
  EXPECT_TRUE(log.none());
}

TEST_F(HungDaemon, FirstCallersShareOneReadAndALaterRequestReadsAgain) {
  ASSERT_EQ(sim()->command("delay Get 15000"), "OK");
  constexpr int kTokenChecks = 16, kProbes = 8;
  std::mutex mu;
  int yes = 0;
  double longest = 0;
  lumotest::run_together(kTokenChecks + kProbes, [&](int index) {
    const gint64 start = g_get_monotonic_time();
    const gboolean answer = index < kTokenChecks ? exists() : lumo_image_stabilization_supported();
    const double took = seconds_since(start);
    std::lock_guard<std::mutex> lock(mu);
    yes += answer;
    longest = std::max(longest, took);
  });
  EXPECT_EQ(yes, 0);
  EXPECT_GT(longest, 9.5);
  EXPECT_LT(longest, 15.0) << "a waiter made a read of its own after the first one failed";
  std::vector<Call> gets = calls("Get");
  EXPECT_EQ(count(gets, "Get", "NbrChannels"), 1u);
  EXPECT_EQ(count(gets, "Get", "Stabilizer"), 1u);

  // The count is read again by a later request; the capability keeps the
  // answer of its first read.
  ASSERT_EQ(sim()->command("delay Get 0"), "OK");
  EXPECT_TRUE(exists());
  EXPECT_FALSE(lumo_image_stabilization_supported());
  gets = calls("Get");
  EXPECT_EQ(count(gets, "Get", "NbrChannels"), 2u);
  EXPECT_EQ(count(gets, "Get", "Stabilizer"), 1u);
}

// ------------------------------------------------------------ killed daemon

class KilledDaemon : public lumotest::BusTest {};

TEST_F(KilledDaemon, TheRequestFailsAtOnceAndARestartedDaemonServes) {
  ASSERT_EQ(sim()->command("delay GetAll 5000"), "OK");
  gboolean answer = TRUE;
  double took = 0;
  std::thread request([&] {
    const gint64 start = g_get_monotonic_time();
    answer = get_properties();
    took = seconds_since(start);
  });
  ASSERT_TRUE(monitor()->wait_for("GetAll", 1));
  ASSERT_EQ(kill(sim()->pid(), SIGKILL), 0);
  request.join();
  EXPECT_FALSE(answer);
  EXPECT_LT(took, 4.5);
  // The bus answers for the dead daemon at once; every attempt is made.
  EXPECT_EQ(count(calls(), "GetAll"), 10u);

  lumotest::Simulator again(bus()->address(), lumotest::image_control_sim());
  ASSERT_TRUE(again.ok());
  forget();
  EXPECT_TRUE(get_properties());
  std::vector<Call> all = calls();
  EXPECT_EQ(count(all, "GetAll"), 2u);
  EXPECT_EQ(discoveries(all), 0u);
}

// ------------------------------------------------------------ wrong signatures

struct SignatureCase {
  const char *method;      // gets replies of the signature (s)
  std::function<gboolean()> request;
  size_t calls;            // made before the request gives up
  const char *log;         // what each failed call logs, after "failed: "
};

const SignatureCase kSignatureCases[] = {
    {"GetAll", get_properties, 10, "the reply has the signature (s), expected (a{sv})"},
    {"GetRanges", get_ranges, 10, "the reply has the signature (s), expected (a{sv})"},
    {"SetProperties", [] { return write_one(false); }, 1, "the reply has the signature (s), expected ()"},
    {"Get", [] { return exists(); }, 1, "the reply has the signature (s), expected (v)"},
};

void PrintTo(const SignatureCase &c, std::ostream *os) {
  *os << "badsig " << c.method;
}

class WrongSignature : public lumotest::BusTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(WrongSignature, FailsLikeAnErrorReply) {
  const SignatureCase &c = GetParam();
  ASSERT_EQ(sim()->command(std::string("badsig ") + c.method), "OK");
  lumotest::LogCapture log;
  EXPECT_FALSE(c.request());
  EXPECT_EQ(count(calls(), c.method), c.calls);
  size_t logged = 0;
  for (const lumotest::LogMessage &m : log.messages())
    if (m.domain == "lumo-imaging" && m.text.find(std::string(".") + c.method + "(") != std::string::npos &&
        m.text.find(std::string(" failed: ") + c.log) != std::string::npos)
      logged++;
  EXPECT_EQ(logged, c.calls);
  EXPECT_TRUE(log.none());
}

INSTANTIATE_TEST_SUITE_P(Methods, WrongSignature, ::testing::ValuesIn(kSignatureCases),
                         [](const ::testing::TestParamInfo<SignatureCase> &info) {
                           return std::string(info.param.method);
                         });

}  // namespace
