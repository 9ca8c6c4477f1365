// Control-service client: discovery of the daemons, the reads, and how
// failures of the bus and of the daemon come back.  Every test runs in a
// process of its own, so each sees discovery happen for the first time.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "daemons.h"
#include "fixture.h"
#include "lumo-imaging.h"
#include "snapshot-helpers.h"

using lumotest::Call;
using snaptest::ImageControlTest;
using snaptest::Snapshot;
using snaptest::VideoControlTest;

namespace {

// Drives the bus client against a simulated daemon and checks both what it returns and what it
// sent. The fixture class picks the state of the bus, from a running daemon to no bus at all, and
// calls() gives back the recorded traffic that listings() and the tests count. Support answers are
// kept after the first question, while dbus_has_service asks the bus again for each name. Faults
// are armed with sim()->command() just before the call that is to meet them.
constexpr const char *kLegacy = vorn::kLegacyInterface;
constexpr const char *kImageBus = vorn::kImageControlBus;
constexpr char kSource1[] = "/com/vorn/ImageControl/0/0";

// Matching the destination as well as the member keeps a call sent to a daemon out of the
// discovery count.
size_t listings(const std::vector<Call> &calls, const char *member) {
  size_t n = 0;
  for (const Call &c : calls)
    if (c.member == member && c.destination == "org.freedesktop.DBus")
      n++;
  return n;
}

// ------------------------------------------------------------ discovery

TEST_F(ImageControlTest, ManyFirstCallersShareOneDiscovery) {
  // Atomic because the callers raise it from several threads at once.
  std::atomic<int> present{0};
  lumotest::run_together(16, [&](int) {
    if (dbus_is_imagecontrol_supported())
      present++;
  });
  EXPECT_EQ(present.load(), 16);
  std::vector<Call> all = calls();
  // Both lists are asked because the running daemon's name is owned but not activatable; a second
  // discovery by a late caller would make these counts 2.
  EXPECT_EQ(listings(all, "ListActivatableNames"), 1u);
  EXPECT_EQ(listings(all, "ListNames"), 1u);
}

TEST_F(VideoControlTest, ManyFirstFillsShareOneDiscoveryPerDaemon) {
  std::atomic<int> filled{0};
  lumotest::run_together(12, [&](int) {
    Snapshot snap;
    // A video-control fill must leave stream_props NULL, so a fill that took the image-control
    // route is not counted.
    if (lumo_get_properties(&snap.p) && snap.p.stream_props == nullptr)
      filled++;
  });
  EXPECT_EQ(filled.load(), 12);
  std::vector<Call> all = calls();
  // Two questions of two lists each: image-control is looked for first and not found, then
  // video-control. The 12 fills share those answers but each sends its own GetAll.
  EXPECT_EQ(listings(all, "ListActivatableNames"), 2u);
  EXPECT_EQ(listings(all, "ListNames"), 2u);
  EXPECT_EQ(calls("GetAll").size(), 12u);
}

// The names of daemons.h are what the camera's daemons use on the bus.
// Everything else (library, tool, simulator, tests) takes them from that
// header, so a slip there would pass every other test: pin them here.
TEST(DaemonNames, AreTheCamerasOwn) {
  // Some wire names occur twice, such as com.vorn.ImageControl as bus name and as count interface.
  // Each constant has its own row, so changing one of them alone is still noticed.
  const struct {
    const char *name, *wire;
  } cases[] = {
      {vorn::kImageControlBus, "com.vorn.ImageControl"},
      {vorn::kVideoControlBus, "com.vorn.VideoControl"},
      {vorn::kLegacyInterface, "com.vorn.Configuration.Legacy"},
      {vorn::kStreamInterface, "com.vorn.ImageControlStream"},
      {vorn::kImageControlProperties, "com.vorn.ImageControl.Properties"},
      {vorn::kVideoControlProperties, "com.vorn.VideoControl.Properties"},
      {vorn::kGetRanges, "GetRanges"},
      {vorn::kSetProperties, "SetProperties"},
      {vorn::kImageControlRoot, "/com/vorn/ImageControl"},
      {vorn::kVideoControlRoot, "/com/vorn/VideoControl"},
      {vorn::kImageControlCountInterface, "com.vorn.ImageControl"},
      {vorn::kImageControlCountProperty, "NbrChannels"},
      {vorn::kVideoControlCountInterface, "com.vorn.Configuration.Legacy"},
      {vorn::kVideoControlCountProperty, "NbrOfSources"},
      {vorn::category_interface(LUMO_CATEGORY_LEGACY), "com.vorn.Configuration.Legacy"},
      {vorn::category_interface(LUMO_CATEGORY_STREAM), "com.vorn.ImageControlStream"},
  };
  for (const auto &c : cases) EXPECT_STREQ(c.name, c.wire);
  // 2 is neither of the two categories in the table, and such a value yields NULL instead of some
  // default interface.
  EXPECT_EQ(vorn::category_interface(2), nullptr);
}

TEST_F(ImageControlTest, NameComparisonIsExact) {
  // The near misses differ in case, lack the last letter or carry a suffix, so a prefix match or a
  // comparison that ignores case would fail here.
  struct {
    const char *name;
    gboolean present;
  } cases[] = {
      {vorn::kImageControlBus, TRUE},
      {"com.vorn.imagecontrol", FALSE},
      {"com.vorn.ImageContro", FALSE},
      {"com.vorn.ImageControl.Extra", FALSE},
      {vorn::kVideoControlBus, FALSE},
      {"org.freedesktop.DBus", TRUE},  // listed by the bus itself
  };
  for (const auto &c : cases)
    EXPECT_EQ(dbus_has_service(c.name), c.present) << c.name;
  // Each question asks both lists (the daemon's name is owned, not
  // activatable), ListActivatableNames first.
  std::vector<Call> all = calls();
  // Keeps the order of the two list calls and drops any other traffic, so that the positions
  // checked below are reliable.
  std::vector<std::string> order;
  for (const Call &c : all)
    if (c.member == "ListActivatableNames" || c.member == "ListNames")
      order.push_back(c.member);
  // Six names would give 12 calls, but org.freedesktop.DBus is found in the first list and needs
  // no ListNames: 11. The assertion also guards the indexing that follows.
  ASSERT_EQ(order.size(), 2 * std::size(cases) - 1);  // the bus name is activatable
  EXPECT_EQ(order[0], "ListActivatableNames");
  EXPECT_EQ(order[1], "ListNames");
}

// The daemon's name can be activated but has no owner until a call starts it.
class Activatable : public lumotest::BusTest {
 protected:
  Activatable() : BusTest(lumotest::Mode::Activatable) {}
};

TEST_F(Activatable, FoundInActivatableNamesAndStartedByTheFirstCall) {
  EXPECT_TRUE(dbus_is_imagecontrol_supported());
  std::vector<Call> all = calls();
  EXPECT_EQ(listings(all, "ListActivatableNames"), 1u);
  // The name was already in the first list, so the second one is not needed.
  EXPECT_EQ(listings(all, "ListNames"), 0u);
  Snapshot snap;
  EXPECT_TRUE(lumo_get_properties(&snap.p));
  // Stream properties are read from image-control only, so this shows that the fill reached the
  // daemon it had found.
  EXPECT_NE(snap.p.stream_props, nullptr);
  // Still 1 after the fill, which reuses the answer of the support question.
  EXPECT_EQ(listings(calls(), "ListActivatableNames"), 1u);
}

// The bus runs, but neither daemon is on it or can be activated.
class NoDaemon : public lumotest::BusTest {
 protected:
  NoDaemon() : BusTest(lumotest::Mode::NoDaemon) {}
};

TEST_F(NoDaemon, NothingIsFilledAndNothingSent) {
  lumotest::LogCapture log;
  // A marker that is compared but not dereferenced; any write to the field or variable holding it
  // shows up.
  GHashTable *stale = reinterpret_cast<GHashTable *>(0x1);
  Snapshot snap;
  snap.p.timg_mapping = stale;
  EXPECT_FALSE(lumo_get_properties(&snap.p));
  EXPECT_EQ(snap.p.timg_mapping, stale);  // untouched
  // The marker is no real table, so it is taken out before the snapshot is passed on.
  snap.p.timg_mapping = nullptr;
  EXPECT_FALSE(lumo_get_ranges(&snap.p));

  GHashTable *map = stale;
  vorn_onvif_get_map(&map);
  // Unlike the fill above, which leaves the snapshot's map field alone, this function overwrites
  // its output with NULL when there is no daemon.
  EXPECT_EQ(map, nullptr);
  EXPECT_TRUE(log.none());

  std::vector<Call> all = calls();
  // Three requests were made, yet each daemon was looked for once: a negative answer is kept too.
  EXPECT_EQ(listings(all, "ListActivatableNames"), 2u);
  EXPECT_EQ(listings(all, "ListNames"), 2u);
  for (const Call &c : all)
    EXPECT_EQ(c.destination, "org.freedesktop.DBus") << c.member;
}

// There is no bus to connect to, so even the discovery calls cannot be made.
class NoBus : public lumotest::BusTest {
 protected:
  NoBus() : BusTest(lumotest::Mode::NoBus) {}
};

TEST_F(NoBus, EverythingAnswersNoWithoutAMessage) {
  lumotest::LogCapture log;
  EXPECT_FALSE(dbus_is_imagecontrol_supported());
  EXPECT_FALSE(dbus_is_videocontrol_supported());
  EXPECT_FALSE(dbus_has_service(kImageBus));
  Snapshot snap;
  EXPECT_FALSE(lumo_get_properties(&snap.p));
  EXPECT_EQ(snap.p.timg_mapping, nullptr);
  EXPECT_EQ(dbus_get_properties(kImageBus, kSource1, kLegacy), nullptr);
  EXPECT_EQ(dbus_get_property(kImageBus, kSource1, kLegacy, "Brightness"), nullptr);
  // The text parses to an array of (sv) pairs. parsed() returns a full reference, which g_autoptr
  // drops at the end of the test.
  g_autoptr(GVariant) pairs = snaptest::parsed("[('Brightness', <1>)]");
  EXPECT_FALSE(dbus_set_properties(pairs, kImageBus, kSource1, vorn::kImageControlProperties, kLegacy));
  EXPECT_TRUE(log.none());
}

// ------------------------------------------------------------ reads

TEST_F(ImageControlTest, GetPropertyHandsOutTheWholeReply) {
  g_autoptr(GVariant) reply = dbus_get_property(kImageBus, kSource1, kLegacy, "Brightness");
  ASSERT_NE(reply, nullptr);
  // The reply is a tuple holding a variant, so a caller has to unwrap two layers to reach 50.
  EXPECT_EQ(snaptest::printed(reply), "(<50>,)");
  std::vector<Call> get = calls("Get");
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].args(), "('com.vorn.Configuration.Legacy', 'Brightness')");
  EXPECT_EQ(get[0].path, kSource1);
}

