// Every failed call is logged at debug level under the domain
// "lumo-imaging" as "<bus name> <object path> <interface>.<member>(<names>)
// [attempt N of 10 ]failed: <error>", with the category (and property) that
// the call names, the attempt under the retry policy, and the error as GIO
// gives it: the integrator's only view of why the daemon refused.  Nothing
// the caller wrote appears beyond what the daemon's own message says.  The
// answers that lack something without a failed call say why in a line of
// their own: no daemon on the bus (once per second of requests), a value or
// range of the wrong type.  Silent unless G_MESSAGES_DEBUG asks for it.

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace {

using lumotest::Mode;

constexpr char kDomain[] = "lumo-imaging";
constexpr char kImageBus[] = "com.vorn.ImageControl";
constexpr char kSource1[] = "/com/vorn/ImageControl/0/0";
constexpr char kLegacy[] = "com.vorn.Configuration.Legacy";
constexpr char kStream[] = "com.vorn.ImageControlStream";

std::vector<std::string> debug_lines(const lumotest::LogCapture &log) {
  std::vector<std::string> out;
  for (const lumotest::LogMessage &m : log.messages())
    if (m.domain == kDomain) {
      EXPECT_EQ(m.level, G_LOG_LEVEL_DEBUG) << m.text;
      out.push_back(m.text);
    }
  return out;
}

gboolean write_brightness(gint32 value) {
  LumoSaveProperties set{};
  if (!lumo_save_properties_add(&set, LUMO_KEY_BRIGHTNESS, g_variant_new_int32(value)))
    return FALSE;
  return lumo_save_properties(&set, 1);
}

gboolean fill() {
  LumoProperties props{};
  props.source = 1;
  const gboolean ok = lumo_get_properties(&props);
  lumo_free_properties(&props);
  return ok;
}

gboolean exists() {
  gint32 source = 0;
  guint32 reserved = 0;
  return lumo_exists_video_source("0", &source, &reserved);
}

// GetImagingSettings of source 1: lumo_get_settings' answer.
gboolean read_settings() {
  struct soap *s = tresk_soap_new();
  LumoProperties props{};
  props.s = s;
  props.source = 1;
  struct tt__ImagingSettings20 settings{};
  gboolean ok = lumo_get_properties(&props) && lumo_get_settings(&props, &settings);
  lumo_free_properties(&props);
  tresk_soap_free(s);
  return ok;
}

// GetOptions of Brightness and of the IR cut filter: TRUE when both come out
// empty (no float range, no allowed mode).
gboolean options_empty() {
  struct soap *s = tresk_soap_new();
  LumoProperties props{};
  props.s = s;
  props.source = 1;
  gboolean empty = FALSE;
  GVariant *brightness = NULL, *ir_cut = NULL;
  if (lumo_get_ranges(&props) && lumo_get_range(&props, LUMO_KEY_BRIGHTNESS, &brightness) &&
      lumo_get_range(&props, LUMO_KEY_IR_CUT_FILTER, &ir_cut)) {
    const bool no_float_range = lumo_get_float_range(&props, brightness) == NULL;
    LumoEnumRange modes{};
    lumo_get_enum_range(&props, LUMO_KEY_IR_CUT_FILTER, ir_cut, &modes);
    empty = no_float_range && modes.count == 0;
  }
  if (brightness != NULL)
    g_variant_unref(brightness);
  if (ir_cut != NULL)
    g_variant_unref(ir_cut);
  lumo_free_properties(&props);
  tresk_soap_free(s);
  return empty;
}

struct LogCase {
  const char *name;
  std::vector<std::string> faults;  // control commands for the simulator
  std::function<gboolean()> request;
  gboolean answer;
  std::vector<std::string> lines;  // exactly these, in order
  Mode mode = Mode::ImageControl;
};

const std::string kCall = std::string(kImageBus) + " " + kSource1 + " ";
const std::string kSetProperties = kCall + "com.vorn.ImageControl.Properties.SetProperties(" + kLegacy + ") failed: ";
const std::string kGetAll = kCall + "org.freedesktop.DBus.Properties.GetAll(" + kLegacy + ") failed: ";
std::string get_all_attempt(const char *category, int n) {
  return kCall + "org.freedesktop.DBus.Properties.GetAll(" + category + ") attempt " + std::to_string(n) +
         " of 10 failed: GDBus.Error:com.vorn.Error.Injected: injected failure of GetAll on " + kSource1;
}
const std::string kNoDaemon =
    "no control daemon: neither com.vorn.ImageControl nor com.vorn.VideoControl is on the system bus (asked again "
    "after 1 s)";

const LogCase kLogCases[] = {
    // A legacy write is tried once: no attempt number.
    {"InjectedWriteFailure", {"fail SetProperties 1"}, [] { return write_brightness(77); }, FALSE,
     {kSetProperties + "GDBus.Error:com.vorn.Error.Injected: injected failure of SetProperties on " + kSource1}},
    {"RefusedWriteNamesTheDaemonsReason", {}, [] { return write_brightness(150); }, FALSE,
     {kSetProperties +
      "GDBus.Error:com.vorn.Error.InvalidArgument: nothing was stored: Brightness: 150 is outside the allowed "
      "range [0, 100]"}},
    {"EachFailedAttemptOfARetriedRead", {"fail GetAll 2 com.vorn.Configuration.Legacy -"}, fill, TRUE,
     {get_all_attempt(kLegacy, 1), get_all_attempt(kLegacy, 2)}},
    {"TheCategoryOfTheFailedRead", {"fail GetAll 1 com.vorn.ImageControlStream -"}, fill, TRUE,
     {get_all_attempt(kStream, 1)}},
    {"UnknownProperty", {}, [] {
       GVariant *reply = dbus_get_property(kImageBus, kSource1, kLegacy, "NoSuchThing");
       if (reply != NULL)
         g_variant_unref(reply);
       return reply != NULL ? TRUE : FALSE;
     },
     FALSE,
     {kCall + "org.freedesktop.DBus.Properties.Get(" + kLegacy +
      ", NoSuchThing) failed: GDBus.Error:org.freedesktop.DBus.Error.UnknownProperty: "
      "interface 'com.vorn.Configuration.Legacy' of /com/vorn/ImageControl/0/0 has no property 'NoSuchThing'"}},
    {"SuccessLogsNothing", {}, fill, TRUE, {}},
    // "No daemon" apart from "no such source": one line per second of
    // requests, however many come in it.
    {"NoDaemonOncePerSecond", {}, [] {
       gboolean any = exists() || fill() || exists();
       std::this_thread::sleep_for(std::chrono::milliseconds(1100));
       return any || fill() || exists();
     },
     FALSE, {kNoDaemon, kNoDaemon}, Mode::NoDaemon},
    // Replies of the right signature whose values have the wrong type.
    {"SourceCountOfTheWrongType", {"wrongtype Get 1"}, exists, FALSE,
     {"com.vorn.ImageControl /com/vorn/ImageControl com.vorn.ImageControl.NbrChannels has the type s, expected u: "
      "the number of video sources is not known"}},
    {"SettingsOfTheWrongTypeLeftOut",
     {std::string("set ") + kLegacy + " " + kSource1 + " Brightness 'bright'",
      std::string("set ") + kLegacy + " " + kSource1 + " WDR 1"},
     read_settings, TRUE,
     {"video source 1: values of the wrong type left out of the settings: Brightness (s where i is read), "
      "WDR (i where s is read)"}},
    {"RangesOfTheWrongTypeLeftOut", {"wrongtype GetRanges 1"}, options_empty, TRUE,
     {"a range of the type as is no numeric range (ai): no FloatRange",
      "the range of DayNightEnabled has the type ai, expected as: no allowed modes listed"}},
};

void PrintTo(const LogCase &c, std::ostream *os) {
  *os << c.name;
}

class FailedCallLog : public lumotest::BusTest, public ::testing::WithParamInterface<LogCase> {
 protected:
  FailedCallLog() : BusTest(GetParam().mode) {}
};

TEST_P(FailedCallLog, OneLinePerFailedCall) {
  const LogCase &c = GetParam();
  if (c.mode != Mode::NoDaemon) {
    ASSERT_TRUE(fill());  // discovery and the map, before the capture
  }
  for (const std::string &fault : c.faults)
    ASSERT_EQ(sim()->command(fault), "OK");
  lumotest::LogCapture log;
  EXPECT_EQ(c.request(), c.answer);
  EXPECT_EQ(debug_lines(log), c.lines);
  EXPECT_TRUE(log.none());  // nothing at a level that is shown by default
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedCallLog, ::testing::ValuesIn(kLogCases),
                         [](const ::testing::TestParamInfo<LogCase> &info) { return std::string(info.param.name); });

class FailedWrite : public lumotest::BusTest {};

// Nothing written reaches the log beyond the daemon's words.
TEST_F(FailedWrite, TheWrittenValueIsNotLogged) {
  ASSERT_TRUE(fill());
  ASSERT_EQ(sim()->command("fail SetProperties 1"), "OK");
  lumotest::LogCapture log;
  EXPECT_FALSE(write_brightness(4242));
  std::vector<std::string> lines = debug_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("4242"), std::string::npos) << lines[0];
}

