// The imaging service's rules that need no camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging-service.h"

namespace {

TEST(ServiceDecimal, OnlyPlainDecimalsOfAFiniteDouble) {
  struct {
    const char *text;
    bool ok;
    double value;
  } const cases[] = {
      {"16", true, 16},     {"+7", true, 7},      {"-0.5", true, -0.5}, {"8.", true, 8},       {".9e2", true, 90},
      {"1E1", true, 10},    {"4000e-2", true, 40}, {"0x10", false, 0},  {"0X1", false, 0},     {"inf", false, 0},
      {"INF", false, 0},    {"nan", false, 0},    {"NaN", false, 0},    {"1e400", false, 0},   {"1e-400", false, 0},
      {" 1", false, 0},     {"1 ", false, 0},     {"", false, 0},       {".", false, 0},       {"1e", false, 0},
      {"+-1", false, 0},    {"1.2.3", false, 0},  {"1,5", false, 0},    {"12abc", false, 0},
  };
  for (const auto &c : cases) {
    double v = -1;
    EXPECT_EQ(isvc_parse_decimal(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_FALSE(isvc_parse_decimal(nullptr, nullptr));
}

// The daemon's reason comes only in the library's debug lines "BUS PATH
// INTERFACE.MEMBER failed: MESSAGE"; the service reads it from there.
TEST(ServiceReasons, TheDaemonsMessagesOfTheLibrarysFailureLines) {
  struct {
    std::vector<const char *> lines;
    const char *reasons;  // nullptr: none
  } const cases[] = {
      {{}, nullptr},
      {{"com.vorn.ImageControl /com/vorn/ImageControl/0/0 com.vorn.ImageControl.Properties.SetProperties failed: "
        "GDBus.Error:com.vorn.Error.Injected: injected failure"},
       "injected failure [com.vorn.Error.Injected]"},
      // Every retry of the same refusal once; another reason after it.
      {{"a b c.D failed: GDBus.Error:x.Y: busy", "a b c.D failed: GDBus.Error:x.Y: busy",
        "a b c.D failed: Timeout was reached"},
       "busy [x.Y]; Timeout was reached"},
      // A line of another form is given whole.
      {{"something else"}, "something else"},
  };
  for (const auto &c : cases) {
    char *got = isvc_daemon_reasons(c.lines.data(), static_cast<guint>(c.lines.size()));
    if (c.reasons == nullptr)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.reasons);
    g_free(got);
  }
}

TEST(ServiceFields, TheTableNamesEveryMemberOnce) {
  ASSERT_GT(isvc_field_count(), 0u);
  for (guint i = 0; i < isvc_field_count(); i++) {
    const IsvcField *f = isvc_field(i);
    EXPECT_EQ(isvc_field_find(f->name), static_cast<int>(i)) << f->name;
    EXPECT_EQ(f->enum_names != nullptr, f->enum_type != nullptr) << f->name;
    // What cannot be written is an echo; what can has a key to write.
    EXPECT_EQ(f->kind == ISVC_ECHO, !f->daemon) << f->name;
    if (f->daemon) {
      EXPECT_GE(f->key, 0) << f->name;
    }
  }
  EXPECT_GE(isvc_field_find("exposure.window.BOTTOM"), 0);
  EXPECT_EQ(isvc_field_find("Exposure.Window"), -1);
  EXPECT_EQ(isvc_field(isvc_field_count()), nullptr);
}

}  // namespace