// Error replies and replies of the wrong signature: NULL, no message.
TEST_F(ImageControlTest, FailedReadsYieldNull) {
  // Cases without a command fail because of their arguments; the others need the simulator to
  // spoil one reply.
  struct {
    const char *name;
    const char *command;  // nullptr: the call itself is wrong
    std::function<GVariant *()> call;
  } cases[] = {
      {"property the daemon lacks", nullptr,
       [] { return dbus_get_property(kImageBus, kSource1, kLegacy, "NoSuchThing"); }},
      {"object the daemon lacks", nullptr,
       [] { return dbus_get_properties(kImageBus, "/com/vorn/ImageControl/9/0", kLegacy); }},
      {"bus name nobody owns", nullptr,
       [] { return dbus_get_properties("com.vorn.Nobody", kSource1, kLegacy); }},
      {"injected GetAll error", "fail GetAll 1 - -",
       [] { return dbus_get_properties(kImageBus, kSource1, kLegacy); }},
      {"GetAll with wrong signature", "badsig GetAll 1",
       [] { return dbus_get_properties(kImageBus, kSource1, kLegacy); }},
      {"Get with wrong signature", "badsig Get 1",
       [] { return dbus_get_property(kImageBus, kSource1, kLegacy, "Brightness"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.command) {
      // Each fault is armed for one call and used up by the read below, so it does not leak into
      // the next case.
      ASSERT_EQ(sim()->command(c.command), "OK");
    }
    lumotest::LogCapture log;
    GVariant *result = c.call();
    EXPECT_EQ(result, nullptr);
    // Releases a value that should not have come, so that a failure here is not reported as a leak
    // as well.
    if (result)
      g_variant_unref(result);
    EXPECT_TRUE(log.none());
  }
  // The daemon still answers after all that.
  g_autoptr(GVariant) dict = dbus_get_properties(kImageBus, kSource1, kLegacy);
  ASSERT_NE(dict, nullptr);
  EXPECT_TRUE(g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT));
}

// Values are handed out whatever their type: the readers check them.
TEST_F(ImageControlTest, LookupsDoNotCheckTheValueType) {
  // Spoils the first GetAll, which is the legacy one; both keys looked up below are legacy keys.
  ASSERT_EQ(sim()->command("wrongtype GetAll 1"), "OK");
  Snapshot snap;
  // The fill succeeds because the reply is still a dictionary of variants; the types inside it are
  // not examined.
  ASSERT_TRUE(lumo_get_properties(&snap.p));
  GVariant *value = nullptr;
  ASSERT_TRUE(lumo_lookup_value(&snap.p, LUMO_KEY_BRIGHTNESS, &value));  // Brightness as a string now
  EXPECT_TRUE(g_variant_is_of_type(value, G_VARIANT_TYPE_STRING));
  // A successful lookup hands the caller a reference of its own, to be released apart from the
  // snapshot.
  g_variant_unref(value);
  ASSERT_TRUE(lumo_lookup_value(&snap.p, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, &value));  // WDR as an int32
  EXPECT_TRUE(g_variant_is_of_type(value, G_VARIANT_TYPE_INT32));
  g_variant_unref(value);
}

}  // namespace
