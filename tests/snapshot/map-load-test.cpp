// The map is created when the library is loaded and destroyed when it is
// unloaded.  This program does not link the library: it loads the built
// shared object itself, asks for the map with no other set-up, and unloads
// it again (under LeakSanitizer a map left behind is reported as a leak).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "lumo-imaging.h"
#include "settings-table.h"

namespace {

using GetMap = void (*)(GHashTable **);

class LoadTime : public lumotest::BusTest {};

TEST_F(LoadTime, MapIsCreatedAtLoadAndFilledAtTheFirstRequest) {
  // The library leaves the platform functions to the host process: the
  // stand-ins play that part, loaded first and globally.
  void *platform = dlopen(LUMO_STANDIN_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(platform, nullptr) << dlerror();
  void *lib = dlopen(LUMO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto get_map = reinterpret_cast<GetMap>(dlsym(lib, "vorn_onvif_get_map"));
  ASSERT_NE(get_map, nullptr) << dlerror();

  GHashTable *map = nullptr;
  get_map(&map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(g_hash_table_size(map), lumo::settings::property_count(true));
  const auto *entry =
      static_cast<const VornOnvifMapEntry *>(g_hash_table_lookup(map, GINT_TO_POINTER(LUMO_KEY_EXPOSURE_TIME)));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, "ManualShutter");

  ASSERT_EQ(dlclose(lib), 0);
  // Really unloaded, so its finaliser has run.
  void *still = dlopen(LUMO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still)
    dlclose(still);
  dlclose(platform);
}

}  // namespace
