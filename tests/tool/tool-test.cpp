// lumo-imaging end to end: the tool runs as a child process against the
// simulator on the fixture's private bus (DBUS_SYSTEM_BUS_ADDRESS, which the
// fixture exports and the child inherits, or --bus-address).  Traffic is
// checked with the fixture's bus monitor, which sees every connection's
// calls, the tool's included.
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "daemons.h"
#include "fixture.h"

namespace {

using Result = lumotest::ProgramResult;

Result run_tool(const std::vector<std::string> &args, const lumotest::EnvChanges &env = {}) {
  std::vector<std::string> argv = {LUMO_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return lumotest::run_program(argv, env);
}

std::string describe(const std::vector<std::string> &args, const Result &r) {
  std::string cmd = "lumo-imaging";
  for (const std::string &a : args) cmd += " " + a;
  return cmd + "\n--- exit " + std::to_string(r.code) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

// A person never sees a raw GLib message, and the tool reports no library
// message of its own (which would mean it made a call the library refused).
::testing::AssertionResult clean_stderr(const Result &r) {
  for (const char *bad : {"CRITICAL", "WARNING **", "assertion", "internal fault", "library reported"})
    if (r.err.find(bad) != std::string::npos) return ::testing::AssertionFailure() << "stderr has '" << bad << "'";
  return ::testing::AssertionSuccess();
}

// The tool with pipes, for `check --pause-before-reads` and for signals: the
// test acts at each "PAUSE <step>" line.
class Interactive {
 public:
  explicit Interactive(const std::vector<std::string> &args) : session_(argv(args)) {}
  // The step of the next PAUSE line, or "" when stdout ends first.
  std::string next_pause() {
    std::string line;
    while (session_.read_line(&line))
      if (line.compare(0, 6, "PAUSE ") == 0) return line.substr(6);
    return "";
  }
  void resume() { EXPECT_TRUE(session_.write("\n")); }
  void signal(int signum) { session_.signal(signum); }
  Result finish() { return session_.finish(); }

 private:
  static std::vector<std::string> argv(const std::vector<std::string> &args) {
    std::vector<std::string> v = {LUMO_TOOL_PATH};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }
  lumotest::ProgramSession session_;
};

std::string shared(const std::string &rel) { return std::string(LUMO_SHARED_DIR) + "/" + rel; }

// validate.sh on the given files; its exit code (or -1 when it did not run).
int validate(const std::vector<std::string> &files, std::string *messages) {
  std::vector<std::string> argv = {"/bin/sh", shared("onvif/validate.sh")};
  argv.insert(argv.end(), files.begin(), files.end());
  Result r = lumotest::run_program(argv);
  *messages = r.out + r.err;
  return r.code;
}

#define SKIP_WITHOUT_VALIDATOR()                                                            \
  do {                                                                                      \
    if (!g_file_test(shared("onvif/validate.sh").c_str(), G_FILE_TEST_EXISTS))              \
      GTEST_SKIP() << "no ONVIF validator in " << LUMO_SHARED_DIR << "/onvif";            \
  } while (0)

// One command line with what it must print and exit with.
struct Case {
  std::vector<std::string> args;
  int code;
  std::vector<std::string> out;      // fragments of stdout
  std::vector<std::string> err;      // fragments of stderr
  std::vector<std::string> not_out;  // must not be in stdout
};

class ToolTest : public lumotest::BusTest {
 protected:
  explicit ToolTest(lumotest::Mode mode = lumotest::Mode::ImageControl) : BusTest(mode) {}

  void SetUp() override {
    BusTest::SetUp();
    if (monitor() != nullptr) {
      monitor()->sync();
      monitor()->clear();  // the fixture's own start-up traffic
    }
  }

  void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      Result r = run_tool(c.args);
      SCOPED_TRACE(describe(c.args, r));
      EXPECT_EQ(r.code, c.code);
      for (const std::string &f : c.out) EXPECT_NE(r.out.find(f), std::string::npos) << "stdout lacks: " << f;
      for (const std::string &f : c.err) EXPECT_NE(r.err.find(f), std::string::npos) << "stderr lacks: " << f;
      for (const std::string &f : c.not_out) EXPECT_EQ(r.out.find(f), std::string::npos) << "stdout has: " << f;
      EXPECT_TRUE(clean_stderr(r));
    }
  }

  // SetProperties calls of anyone (the tool) since the last forget_traffic().
  std::vector<lumotest::Call> set_calls() {
    EXPECT_TRUE(monitor()->sync());
    return monitor()->calls("", "SetProperties");
  }
  void forget_traffic() {
    monitor()->sync();
    monitor()->clear();
  }

  std::string settings_text(const std::string &token = "0") {
    Result r = run_tool({"settings", token});
    EXPECT_EQ(r.code, 0) << describe({"settings", token}, r);
    return r.out;
  }

  // The tool's XML for each command line, validated as files.
  void expect_valid_xml(const std::vector<std::vector<std::string>> &commands) {
    lumotest::TempDir dir;
    std::vector<std::string> files;
    for (const auto &args : commands) {
      Result r = run_tool(args);
      ASSERT_EQ(r.code, 0) << describe(args, r);
      EXPECT_TRUE(clean_stderr(r)) << describe(args, r);
      EXPECT_FALSE(g_regex_match_simple("[0-9.][eE][-+]?[0-9]", r.out.c_str(), static_cast<GRegexCompileFlags>(0), static_cast<GRegexMatchFlags>(0)))
          << "a number with an exponent:\n" << r.out;
      files.push_back(dir.write("out" + std::to_string(files.size()) + ".xml", r.out));
    }
    std::string messages;
    EXPECT_EQ(validate(files, &messages), 0) << messages;
  }
};

class ToolVideoTest : public ToolTest {
 protected:
  ToolVideoTest() : ToolTest(lumotest::Mode::VideoControl) {}
};

// ------------------------------------------------------------ reading

TEST_F(ToolTest, ImageControlCommands) {
  run_cases({
      {{"probe", "0"},
       0,
       {"control daemon: image-control (com.vorn.ImageControl)", "video sources: 2", "token 0: video source 1",
        "image stabilisation: supported", "image presets: supported"},
       {},
       {}},
      {{"probe", "1"}, 0, {"token 1: video source 2"}, {}, {}},
      {{"probe", "2"},
       1,
       {"token 2: no such video source"},
       {"token 2 names no video source: the camera has 2 video sources (tokens 0 to 1)"},
       {}},
      {{"settings", "0"},
       0,
       {"Brightness: 50\n", "Exposure.Mode: AUTO\n", "Exposure.Priority: LowNoise\n",
        "Exposure.Window: bottom -50, top 50, right 50, left -50\n", "Exposure.ExposureTime: 8000\n",
        "IrCutFilter: AUTO\n", "WideDynamicRange.Mode: ON\n", "Extension.ToneCompensation.Mode: ON\n",
        "Extension.ToneCompensation.Level: 0.4\n", "Extension.Defogging.Level: 0.3\n"},
       {},
       {"NoiseReduction", "Focus"}},
      {{"options", "0"},
       0,
       {"Brightness: 0 .. 100\n", "Exposure.Mode: AUTO, MANUAL\n", "Exposure.Priority: LowNoise, FrameRate\n",
        "Exposure.ExposureTime: 30 .. 1000000\n", "IrCutFilterModes: ON, OFF, AUTO\n",
        "Extension.ToneCompensationOptions.Mode: OFF, ON\n", "Extension.DefoggingOptions.Mode: OFF, ON, AUTO\n",
        "Extension.DefoggingOptions.Level: true\n"},
       {},
       {"NoiseReduction", "Focus"}},
      // The scene profile's words as imaging presets, the current one marked.
      {{"presets", "0"},
       0,
       {"* forensic (Custom)\n", "  vivid (Custom)\n", "  indoor (Indoor)\n", "  outdoor (Custom)\n"},
       {},
       {}},
      {{"preset", "0", "sunny"}, 1, {}, {"refused: no imaging preset 'sunny'; presets: forensic, vivid, indoor, outdoor"}, {}},
      {{"preset", "0"}, 2, {}, {"preset needs a token and a preset"}, {}},
      {{"--json", "preset", "0", "vivid"}, 2, {}, {"preset does not take --json"}, {}},
      // The focus service's answers that the tool plays.
      {{"--focus=auto", "settings", "0"}, 0, {"Focus.AutoFocusMode: AUTO\n"}, {}, {}},
      {{"--focus", "motorized-manual", "settings", "0"}, 0, {"Focus.AutoFocusMode: MANUAL\n"}, {}, {}},
      {{"--focus=motorized-auto", "options", "1"}, 0, {"Focus.AutoFocusModes: AUTO, MANUAL\n"}, {}, {}},
      {{"--help"}, 0, {"Usage: lumo-imaging", "--bus-address=ADDRESS", "LUMO_IMAGING_FOCUS"}, {}, {}},
      // A person's mistakes, each named.
      {{"settings", "5"}, 1, {}, {"token 5 names no video source: the camera has 2 video sources (tokens 0 to 1)"}, {}},
      {{"settings", "-1"}, 1, {}, {"token -1 names no video source"}, {}},
      {{"options", "abc"}, 2, {}, {"'abc' is not a video source token"}, {}},
      {{"settings", " 0"}, 2, {}, {"is not a video source token"}, {}},
      {{"settings"}, 2, {}, {"settings needs a video source token"}, {}},
      {{"settings", "0", "1"}, 2, {}, {"too many arguments for settings"}, {}},
      {{"frobnicate"}, 2, {}, {"unknown command 'frobnicate'"}, {}},
      {{"--colour", "probe"}, 2, {}, {"unknown option --colour"}, {}},
      {{}, 2, {}, {"no command given"}, {}},
      {{"--xml", "--json", "settings", "0"}, 2, {}, {"--xml and --json exclude each other"}, {}},
      {{"--xml", "probe"}, 2, {}, {"probe does not take --xml"}, {}},
      {{"--raw", "settings", "0"}, 2, {}, {"settings does not take --raw"}, {}},
      {{"--write", "probe"}, 2, {}, {"probe does not take --write"}, {}},
      {{"--focus=sharp", "settings", "0"}, 2, {}, {"unknown focus mode 'sharp'"}, {}},
      {{"--bus-address"}, 2, {}, {"--bus-address needs a value"}, {}},
  });
  // The focus mode from the environment; a bad one is a usage error too.
  Result r = run_tool({"settings", "0"}, {{"LUMO_IMAGING_FOCUS", "manual"}});
  EXPECT_NE(r.out.find("Focus.AutoFocusMode: MANUAL\n"), std::string::npos) << r.out;
  r = run_tool({"settings", "0"}, {{"LUMO_IMAGING_FOCUS", "blurry"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unknown focus mode 'blurry'"), std::string::npos) << r.err;
}

TEST_F(ToolVideoTest, VideoControlCommands) {
  run_cases({
      {{"probe", "0"}, 0, {"control daemon: video-control (com.vorn.VideoControl)", "video sources: 1"}, {}, {}},
      {{"probe", "1"}, 1, {}, {"the camera has 1 video source (tokens 0 to 0)"}, {}},
      // Key 13 is "ExposureValue" here, and noise reduction exists only here.
      {{"settings", "0"},
       0,
       {"Brightness: 60\n", "Exposure.Mode: MANUAL\n", "Exposure.ExposureTime: 10000\n", "IrCutFilter: OFF\n",
        "Extension.Defogging.Mode: AUTO\n", "Extension.NoiseReduction.Level: 0.5\n"},
       {},
       {"ToneCompensation", "Exposure.Priority", "Exposure.Window"}},
      {{"options", "0"},
       0,
       {"Exposure.ExposureTime: 100 .. 500000\n", "Extension.ImageStabilization.Level: 0 .. 50\n",
        "Extension.NoiseReductionOptions.Level: true\n"},
       {},
       {"ToneCompensation", "Exposure.Priority"}},
  });
}

// The bus named on the command line wins over the environment.
TEST_F(ToolTest, BusAddressOption) {
  lumotest::EnvChanges nowhere = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumo-bus"}};
  Result r = run_tool({"probe"}, nowhere);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot connect to the bus at unix:path=/nonexistent/lumo-bus"), std::string::npos) << r.err;
  r = run_tool({"--bus-address=" + bus()->address(), "probe"}, nowhere);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("control daemon: image-control"), std::string::npos) << r.out;
}

class ToolNoDaemonTest : public ToolTest {
 protected:
  ToolNoDaemonTest() : ToolTest(lumotest::Mode::NoDaemon) {}
};

TEST_F(ToolNoDaemonTest, SaysThereIsNoDaemon) {
  for (const auto &args : std::vector<std::vector<std::string>>{{"probe"}, {"settings", "0"}, {"set", "0", "Brightness=1"}}) {
    Result r = run_tool(args);
    SCOPED_TRACE(describe(args, r));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no imaging control daemon on the bus at " + bus()->address()), std::string::npos);
    EXPECT_NE(r.err.find("neither com.vorn.ImageControl nor com.vorn.VideoControl"), std::string::npos);
    EXPECT_TRUE(clean_stderr(r));
  }
}

// JSON for scripts: parsed back, not matched as text.
TEST_F(ToolTest, JsonOutput) {
  Result r = run_tool({"--json", "--focus=auto", "settings", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  g_autoptr(JsonParser) parser = json_parser_new();
  ASSERT_TRUE(json_parser_load_from_data(parser, r.out.c_str(), -1, nullptr)) << r.out;
  JsonObject *s = json_node_get_object(json_parser_get_root(parser));
  EXPECT_EQ(json_object_get_int_member(s, "Brightness"), 50);
  JsonObject *exposure = json_object_get_object_member(s, "Exposure");
  EXPECT_STREQ(json_object_get_string_member(exposure, "Mode"), "AUTO");
  EXPECT_EQ(json_object_get_int_member(json_object_get_object_member(exposure, "Window"), "left"), -50);
  EXPECT_STREQ(json_object_get_string_member(json_object_get_object_member(s, "Focus"), "AutoFocusMode"), "AUTO");
  JsonObject *ext3 = json_object_get_object_member(
      json_object_get_object_member(json_object_get_object_member(s, "Extension"), "Extension"), "Extension");
  // 0.4f is written as 0.4, not as the float's 0.4000000059604645.
  EXPECT_EQ(json_object_get_double_member(json_object_get_object_member(ext3, "ToneCompensation"), "Level"), 0.4);

  r = run_tool({"--json", "options", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(json_parser_load_from_data(parser, r.out.c_str(), -1, nullptr)) << r.out;
  JsonObject *o = json_node_get_object(json_parser_get_root(parser));
  EXPECT_EQ(json_object_get_int_member(json_object_get_object_member(o, "Brightness"), "Max"), 100);
  JsonArray *ircut = json_object_get_array_member(o, "IrCutFilterModes");
  ASSERT_EQ(json_array_get_length(ircut), 3u);
  EXPECT_STREQ(json_array_get_string_element(ircut, 2), "AUTO");

  r = run_tool({"--json", "probe", "7"});
  EXPECT_EQ(r.code, 1);
  ASSERT_TRUE(json_parser_load_from_data(parser, r.out.c_str(), -1, nullptr)) << r.out;
  JsonObject *p = json_node_get_object(json_parser_get_root(parser));
  EXPECT_STREQ(json_object_get_string_member(p, "daemon"), "image-control");
  EXPECT_EQ(json_object_get_int_member(p, "video_sources"), 2);
  EXPECT_FALSE(json_object_get_boolean_member(json_object_get_object_member(p, "token"), "exists"));
  EXPECT_TRUE(json_object_get_boolean_member(p, "image_stabilization"));
}

TEST_F(ToolTest, DumpPrintsBothDictionariesAndRanges) {
  Result r = run_tool({"dump", "0"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(clean_stderr(r)) << r.err;
  for (const char *line : {"lumo_print_properties: Brightness -> 50\n", "lumo_print_properties: Exposure -> 'auto'\n",
                           "lumo_print_properties: FrameRate -> 30\n",  // the stream dictionary
                           "lumo_print_ranges: Brightness -> [0, 100]\n", "lumo_print_ranges: WDR -> ['off', 'on']\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << "missing " << line << "in:\n" << r.err;
}

// The library prints nothing (and warns) without a stream dictionary; the
// tool prints the legacy one itself in the same format, and no warning.
TEST_F(ToolVideoTest, DumpWithoutStreamCategory) {
  Result r = run_tool({"dump", "0"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(clean_stderr(r)) << r.err;
  for (const char *line : {"lumo_print_properties: Brightness -> 60\n",
                           "lumo_print_properties: NoiseReductionTuning -> 50\n",
                           "lumo_print_ranges: NoiseReductionTuning -> [0, 100]\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << "missing " << line << "in:\n" << r.err;
}

// ------------------------------------------------------------ XML

// The check itself can fail: the validator's own samples.
TEST(ToolXml, ValidatorSeparatesGoodFromBad) {
  SKIP_WITHOUT_VALIDATOR();
  const struct {
    const char *sample;
    bool valid;
  } samples[] = {{"GetImagingSettingsResponse.xml", true},
                 {"GetOptionsResponse.xml", true},
                 {"bad-enum.xml", false},
                 {"bad-order.xml", false}};
  for (const auto &s : samples) {
    std::string messages;
    int rc = validate({shared(std::string("onvif/samples/") + s.sample)}, &messages);
    EXPECT_EQ(rc == 0, s.valid) << s.sample << ": " << messages;
  }
}

TEST_F(ToolTest, XmlValidates) {
  SKIP_WITHOUT_VALIDATOR();
  expect_valid_xml({{"--xml", "settings", "0"},
                    {"--xml", "options", "0"},
                    {"--xml", "--focus=auto", "settings", "1"},
                    {"--xml", "--focus=auto", "options", "1"}});
  Result r = run_tool({"--xml", "settings", "0"});
  for (const char *f : {"xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"",
                        "xmlns:tt=\"http://www.onvif.org/ver10/schema\"", "<tt:Brightness>50</tt:Brightness>",
                        "<tt:Window bottom=\"-50\" top=\"50\" right=\"50\" left=\"-50\"/>",
                        "<tt:Level>0.4</tt:Level>", "<tt:ExposureTime>8000</tt:ExposureTime>"})
    EXPECT_NE(r.out.find(f), std::string::npos) << "missing " << f << " in\n" << r.out;
  r = run_tool({"--xml", "options", "0"});
  EXPECT_NE(r.out.find("<tt:Max>1000000</tt:Max>"), std::string::npos) << "a plain decimal, no exponent:\n" << r.out;
}

TEST_F(ToolVideoTest, XmlValidates) {
  SKIP_WITHOUT_VALIDATOR();
  expect_valid_xml({{"--xml", "settings", "0"}, {"--xml", "options", "0"}});
  Result r = run_tool({"--xml", "settings", "0"});
  size_t nr = r.out.find("<tt:NoiseReduction>");
  ASSERT_NE(nr, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<tt:Level>0.5</tt:Level>", nr), r.out.find("<tt:Level>", nr)) << r.out;
}

// What the schema requires but the record lacks is left out, and said.
class ToolIncompleteTest : public ToolTest {
 protected:
  ToolIncompleteTest() { opts_.image_profile = LUMO_TOOL_PROFILES "/incomplete-records.json"; }
};

TEST_F(ToolIncompleteTest, LeavesOutWhatTheSchemaCannotHold) {
  SKIP_WITHOUT_VALIDATOR();
  Result r = run_tool({"--xml", "settings", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("note: Exposure.Window left out: the camera reports no top edge"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("note: Extension.Extension.Extension.Defogging left out"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Window"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Defogging"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<tt:Mode>AUTO</tt:Mode>"), std::string::npos) << "the rest stays:\n" << r.out;
  lumotest::TempDir dir;
  std::string messages;
  EXPECT_EQ(validate({dir.write("s.xml", r.out)}, &messages), 0) << messages;
}

// ------------------------------------------------------------ set

TEST_F(ToolTest, SetWritesOneBatchAndReadsBack) {
  std::string other_source = settings_text("0");
  std::vector<std::string> args = {"set", "1", "Brightness=70", "Exposure.Mode=MANUAL", "IrCutFilter=OFF",
                                   "Extension.Defogging.Level=0.5", "Extension.Defogging.Mode=ON",
                                   "Exposure.ExposureTime=1000000"};
  Result r = run_tool(args);
  ASSERT_EQ(r.code, 0) << describe(args, r);
  EXPECT_NE(r.out.find("Exposure.Mode=MANUAL: written as Exposure = 'hold'"), std::string::npos) << r.out;

  std::vector<lumotest::Call> calls = set_calls();
  ASSERT_EQ(calls.size(), 1u) << "one batch, one save";
  EXPECT_EQ(calls[0].path, "/com/vorn/ImageControl/1/0");  // token 1 is source 2
  EXPECT_EQ(calls[0].interface, vorn::kImageControlProperties);
  EXPECT_EQ(calls[0].args(),
            "('com.vorn.Configuration.Legacy', [('Brightness', <70>), ('Exposure', <'hold'>), "
            "('DayNightEnabled', <'no'>), ('DefogEffect', <50>), ('Defog', <'on'>), ('ManualShutter', <1000000>)])");

  std::string now = settings_text("1");
  for (const char *line : {"Brightness: 70\n", "Exposure.Mode: MANUAL\n", "IrCutFilter: OFF\n",
                           "Extension.Defogging.Mode: ON\n", "Extension.Defogging.Level: 0.5\n",
                           "Exposure.ExposureTime: 1000000\n"})
    EXPECT_NE(now.find(line), std::string::npos) << line << "not in\n" << now;
  EXPECT_EQ(settings_text("0"), other_source) << "source 1 is untouched";

  // The tone compensation mode goes to its own property, through the string
  // enum range of LUMO_KEY_TONE_COMPENSATION_MODES, and is read from the
  // level: the tool says so.
  forget_traffic();
  r = run_tool({"set", "0", "Extension.ToneCompensation.Mode=off"});
  ASSERT_EQ(r.code, 0) << r.err;
  calls = set_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args(), "('com.vorn.Configuration.Legacy', [('LocalContrast.ON', <'off'>)])");
  EXPECT_NE(r.err.find("note: the camera reports Extension.ToneCompensation.Mode from its tone compensation level "
                       "(LocalContrast: ON when not 0)"),
            std::string::npos)
      << r.err;
}

TEST_F(ToolVideoTest, SetReadsBack) {
  Result r = run_tool({"set", "0", "Extension.NoiseReduction.Level=0.25", "WhiteBalance.Mode=AUTO"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<lumotest::Call> calls = set_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/com/vorn/VideoControl/1");
  EXPECT_EQ(calls[0].interface, vorn::kVideoControlProperties);
  EXPECT_EQ(calls[0].args(),
            "('com.vorn.Configuration.Legacy', [('NoiseReductionTuning', <25>), ('WhiteBalance', <'auto'>)])");
  std::string now = settings_text();
  EXPECT_NE(now.find("Extension.NoiseReduction.Level: 0.25\n"), std::string::npos) << now;
  EXPECT_NE(now.find("WhiteBalance.Mode: AUTO\n"), std::string::npos) << now;
}

// ONVIF: an invalid SetImagingSettings changes nothing.  Every refusal is
// made before anything is sent: no SetProperties call at all.
TEST_F(ToolTest, InvalidRequestSendsNothing) {
  std::string before = settings_text();
  run_cases({
      {{"set", "0", "Contrast=10", "Brightness=101"}, 1, {}, {"refused: Brightness=101: outside the allowed range 0 .. 100", "nothing was written"}, {}},
      {{"set", "0", "Brightness=-1"}, 1, {}, {"refused: Brightness=-1: outside the allowed range 0 .. 100"}, {}},
      {{"set", "0", "Exposure.ExposureTime=29"}, 1, {}, {"outside the allowed range 30 .. 1000000"}, {}},
      {{"set", "0", "Brightness=5.5"}, 1, {}, {"the camera takes whole numbers for Brightness"}, {}},
      {{"set", "0", "Brightness=lots"}, 1, {}, {"Brightness=lots: not a number"}, {}},
      {{"set", "0", "Extension.Defogging.Level=1.01"}, 1, {}, {"outside the allowed range 0 .. 1"}, {}},
      {{"set", "0", "Extension.Defogging.Level=0.555"}, 1, {}, {"levels in steps of 0.01"}, {}},
      {{"set", "0", "WideDynamicRange.Mode=AUTO"}, 1, {}, {"WideDynamicRange.Mode=AUTO: not a mode the camera offers; allowed: OFF, ON"}, {}},
      {{"set", "0", "Exposure.Priority=Speed"}, 1, {}, {"allowed: LowNoise, FrameRate"}, {}},
      {{"set", "0", "Extension.Defogging.Mode=FOGGY"}, 1, {}, {"allowed: OFF, ON, AUTO"}, {}},
      {{"set", "0", "Extension.NoiseReduction.Level=0.5"}, 1, {}, {"Extension.NoiseReduction.Level: the camera does not offer this setting"}, {}},
      {{"set", "0", "Focus.AutoFocusMode=AUTO"}, 1, {}, {"set by the focus functions"}, {}},
      {{"set", "0", "NoSuch=1"}, 2, {}, {"unknown setting NoSuch; settings: BacklightCompensation.Mode, Brightness"}, {}},
      {{"set", "0", "Brightness"}, 2, {}, {"'Brightness' is not NAME=VALUE"}, {}},
      {{"set", "0", "Brightness=1", "brightness=2"}, 2, {}, {"brightness is given twice"}, {}},
      {{"set", "9", "Brightness=1"}, 1, {}, {"token 9 names no video source"}, {}},
  });
  EXPECT_TRUE(set_calls().empty());
  EXPECT_EQ(settings_text(), before);
  // The monitor does see the tool's writes: a valid request is one call.
  Result r = run_tool({"set", "0", "Contrast=10"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(set_calls().size(), 1u);
}

// Numbers are plain decimals: an optional sign, digits with at most one
// point, an optional exponent.  Whatever else strtod would take is refused
// before anything is sent.
TEST_F(ToolTest, NumbersArePlainDecimals) {
  struct {
    const char *value;
    const char *reads_back;  // the Brightness then read, nullptr: refused
  } const cases[] = {
      {"0x10", nullptr}, {"1e-400", nullptr}, {"1e400", nullptr}, {"inf", nullptr},  {"-inf", nullptr},
      {"nan", nullptr},  {"", nullptr},       {"12abc", nullptr}, {" 12", nullptr},  {"12 ", nullptr},
      {"+-5", nullptr},  {"1.2.3", nullptr},  {"1e", nullptr},    {".", nullptr},    {"-", nullptr},
      {"0b1", nullptr},  {"1,5", nullptr},    {"+7", "7"},        {"8.", "8"},       {".9e2", "90"},
      {"1E1", "10"},     {"-0", "0"},         {"30.000", "30"},   {"2e+1", "20"},    {"4000e-2", "40"},
  };
  for (const auto &c : cases) {
    const std::string assignment = std::string("Brightness=") + c.value;
    forget_traffic();
    Result r = run_tool({"set", "0", assignment});
    SCOPED_TRACE(describe({"set", "0", assignment}, r));
    EXPECT_TRUE(clean_stderr(r));
    if (c.reads_back == nullptr) {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("refused: " + assignment + ": not a number"), std::string::npos);
      EXPECT_TRUE(set_calls().empty());
    } else {
      EXPECT_EQ(r.code, 0);
      EXPECT_NE(settings_text().find(std::string("Brightness: ") + c.reads_back + "\n"), std::string::npos);
    }
  }
  // Levels go through the same reading.
  Result r = run_tool({"set", "0", "Extension.Defogging.Level=0x1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Extension.Defogging.Level=0x1: not a number"), std::string::npos) << r.err;
}

TEST_F(ToolTest, RawSet) {
  // Daemon names and values as they are, without the tool's checks.
  Result r = run_tool({"--raw", "set", "0", "Brightness=33", "WDR=off", "ExposurePriority='100'"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<lumotest::Call> calls = set_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args(),
            "('com.vorn.Configuration.Legacy', [('Brightness', <33>), ('WDR', <'off'>), ('ExposurePriority', <'100'>)])");

  r = run_tool({"--raw", "set", "0", "NoiseReductionTuning=5"});  // a video-control property
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("NoiseReductionTuning is no property of the image-control daemon's property map"),
            std::string::npos)
      << r.err;
}

// A write the daemon refuses is sent once, never again (a daemon may have
// applied part of it), and the person reads the daemon's own reason, which
// the library logs at debug level: it must reach the tool without
// G_MESSAGES_DEBUG, and it must not be printed as a library message.
TEST_F(ToolTest, RefusedWriteIsSentOnceWithTheDaemonsReason) {
  const std::string injected =
      "the camera refused the settings: injected failure of SetProperties on /com/vorn/ImageControl/0/0 "
      "[com.vorn.Error.Injected]";
  struct {
    const char *fault;           // armed before the run, "" for none
    const char *messages_debug;  // G_MESSAGES_DEBUG of the tool, "" unset
    std::vector<std::string> args;
    std::string reason;  // in stderr
  } const cases[] = {
      {"fail SetProperties 1 - -", "", {"set", "0", "Brightness=41"}, injected},
      // Asked for, GLib's debug output still does not reach the person.
      {"fail SetProperties 1 - -", "all", {"set", "0", "Brightness=41"}, injected},
      // Past the tool's own checks: the daemon's range check refuses.
      {"",
       "",
       {"--raw", "set", "0", "Brightness=1000"},
       "the camera refused the settings: nothing was stored: Brightness: 1000 is outside the allowed range "
       "[0, 100] [com.vorn.Error.InvalidArgument]"},
  };
  for (const auto &c : cases) {
    if (*c.fault) sim()->command(c.fault);
    forget_traffic();
    Result r = run_tool(c.args, {{"G_MESSAGES_DEBUG", c.messages_debug}});
    SCOPED_TRACE(describe(c.args, r) + "--- G_MESSAGES_DEBUG=" + c.messages_debug);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos);
    EXPECT_EQ(r.err.find(" failed: "), std::string::npos) << "the library's debug line itself was printed";
    EXPECT_TRUE(clean_stderr(r));
    EXPECT_EQ(set_calls().size(), 1u);
    EXPECT_NE(settings_text().find("Brightness: 50\n"), std::string::npos);
  }
  // The injected fault was used up by that one call: the same write now goes through.
  Result r = run_tool({"set", "0", "Brightness=41"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(settings_text().find("Brightness: 41\n"), std::string::npos);
}

// --debug shows the library's debug lines on stderr, each once, and the
// refused write is still reported with the daemon's reason.
TEST_F(ToolTest, DebugShowsTheLibrarysLinesOnStderr) {
  sim()->command("fail SetProperties 1 - -");
  Result r = run_tool({"--debug", "set", "0", "Brightness=41"});
  SCOPED_TRACE(describe({"--debug", "set", "0", "Brightness=41"}, r));
  EXPECT_EQ(r.code, 1);
  const std::string line =
      "lumo-imaging: debug: com.vorn.ImageControl /com/vorn/ImageControl/0/0 "
      "com.vorn.ImageControl.Properties.SetProperties(com.vorn.Configuration.Legacy) failed: "
      "GDBus.Error:com.vorn.Error.Injected: injected failure of SetProperties on /com/vorn/ImageControl/0/0\n";
  ASSERT_NE(r.err.find(line), std::string::npos);
  EXPECT_EQ(r.err.find(line), r.err.rfind(line));
  EXPECT_NE(r.err.find("the camera refused the settings: injected failure of SetProperties on "
                       "/com/vorn/ImageControl/0/0 [com.vorn.Error.Injected]"),
            std::string::npos);
  EXPECT_EQ(r.out.find(" failed: "), std::string::npos);
  EXPECT_TRUE(clean_stderr(r));

  // A value of the wrong type: the settings lack it, and --debug says why.
  sim()->command("set com.vorn.Configuration.Legacy /com/vorn/ImageControl/0/0 Brightness 'bright'");
  r = run_tool({"--debug", "settings", "0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Brightness:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("lumo-imaging: debug: video source 1: values of the wrong type left out of the settings: "
                       "Brightness (s where i is read)\n"),
            std::string::npos)
      << r.err;
  // Without --debug nothing of it is printed.
  r = run_tool({"settings", "0"});
  EXPECT_EQ(r.err.find("debug"), std::string::npos) << r.err;
}

// ------------------------------------------------------------ check

TEST_F(ToolTest, CheckPassesOnTheShippedProfile) {
  std::string before = settings_text();
  Result r = run_tool({"check", "0"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("PASS ranges:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS values:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS stable:"), std::string::npos) << r.out;
  EXPECT_TRUE(set_calls().empty()) << "read-only by default";

  r = run_tool({"check", "--write", "0"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  for (const char *rule : {"PASS read-back:", "PASS invalid-request:", "PASS restore:", "check: every rule holds"})
    EXPECT_NE(r.out.find(rule), std::string::npos) << rule << " not in\n" << r.out;
  EXPECT_GT(set_calls().size(), 20u) << "each setting written at least once";
  EXPECT_EQ(settings_text(), before);
}

TEST_F(ToolVideoTest, CheckPassesOnTheShippedProfile) {
  std::string before = settings_text();
  Result r = run_tool({"check", "--write", "0"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("check: every rule holds"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIP"), std::string::npos) << r.out;
  EXPECT_EQ(settings_text(), before);
}

// The invalid-request rule asks the camera itself, past the tool's own check
// against GetOptions: a camera that stores out-of-range values fails it, and
// the originals are still restored.
TEST_F(ToolTest, CheckWriteFailsOnACameraThatStoresAnything) {
  std::string before = settings_text();
  sim()->command("unchecked-writes on");
  Result r = run_tool({"check", "--write", "0"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  for (const char *line : {"PASS read-back:", "FAIL invalid-request:", "the camera accepted ", "Brightness=101 (allowed 0 .. 100)",
                           "the settings changed: ", "now Brightness: 101", "PASS restore:", "check: 1 rule failed"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " not in\n" << r.out;
  EXPECT_TRUE(clean_stderr(r)) << r.err;
  bool sent = false;
  for (const lumotest::Call &call : set_calls()) sent = sent || call.args().find("('Brightness', <101>)") != std::string::npos;
  EXPECT_TRUE(sent) << "the out-of-range value went to the camera";
  EXPECT_EQ(settings_text(), before);
}

// A test name from a text: letters and digits kept, the rest '_'.
std::string test_name(const std::string &text) {
  std::string out;
  for (char c : text) out += g_ascii_isalnum(c) ? c : '_';
  return out;
}

// Each read-only rule fails on a profile broken for it.
struct BrokenProfile {
  const char *file;
  bool video;
  const char *rule;
  const char *detail;
};

void PrintTo(const BrokenProfile &b, std::ostream *os) { *os << b.file; }

class ToolBrokenProfileTest : public ToolTest, public ::testing::WithParamInterface<BrokenProfile> {
 protected:
  ToolBrokenProfileTest() : ToolTest(GetParam().video ? lumotest::Mode::VideoControl : lumotest::Mode::ImageControl) {
    std::string path = std::string(LUMO_TOOL_PROFILES) + "/" + GetParam().file;
    (GetParam().video ? opts_.video_profile : opts_.image_profile) = path;
  }
};

TEST_P(ToolBrokenProfileTest, CheckFails) {
  Result r = run_tool({"check", "0"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find(std::string("FAIL ") + GetParam().rule + ":"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(GetParam().detail), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS stable:"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ToolBrokenProfileTest,
    ::testing::Values(BrokenProfile{"range-min-above-max.json", false, "ranges", "Brightness: Min 100 > Max 0"},
                      BrokenProfile{"value-outside-range.json", false, "values", "Brightness: 150 is outside 0 .. 100"},
                      BrokenProfile{"mode-not-listed.json", true, "values", "WideDynamicRange.Mode: ON is outside OFF"}),
    [](const ::testing::TestParamInfo<BrokenProfile> &info) { return test_name(info.param.file); });

// The rules that need a camera changing under the tool: the test changes a
// value through the simulator while `check` waits at a pause.
struct Interference {
  std::vector<std::string> args;
  const char *pause;  // step at which the value is changed
  const char *sim_command;
  const char *rule;
  const char *detail;
};

void PrintTo(const Interference &i, std::ostream *os) { *os << i.rule; }

class ToolInterferenceTest : public ToolTest, public ::testing::WithParamInterface<Interference> {};

TEST_P(ToolInterferenceTest, CheckFails) {
  const Interference &c = GetParam();
  Interactive tool(c.args);
  bool acted = false;
  for (std::string step = tool.next_pause(); !step.empty(); step = tool.next_pause()) {
    if (!acted && step == c.pause) {
      sim()->command(c.sim_command);
      acted = true;
    }
    tool.resume();
  }
  Result r = tool.finish();
  EXPECT_TRUE(acted) << "no pause " << c.pause << " in\n" << r.out;
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string("FAIL ") + c.rule + ":"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(c.detail), std::string::npos) << r.out;
}

const char kSetBrightness7[] = "set com.vorn.Configuration.Legacy /com/vorn/ImageControl/0/0 Brightness 7";

INSTANTIATE_TEST_SUITE_P(
    Rules, ToolInterferenceTest,
    ::testing::Values(
        Interference{{"check", "--pause-before-reads", "0"}, "second-read", kSetBrightness7, "stable",
                     "was Brightness: 50; now Brightness: 7"},
        Interference{{"check", "--write", "--pause-before-reads", "0"}, "read-back Brightness=100", kSetBrightness7,
                     "read-back", "Brightness=100: read back 7"},
        Interference{{"check", "--write", "--pause-before-reads", "0"}, "after-invalid-request",
                     "set com.vorn.Configuration.Legacy /com/vorn/ImageControl/0/0 Sharpness 3", "invalid-request",
                     "the settings changed: was Sharpness: 50; now Sharpness: 3"}),
    [](const ::testing::TestParamInfo<Interference> &info) { return test_name(info.param.rule); });

// Interrupted in the middle of the write rules, check restores the original
// settings before it exits.
class ToolInterruptTest : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(ToolInterruptTest, RestoresTheOriginals) {
  std::string before = settings_text();
  Interactive tool({"check", "--write", "--pause-before-reads", "0"});
  std::string step;
  // Let a few writes happen, then interrupt while the camera is changed.
  for (int i = 0; i < 5; i++) {
    step = tool.next_pause();
    ASSERT_FALSE(step.empty());
    if (i < 4) tool.resume();
  }
  EXPECT_EQ(step.compare(0, 10, "read-back "), 0) << step;
  EXPECT_NE(settings_text(), before) << "the camera is changed at this point";
  tool.signal(GetParam());
  Result r = tool.finish();
  EXPECT_EQ(r.code, 128 + GetParam()) << r.out << r.err;
  EXPECT_NE(r.err.find("interrupted: the original settings are restored"), std::string::npos) << r.err;
  EXPECT_EQ(settings_text(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolInterruptTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
