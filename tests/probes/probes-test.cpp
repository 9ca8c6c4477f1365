// Capability probes against a real bus with the simulator on it.  Every test
// case runs in a process of its own, so each starts with nothing read.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"

namespace {

using lumotest::Call;
using lumotest::Mode;

// One source; "Stabilizer" present but off, "SceneProfile" absent.
constexpr char kImageProfile[] = R"({
  "daemon": "image-control", "sources": 1,
  "legacy": {
    "Brightness": {"value": 50, "range": [0, 100]},
    "Stabilizer": {"value": "off", "range": ["off", "on"]}
  }
})";

// Holds the same two properties as the image-control profile, with "SceneProfile" missing here
// too, so one parameterised test can expect the same answers from both daemons.
constexpr char kVideoProfile[] = R"({
  "daemon": "video-control", "sources": 1,
  "legacy": {
    "Brightness": {"value": 50, "range": [0, 100]},
    "Stabilizer": {"value": "off", "range": ["off", "on"]}
  }
})";

// The (interface, property) of a recorded Get call, "" when it is none.
std::string get_args(const Call &c) {
  // The type is checked first because g_variant_get needs a format string that matches the value.
  // Any other call, or a Get with another body, yields "", which gets_of never counts.
  if (c.member != "Get" || !c.body ||
      !g_variant_is_of_type(c.body.get(), G_VARIANT_TYPE("(ss)")))
    return "";
  const char *intf = NULL, *prop = NULL;
  // "&s" borrows pointers into the body instead of copying, so nothing is freed here and the
  // strings are copied into the result while the call still holds the body.
  g_variant_get(c.body.get(), "(&s&s)", &intf, &prop);
  return std::string(intf) + " " + prop;
}

// Counts the Get calls for one property, whatever its interface. The name is compared together
// with the space before it, so a longer name that merely ends the same way is not counted.
size_t gets_of(const std::vector<Call> &calls, const std::string &property) {
  size_t n = 0;
  for (const Call &c : calls) {
    const std::string a = get_args(c);
    // The size test keeps the unsigned subtraction from wrapping and drops the "" of other calls.
    // For "com.vorn.ImageControl NbrChannels", 33 characters, and an 11-character property, the
    // comparison starts at 33 - 11 - 1 = 21, the space.
    if (a.size() > property.size() &&
        a.compare(a.size() - property.size() - 1, std::string::npos, " " + property) == 0)
      n++;
  }
  return n;
}

// ------------------------------------------------------------ no bus needed

TEST(ExistsVideoSource, NullTokenWarnsAndClearsReserved) {
  // Both outputs start with values the probe would not produce here, so the checks can tell
  // "written" from "left alone": reserved must become 0 even on this rejected call, while out must
  // still be 77.
  gint32 out = 77;
  guint32 reserved = 0xDEADBEEF;
  lumotest::LogCapture log;
  EXPECT_FALSE(lumo_exists_video_source(NULL, &out, &reserved));
  EXPECT_TRUE(log.only_critical("lumo_exists_video_source: assertion 'source != NULL' failed"));
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(out, 77);
}

// ------------------------------------------------------------ either daemon

struct DaemonCase {
  const char *name;
  Mode mode;
  const char *bus;
  const char *count_path;
  const char *count_args;  // interface and property of the count read
  // Object of the first source, the one token "0" refers to. The two daemons number it
  // differently: 0/0 for image-control, 1 for video-control.
  const char *source1_path;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const DaemonCase &d, std::ostream *os) { *os << d.name; }

const DaemonCase kDaemons[] = {
    {"ImageControl", Mode::ImageControl, vorn::kImageControlBus, vorn::kImageControlRoot,
     "com.vorn.ImageControl NbrChannels", "/com/vorn/ImageControl/0/0"},
    {"VideoControl", Mode::VideoControl, vorn::kVideoControlBus, vorn::kVideoControlRoot,
     "com.vorn.Configuration.Legacy NbrOfSources", "/com/vorn/VideoControl/1"},
};

