// Every failed call is logged at debug level under the domain
// "lumo-imaging" as "<bus name> <object path> <interface>.<member> failed:
// <error>", with the error as GIO gives it: the integrator's only view of why
// the daemon refused.  Nothing the caller wrote appears beyond what the
// daemon's own message says.  Silent unless G_MESSAGES_DEBUG asks for it.

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"

namespace {

using lumotest::Mode;

constexpr char kDomain[] = "lumo-imaging";
constexpr char kImageBus[] = "com.vorn.ImageControl";
constexpr char kSource1[] = "/com/vorn/ImageControl/0/0";
constexpr char kLegacy[] = "com.vorn.Configuration.Legacy";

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

struct LogCase {
  const char *name;
  const char *fault;  // control command for the simulator, "" for none
  std::function<gboolean()> request;
  gboolean answer;
  std::vector<std::string> lines;  // exactly these, in order
};

const std::string kSetProperties =
    std::string(kImageBus) + " " + kSource1 + " com.vorn.ImageControl.Properties.SetProperties failed: ";
const std::string kGetAll = std::string(kImageBus) + " " + kSource1 + " org.freedesktop.DBus.Properties.GetAll failed: ";
const std::string kInjectedGetAll = kGetAll + "GDBus.Error:com.vorn.Error.Injected: injected failure of GetAll on " + kSource1;

const LogCase kLogCases[] = {
    {"InjectedWriteFailure", "fail SetProperties 1", [] { return write_brightness(77); }, FALSE,
     {kSetProperties + "GDBus.Error:com.vorn.Error.Injected: injected failure of SetProperties on " + kSource1}},
    {"RefusedWriteNamesTheDaemonsReason", "", [] { return write_brightness(150); }, FALSE,
     {kSetProperties +
      "GDBus.Error:com.vorn.Error.InvalidArgument: nothing was stored: Brightness: 150 is outside the allowed "
      "range [0, 100]"}},
    {"EachFailedAttemptOfARetriedRead", "fail GetAll 2 com.vorn.Configuration.Legacy -", fill, TRUE,
     {kInjectedGetAll, kInjectedGetAll}},
    {"UnknownProperty", "", [] {
       GVariant *reply = dbus_get_property(kImageBus, kSource1, kLegacy, "NoSuchThing");
       if (reply != NULL)
         g_variant_unref(reply);
       return reply != NULL ? TRUE : FALSE;
     },
     FALSE,
     {std::string(kImageBus) + " " + kSource1 +
      " org.freedesktop.DBus.Properties.Get failed: GDBus.Error:org.freedesktop.DBus.Error.UnknownProperty: "
      "interface 'com.vorn.Configuration.Legacy' of /com/vorn/ImageControl/0/0 has no property 'NoSuchThing'"}},
    {"SuccessLogsNothing", "", fill, TRUE, {}},
};

void PrintTo(const LogCase &c, std::ostream *os) {
  *os << c.name;
}

class FailedCallLog : public lumotest::BusTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(FailedCallLog, OneLinePerFailedCall) {
  const LogCase &c = GetParam();
  ASSERT_TRUE(fill());  // discovery and the map, before the capture
  if (*c.fault != '\0') {
    ASSERT_EQ(sim()->command(c.fault), "OK");
  }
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
