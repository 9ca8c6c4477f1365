// The library built against a binding of other forms than ours
// (open-records.h: enum types, plain-float edges, open content) answers value
// for value as the default build does, leaves every member of open content at
// 0, and makes an exposure Window only when all four edges are known, since
// plain floats cannot leave an edge out.
//
// The default build's answers come from binding-reference, a program linked
// with the default library, run on the same bus or snapshot.
#include "open-records.h"
// This program reads the library's records through the binding above;
// tresk-standin.h would bring our own otherwise.
#define LUMO_ONVIF_RECORDS_H
#include "tresk-standin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "describe.h"
#include "answers.h"
#include "fixture.h"

namespace {

// The output lines of binding-reference with these arguments.
std::vector<std::string> reference(const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>(BINDING_REFERENCE)};
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  g_autofree char *out = nullptr;
  g_autofree char *err = nullptr;
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status,
                    &error)) {
    ADD_FAILURE() << "binding-reference did not start: " << error->message;
    return {};
  }
  if (!g_spawn_check_exit_status(status, &error)) {
    ADD_FAILURE() << "binding-reference failed: " << error->message << "\n" << err;
    return {};
  }
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// GetImagingSettings and GetOptions of each source equal the default
// build's, and carry no marker of describe.h (foreign or wrongly sized
// block, open content that is not 0).
void expect_sources_as_default_build(std::initializer_list<gint32> sources) {
  bindingtest::set_focus();
  for (gint32 source : sources) {
    SCOPED_TRACE(testing::Message() << "source " << source);
    const std::vector<std::string> want = reference({"source", std::to_string(source)});
    ASSERT_EQ(want.size(), 2u);
    const std::string settings = bindingtest::settings_answer(source);
    const std::string options = bindingtest::options_answer(source);
    EXPECT_EQ(settings, want[0]);
    EXPECT_EQ(options, want[1]);
    EXPECT_EQ(settings.find('<'), std::string::npos) << settings;
    EXPECT_EQ(options.find('<'), std::string::npos) << options;
  }
}

// The parts of an answer, each in order after the one before.
void expect_records(const std::string &answer, std::initializer_list<const char *> parts) {
  size_t at = 0;
  for (const char *part : parts) {
    size_t found = answer.find(part, at);
    EXPECT_NE(found, std::string::npos) << "no \"" << part << "\" after position " << at << " of: " << answer;
    if (found != std::string::npos) at = found + strlen(part);
  }
}

class ImageControl : public lumotest::BusTest {};
class VideoControl : public lumotest::BusTest {
 protected:
  VideoControl() : BusTest(lumotest::Mode::VideoControl) {}
};

TEST_F(ImageControl, ShippedProfileAnswersAsTheDefaultBuild) {
  expect_sources_as_default_build({1, 2});
  // The values themselves, once: all four window edges are in the profile.
  // Each record as it must read; a member the profile adds later joins in.
  expect_records(bindingtest::settings_answer(1),
                 {"Brightness=50 ColorSaturation=50 Contrast=50 ",
                  "Exposure(Mode=0 Priority=0 Window(bottom=-50 top=50 right=50 left=-50) MinExposureTime=100 "
                  "MaxExposureTime=33333 MinGain=0 MaxGain=36 ExposureTime=8000) ",
                  "Focus(AutoFocusMode=0) IrCutFilter=2 Sharpness=50 WideDynamicRange(Mode=1",
                  "WhiteBalance(Mode=0", "Extension(ImageStabilization(Mode=0 Level=20",
                  "ToneCompensation(Mode=ON Level=0.4) Defogging(Mode=OFF Level=0.3))))"});
}

TEST_F(VideoControl, ShippedProfileAnswersAsTheDefaultBuild) {
  expect_sources_as_default_build({1});
  expect_records(bindingtest::settings_answer(1),
                 {"Brightness=60 ColorSaturation=45 Contrast=55 ",
                  "Exposure(Mode=1 MaxExposureTime=40000 MaxGain=24 ExposureTime=10000) ",
                  "Focus(AutoFocusMode=0) IrCutFilter=1 Sharpness=70 WideDynamicRange(Mode=0", "WhiteBalance(Mode=1",
                  "Extension(ImageStabilization(Mode=1 Level=10",
                  "Defogging(Mode=AUTO Level=0.6) NoiseReduction(Level=0.5))))"});
}

// Snapshots with every record, and with windows of every kind.  `want` is
// NULL where the answer is the default build's; the cases with a `want`
// are those where the default build's float-cell edges make a Window that
// plain-float edges cannot.
TEST(Snapshot, RecordsAsTheDefaultBuildWindowOnlyWithFourEdges) {
  constexpr const char kEdges[] = "'k33': <1>, 'k34': <2>, 'k35': <3>, 'k36': <4>";
  const std::string include = std::string("{'k4': <'hold'>, 'k37': <'Include'>, ");
  const struct {
    const char *what;
    std::string dict;
    const char *want;
  } cases[] = {
      {"every record",
       "{'k0': <'on'>, 'k1': <1>, 'k2': <2>, 'k3': <3>, 'k4': <'hold'>, 'k5': <'0'>, 'k7': <7>, 'k8': <8>,"
       " 'k9': <9>, 'k10': <10>, 'k11': <11>, 'k12': <12>, 'k13': <13>, 'k15': <15>, 'k17': <17>,"
       " 'k19': <'auto'>, 'k20': <20>, 'k21': <'manual'>, 'k22': <'on'>, 'k23': <'on'>, 'k24': <24>,"
       " 'k25': <'auto'>, 'k26': <26>, 'k28': <28>, 'k29': <29>, 'k30': <30>, 'k31': <31>,"
       " 'k37': <'include'>, " + std::string(kEdges) + ", 'k39': <'on'>, 'k40': <40>}",
       nullptr},
      {"backlight alone", "{'k0': <'off'>}", nullptr},
      {"four edges", include + kEdges + "}", nullptr},
      {"window excluded", "{'k4': <'auto'>, 'k37': <'exclude'>, " + std::string(kEdges) + "}", nullptr},
      {"no left edge", include + "'k34': <2>, 'k35': <3>, 'k36': <4>}", "Exposure(Mode=1) Focus(AutoFocusMode=0)"},
      {"no right edge", include + "'k33': <1>, 'k35': <3>, 'k36': <4>}", "Exposure(Mode=1) Focus(AutoFocusMode=0)"},
      {"no top edge", include + "'k33': <1>, 'k34': <2>, 'k36': <4>}", "Exposure(Mode=1) Focus(AutoFocusMode=0)"},
      {"no bottom edge", include + "'k33': <1>, 'k34': <2>, 'k35': <3>}", "Exposure(Mode=1) Focus(AutoFocusMode=0)"},
      {"an edge that is not a number", include + "'k33': <'1'>, 'k34': <2>, 'k35': <3>, 'k36': <4>}",
       "Exposure(Mode=1) Focus(AutoFocusMode=0)"},
      {"no edges", include + "'k1': <5>}", "Brightness=5 Exposure(Mode=1) Focus(AutoFocusMode=0)"},
  };
  bindingtest::set_focus();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> ref = reference({"snapshot", c.dict});
    ASSERT_EQ(ref.size(), 1u);
    const std::string got = bindingtest::snapshot_answer(c.dict.c_str());
    EXPECT_EQ(got.find('<'), std::string::npos) << got;
    if (c.want == nullptr) {
      EXPECT_EQ(got, ref[0]);
    } else {
      EXPECT_NE(ref[0].find("Window("), std::string::npos) << ref[0];
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