class ProbesOn : public lumotest::BusTest, public ::testing::WithParamInterface<DaemonCase> {
 protected:
  // GetParam is static, so it can be used before the WithParamInterface base is constructed. The
  // two profile members are initialised before the body runs, so their paths are ready although
  // they are declared further down.
  ProbesOn() : BusTest(GetParam().mode) {
    if (GetParam().mode == Mode::ImageControl)
      opts_.image_profile = image_profile_.path();
    else
      opts_.video_profile = video_profile_.path();
  }
  lumotest::TempFile image_profile_{kImageProfile};
  lumotest::TempFile video_profile_{kVideoProfile};
};

// One read per answer, on the chosen daemon's objects; afterwards every
// answer comes from memory.
TEST_P(ProbesOn, ReadOnceFromTheChosenDaemon) {
  const DaemonCase &d = GetParam();
  gint32 out = -5;
  guint32 reserved = 1;
  // The order of these three probes fixes the order of the rows in expected below; change both
  // together.
  EXPECT_TRUE(lumo_exists_video_source("0", &out, &reserved));
  EXPECT_EQ(out, 1);
  EXPECT_EQ(reserved, 0u);
  EXPECT_TRUE(lumo_image_stabilization_supported());  // present, though "off"
  EXPECT_FALSE(lumo_image_presets_supported());       // absent

  const std::string legacy = "com.vorn.Configuration.Legacy ";
  struct Expected {
    const char *path;
    std::string args;
  } expected[] = {
      {d.count_path, d.count_args},
      {d.source1_path, legacy + "Stabilizer"},
      {d.source1_path, legacy + "SceneProfile"},
  };
  std::vector<Call> gets = calls("Get");
  // This has to be an ASSERT: the loop below indexes expected, which has three rows, by the
  // position of each recorded call.
  ASSERT_EQ(gets.size(), 3u);
  for (size_t i = 0; i < gets.size(); i++) {
    EXPECT_EQ(gets[i].destination, d.bus) << i;
    EXPECT_EQ(gets[i].path, expected[i].path) << i;
    EXPECT_EQ(gets[i].interface, "org.freedesktop.DBus.Properties") << i;
    EXPECT_EQ(get_args(gets[i]), expected[i].args) << i;
  }

  // Drops the calls recorded so far, so the final check sees only what the repeated rounds cause.
  forget();
  for (int round = 0; round < 3; round++) {
    EXPECT_TRUE(lumo_exists_video_source("0", &out, &reserved));
    // Token "1" means source 2, which is beyond the count of 1. The answer is FALSE, yet the
    // converted number is still stored, as the next check on out shows.
    EXPECT_FALSE(lumo_exists_video_source("1", &out, &reserved));
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(lumo_image_stabilization_supported());
    EXPECT_FALSE(lumo_image_presets_supported());
  }
  // Without a name, calls() covers every method and not only Get, so no other kind of request may
  // replace the reads either.
  EXPECT_TRUE(calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Daemons, ProbesOn, ::testing::ValuesIn(kDaemons),
                         [](const ::testing::TestParamInfo<DaemonCase> &info) {
                           // The name becomes part of the test name, where GoogleTest accepts only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------------ image-control

class Probes : public lumotest::BusTest {
 protected:
  Probes() : BusTest(Mode::ImageControl) { opts_.image_profile = profile_.path(); }
  lumotest::TempFile profile_{kImageProfile};
};

// Tokens come from the network: every string gets a clean answer, and
// source_out is written only when the token converts to a source number.
TEST_F(Probes, UntrustedTokens) {
  // No token in the table converts to this value; that would take "-100", since the stored number
  // is the token plus one.
  constexpr gint32 kUntouched = -99;
  struct Case {
    std::string token;
    gboolean exists;
    gint32 out;
  } cases[] = {
      {"0", TRUE, 1},
      {"1", FALSE, 2},
      {"-1", FALSE, 0},
      {"+0", TRUE, 1},
      {"-0", TRUE, 1},
      {"00", TRUE, 1},
      {std::string(64, '0'), TRUE, 1},
      {"2147483646", FALSE, G_MAXINT32},
      {"-2147483648", FALSE, G_MININT32 + 1},
      // n + 1 would overflow
      {"2147483647", FALSE, kUntouched},
      {"2147483648", FALSE, kUntouched},
      {"-2147483649", FALSE, kUntouched},
      {std::string(64, '9'), FALSE, kUntouched},
      {std::string(100, '1'), FALSE, kUntouched},
      {"", FALSE, kUntouched},
      {" ", FALSE, kUntouched},
      {" 0", FALSE, kUntouched},
      {"0 ", FALSE, kUntouched},
      {"+", FALSE, kUntouched},
      {"-", FALSE, kUntouched},
      {"--1", FALSE, kUntouched},
      {"0x1", FALSE, kUntouched},
      {"1a", FALSE, kUntouched},
      {"abc", FALSE, kUntouched},
      {"\xff\xfe", FALSE, kUntouched},
  };
  // One capture spans the whole loop: unlike a NULL token, a malformed string must be refused
  // without any message.
  lumotest::LogCapture log;
  for (const Case &c : cases) {
    SCOPED_TRACE("token \"" + c.token + "\"");
    gint32 out = kUntouched;
    guint32 reserved = 0xFFFFFFFF;
    EXPECT_EQ(lumo_exists_video_source(c.token.c_str(), &out, &reserved), c.exists);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(reserved, 0u);
  }
  EXPECT_TRUE(log.none());
  // All the tokens together cost one read of the count, because the first successful read is kept.
  EXPECT_EQ(gets_of(calls("Get"), vorn::kImageControlCountProperty), 1u);
}

TEST_F(Probes, ZeroSourcesMeansNoneExists) {
  // Must come before the first probe, since a count that has been read is not read again.
  sim()->command("set com.vorn.ImageControl /com/vorn/ImageControl NbrChannels uint32 0");
  struct Case {
    const char *token;
    gint32 out;
  } cases[] = {{"0", 1}, {"1", 2}, {"-1", 0}};
  for (const Case &c : cases) {
    gint32 out = -99;
    guint32 reserved = 1;
    EXPECT_FALSE(lumo_exists_video_source(c.token, &out, &reserved)) << c.token;
    EXPECT_EQ(out, c.out) << c.token;
  }
  // A count of 0 is an answer like any other. If it were taken for "not read yet", each of the
  // three probes would cause another Get.
  EXPECT_EQ(gets_of(calls("Get"), vorn::kImageControlCountProperty), 1u);
}

// A count read that fails, or whose reply is not an unsigned 32-bit count,
// leaves the count unset without a message; the next call reads again.
class CountReadRetried : public lumotest::BusTest,
                         public ::testing::WithParamInterface<const char *> {
 protected:
  CountReadRetried() : BusTest(Mode::ImageControl) { opts_.image_profile = profile_.path(); }
  lumotest::TempFile profile_{kImageProfile};
};

TEST_P(CountReadRetried, ByTheNextCall) {
  // The injected fault covers a single Get, so it hits the first read and leaves the second one to
  // succeed.
  sim()->command(GetParam());
  gint32 out = 0;
  guint32 reserved = 1;
  {
    // The capture is limited to the failing call, the one that must stay silent.
    lumotest::LogCapture log;
    EXPECT_FALSE(lumo_exists_video_source("0", &out, &reserved));
    EXPECT_TRUE(log.none());
  }
  // The number comes from the token alone, so it is stored even though the count could not be
  // read.
  EXPECT_EQ(out, 1);
  EXPECT_EQ(gets_of(calls("Get"), vorn::kImageControlCountProperty), 1u);

  EXPECT_TRUE(lumo_exists_video_source("0", &out, &reserved));
  EXPECT_EQ(gets_of(calls("Get"), vorn::kImageControlCountProperty), 2u);
  // The second read succeeded and was kept, so this third probe leaves the total at 2.
  EXPECT_TRUE(lumo_exists_video_source("0", &out, &reserved));
  EXPECT_EQ(gets_of(calls("Get"), vorn::kImageControlCountProperty), 2u);
}

INSTANTIATE_TEST_SUITE_P(Replies, CountReadRetried,
                         ::testing::Values("fail Get 1", "wrongtype Get 1", "badsig Get 1"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           // Keeps the first word, for example "fail" from "fail Get 1", because
                           // test names may not contain spaces.
                           return name.substr(0, name.find(' '));
                         });

// The capability flags, unlike the count, keep their first answer.
TEST_F(Probes, CapabilityFlagsKeepTheirFirstAnswer) {
  // Only one read fails. The property is in the profile, so a second read would give TRUE; the
  // second FALSE and the single Get show that the failed answer was kept.
  sim()->command("fail Get 1 com.vorn.Configuration.Legacy -");
  EXPECT_FALSE(lumo_image_stabilization_supported());
  EXPECT_FALSE(lumo_image_stabilization_supported());
  EXPECT_EQ(gets_of(calls("Get"), "Stabilizer"), 1u);
}

// Concurrent first calls make one read per answer, and none waits for good.
TEST_F(Probes, ConcurrentFirstCallsReadOnce) {
  // Slow replies keep the first read of each answer in flight while other threads ask for the same
  // one.
  sim()->command("delay Get 300");
  constexpr int kThreads = 8;
  // Atomic because all the threads add to them.
  std::atomic<int> exists{0}, stabilized{0}, presets{0};
  lumotest::run_together(kThreads, [&](int index) {
    gint32 out = 0;
    guint32 reserved = 1;
    // Start at different probes, so that every first read has company.
    for (int i = 0; i < 3; i++) {
      // Each thread runs all three probes, starting at index modulo 3; index 4, for example, runs
      // cases 1, 2 and 0.
      switch ((index + i) % 3) {
        case 0:
          // TRUE is 1, so the sum is the number of threads that got a positive answer.
          exists += lumo_exists_video_source("0", &out, &reserved);
          break;
        case 1:
          stabilized += lumo_image_stabilization_supported();
          break;
        case 2:
          presets += lumo_image_presets_supported();
          break;
      }
    }
  });
  // Every thread must see the real answer, including those that arrived while the read was still
  // running; a provisional FALSE would make the sum fall short.
  EXPECT_EQ(exists, kThreads);
  EXPECT_EQ(stabilized, kThreads);
  EXPECT_EQ(presets, 0);
  std::vector<Call> gets = calls("Get");
  EXPECT_EQ(gets.size(), 3u);
  for (const char *property : {vorn::kImageControlCountProperty, "Stabilizer", "SceneProfile"})
    EXPECT_EQ(gets_of(gets, property), 1u) << property;
}

// ------------------------------------------------------------ no daemon

class ProbesWithoutDaemon : public lumotest::BusTest {
 protected:
  ProbesWithoutDaemon() : BusTest(Mode::NoDaemon) {}
};

TEST_F(ProbesWithoutDaemon, EverythingAbsentWithoutAnyGet) {
  // The second round checks that the answers stay the same once the first calls have been made.
  for (int round = 0; round < 2; round++) {
    gint32 out = 0;
    guint32 reserved = 1;
    EXPECT_FALSE(lumo_exists_video_source("0", &out, &reserved));
    // Converting the token needs no daemon, so "0" still gives source 1.
    EXPECT_EQ(out, 1);
    EXPECT_EQ(reserved, 0u);
    EXPECT_FALSE(lumo_image_stabilization_supported());
    EXPECT_FALSE(lumo_image_presets_supported());
  }
  EXPECT_TRUE(calls("Get").empty());
}

}  // namespace
