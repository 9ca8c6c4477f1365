// Output pointers that a caller passes as NULL: each is refused with GLib's
// assertion-failed warning, after the checks that come before it, and
// nothing is written through any pointer the call was given.  No bus: every
// one of these checks comes before the library would look at the daemon.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "lumo-imaging.h"

namespace {

// A snapshot that passes the checks before `out`: any map will do, since
// the pointer tests come before the key is looked up.
struct Snapshot {
  Snapshot() {
    map = g_hash_table_new(g_direct_hash, g_direct_equal);
    props.timg_mapping = map;
  }
  ~Snapshot() { g_hash_table_unref(map); }
  GHashTable *map;
  LumoProperties props = {};
};

constexpr gint32 kUntouched = 77;
constexpr guint32 kReservedUntouched = 0xDEADBEEF;

struct Case {
  const char *name;
  // Makes the call; returns its result and reports, through the two words,
  // what the call left in the caller's source number and reserved word.
  std::function<gboolean(gint32 *source, guint32 *reserved)> call;
  const char *warning;
  gint32 source_after;
  guint32 reserved_after;
};

TEST(NullOutputs, RefusedWithTheWarningOfTheFirstFailedCheck) {
  const Case cases[] = {
      {"lookup_value out",
       [](gint32 *, guint32 *) { Snapshot s; return lumo_lookup_value(&s.props, LUMO_KEY_BRIGHTNESS, NULL); },
       "lumo_lookup_value: assertion 'out != NULL' failed", kUntouched, kReservedUntouched},
      {"lookup_value: props comes first",
       [](gint32 *, guint32 *) { return lumo_lookup_value(NULL, LUMO_KEY_BRIGHTNESS, NULL); },
       "lumo_lookup_value: assertion 'props != NULL' failed", kUntouched, kReservedUntouched},
      {"lookup_value: the map comes before out",
       [](gint32 *, guint32 *) {
         LumoProperties p = {};
         return lumo_lookup_value(&p, LUMO_KEY_BRIGHTNESS, NULL);
       },
       "lumo_lookup_value: assertion 'props->timg_mapping != NULL' failed", kUntouched, kReservedUntouched},
      {"get_range out",
       [](gint32 *, guint32 *) { Snapshot s; return lumo_get_range(&s.props, LUMO_KEY_BRIGHTNESS, NULL); },
       "lumo_get_range: assertion 'out != NULL' failed", kUntouched, kReservedUntouched},
      {"get_range out, key without a map entry",
       [](gint32 *, guint32 *) { Snapshot s; return lumo_get_range(&s.props, -1, NULL); },
       "lumo_get_range: assertion 'out != NULL' failed", kUntouched, kReservedUntouched},
      {"get_range: the map comes before out",
       [](gint32 *, guint32 *) {
         LumoProperties p = {};
         return lumo_get_range(&p, LUMO_KEY_BRIGHTNESS, NULL);
       },
       "lumo_get_range: assertion 'props->timg_mapping != NULL' failed", kUntouched, kReservedUntouched},
      {"exists_video_source source_out",
       [](gint32 *, guint32 *reserved) { return lumo_exists_video_source("0", NULL, reserved); },
       "lumo_exists_video_source: assertion 'source_out != NULL' failed", kUntouched, 0},
      {"exists_video_source reserved",
       [](gint32 *source, guint32 *) { return lumo_exists_video_source("0", source, NULL); },
       "lumo_exists_video_source: assertion 'reserved != NULL' failed", kUntouched, kReservedUntouched},
      {"exists_video_source: the token comes first",
       [](gint32 *, guint32 *) { return lumo_exists_video_source(NULL, NULL, NULL); },
       "lumo_exists_video_source: assertion 'source != NULL' failed", kUntouched, kReservedUntouched},
      {"exists_video_source: source_out before reserved",
       [](gint32 *, guint32 *) { return lumo_exists_video_source("0", NULL, NULL); },
       "lumo_exists_video_source: assertion 'source_out != NULL' failed", kUntouched, kReservedUntouched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gint32 source = kUntouched;
    guint32 reserved = kReservedUntouched;
    lumotest::LogCapture log;
    EXPECT_FALSE(c.call(&source, &reserved));
    EXPECT_TRUE(log.only_critical(c.warning));
    EXPECT_EQ(source, c.source_after);
    EXPECT_EQ(reserved, c.reserved_after);
  }
}

}  // namespace
