// The guide's example program (docs/integrating-example.c) against the
// simulator: what it prints is what the guide promises, and its
// SetImagingSettings reaches the daemon as one SetProperties.
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

struct ExampleRun {
  int status = -1;
  std::string out;
};

// The example runs as a child; it inherits DBUS_SYSTEM_BUS_ADDRESS from the
// fixture.
ExampleRun run_example(const std::string &token) {
  std::vector<std::string> args = {LUMO_EXAMPLE_PATH, token};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  g_autoptr(GError) error = nullptr;
  ExampleRun r;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &r.status,
                    &error)) {
    ADD_FAILURE() << "cannot run " << LUMO_EXAMPLE_PATH << ": " << error->message;
    return r;
  }
  r.out = out ? out : "";
  EXPECT_STREQ(err ? err : "", "") << "the example wrote to stderr";
  return r;
}

struct Case {
  const char *name;
  lumotest::Mode mode;
  const char *out;
  const char *set_interface;  // of the one SetProperties call
};

const Case kCases[] = {
    {"ImageControl", lumotest::Mode::ImageControl,
     "settings: Brightness=50 IrCutFilter=2 Exposure.Mode=0\n"
     "options: Brightness 0..100\n"
     "options: IrCutFilterModes yes=0 no=1 auto=2\n"
     "set: ok\n"
     "settings: Brightness=60 IrCutFilter=1 Exposure.Mode=0\n",
     "com.vorn.ImageControl.Properties"},
    {"VideoControl", lumotest::Mode::VideoControl,
     "settings: Brightness=60 IrCutFilter=1 Exposure.Mode=1\n"
     "options: Brightness 0..100\n"
     "options: IrCutFilterModes yes=0 no=1 auto=2\n"
     "set: ok\n"
     "settings: Brightness=60 IrCutFilter=1 Exposure.Mode=1\n",
     "com.vorn.VideoControl.Properties"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Example : public lumotest::BusTest, public ::testing::WithParamInterface<Case> {
 protected:
  Example() : BusTest(GetParam().mode) {}
};

TEST_P(Example, AnswersTheThreeRequests) {
  const ExampleRun r = run_example("0");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
  EXPECT_EQ(r.out, GetParam().out);

  ASSERT_TRUE(monitor()->sync());
  const std::vector<lumotest::Call> sets = monitor()->calls("", "SetProperties");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].interface, GetParam().set_interface);
  EXPECT_EQ(sets[0].args(),
            "('com.vorn.Configuration.Legacy', [('Brightness', <60>), ('DayNightEnabled', <'no'>)])");
}

// A token of no source is answered without reading any property.
TEST_P(Example, UnknownTokenIsNoSource) {
  const ExampleRun r = run_example("5");
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.out;
  EXPECT_EQ(r.out, "error: NoSource\n");
  ASSERT_TRUE(monitor()->sync());
  EXPECT_TRUE(monitor()->calls("", "GetAll").empty());
}

// The guide's debug handler: with G_MESSAGES_DEBUG asking for the library's
// lines, a host that installs it answers on stdout with its answer alone and
// finds the line on stderr; without it GLib prints the line into the answer.
class DebugLines : public lumotest::BusTest {
 protected:
  DebugLines() : BusTest(lumotest::Mode::NoDaemon) {}
};

TEST_F(DebugLines, TheHandlerKeepsThemOffStandardOutput) {
  const std::string answer = "Content-Type: text/plain\n\nNoSource\n";
  const std::string line =
      "no control daemon: neither com.vorn.ImageControl nor com.vorn.VideoControl is on the system bus (asked "
      "again after 1 s)";
  const lumotest::EnvChanges env = {{"G_MESSAGES_DEBUG", "lumo-imaging"}};
  lumotest::ProgramResult r = lumotest::run_program({LUMO_DEBUG_LINES_PATH, "stderr"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, answer);
  EXPECT_EQ(r.err, "lumo-imaging: " + line + "\n");

  r = lumotest::run_program({LUMO_DEBUG_LINES_PATH, "default"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(line), std::string::npos) << "GLib's default handler no longer prints debug lines to stdout:\n"
                                                 << r.out;
}

INSTANTIATE_TEST_SUITE_P(Daemons, Example, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
