// A read that the daemon never answers gives up after the fixed time-out of
// ten seconds.  Its own program, since it takes that long.

#include <gtest/gtest.h>

#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"
#include "snapshot-helpers.h"

namespace {

using snaptest::ImageControlTest;

TEST_F(ImageControlTest, UnansweredGetTimesOutAfterTenSeconds) {
  ASSERT_EQ(sim()->command("delay Get 15000"), "OK");
  lumotest::LogCapture log;
  const gint64 start = g_get_monotonic_time();
  GVariant *reply = dbus_get_property(vorn::kImageControlBus, "/com/vorn/ImageControl/0/0",
                                      vorn::kLegacyInterface, "Brightness");
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  EXPECT_EQ(reply, nullptr);
  if (reply)
    g_variant_unref(reply);
  EXPECT_GT(seconds, 9.5);
  EXPECT_LT(seconds, 14.0);
  EXPECT_TRUE(log.none());
  ASSERT_EQ(sim()->command("delay Get 0"), "OK");
}

}  // namespace