class NoBus : public lumotest::BusTest {
 protected:
  NoBus() : BusTest(Mode::NoBus) {}
};

TEST_F(NoBus, AConnectionThatCannotBeMadeIsLoggedForTheCall) {
  lumotest::LogCapture log;
  EXPECT_EQ(dbus_get_properties(kImageBus, kSource1, kLegacy), nullptr);
  std::vector<std::string> lines = debug_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(kGetAll, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), kGetAll.size()) << "no reason given";
}

// What fn writes to standard output and standard error, where GLib's
// default handler prints (debug messages go to stdout).
std::string printed_by(const std::function<void()> &fn) {
  fflush(stdout);
  const int saved = dup(1);
  std::string err = lumotest::capture_stderr([&] {
    g_autofree char *path = nullptr;
    const int file = g_file_open_tmp("lumo-stdout-XXXXXX", &path, nullptr);
    dup2(file, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    g_autofree char *text = nullptr;
    g_file_get_contents(path, &text, nullptr, nullptr);
    g_unlink(path);
    close(file);
    fputs(text != nullptr ? text : "", stderr);  // joins what went to stderr
  });
  close(saved);
  return err;
}

// GLib's default handler shows debug messages only for the domains named in
// G_MESSAGES_DEBUG.
TEST_F(NoBus, SilentUnlessGMessagesDebugNamesTheDomain) {
  auto failing_read = [] { EXPECT_EQ(dbus_get_properties(kImageBus, kSource1, kLegacy), nullptr); };
  g_unsetenv("G_MESSAGES_DEBUG");
  EXPECT_EQ(printed_by(failing_read), "");
  g_setenv("G_MESSAGES_DEBUG", kDomain, TRUE);
  const std::string shown = printed_by(failing_read);
  g_unsetenv("G_MESSAGES_DEBUG");
  EXPECT_NE(shown.find(kGetAll), std::string::npos) << shown;
}

}  // namespace
