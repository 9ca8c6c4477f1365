// Fuzz target: the simulator's profile reader on arbitrary file contents,
// read once as a profile of each daemon.
//
// Input: the file.
//
// A refused file gets a message; an accepted one must be a profile the
// simulator can serve: at most kMaxSources sources, the legacy category first
// and a stream category only for the image-control daemon, values that are
// int32 or strings with a range of their kind, ranges that turn into the
// daemon's `ai` / `as`, and one warning for each value that its own range
// refuses and for each numeric range whose minimum exceeds its maximum.
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz.h"
#include "profile.h"

namespace {

char *profile_path = nullptr;

void remove_profile() {
  if (profile_path != nullptr)
    g_unlink(profile_path);
  g_clear_pointer(&profile_path, g_free);
}

void check_range(const sim::PropertyDef &p) {
  const bool numeric = g_variant_is_of_type(p.value.get(), G_VARIANT_TYPE_INT32);
  FUZZ_CHECK(numeric || g_variant_is_of_type(p.value.get(), G_VARIANT_TYPE_STRING));
  g_autoptr(GVariant) range = p.range.to_variant();
  if (range != nullptr)
    g_variant_ref_sink(range);
  switch (p.range.kind) {
    case sim::Range::Kind::None:
      FUZZ_CHECK(range == nullptr);
      break;
    case sim::Range::Kind::Numeric: {
      FUZZ_CHECK(numeric && g_variant_is_of_type(range, G_VARIANT_TYPE("ai")));
      gsize n = 0;
      const gint32 *pair = static_cast<const gint32 *>(g_variant_get_fixed_array(range, &n, sizeof(gint32)));
      FUZZ_CHECK(n == 2 && pair[0] == p.range.min && pair[1] == p.range.max);
      break;
    }
    case sim::Range::Kind::Words:
      FUZZ_CHECK(!numeric && g_variant_is_of_type(range, G_VARIANT_TYPE_STRING_ARRAY));
      FUZZ_CHECK(g_variant_n_children(range) == p.range.words.size());
      break;
  }
}

void load_as(sim::Daemon daemon) {
  sim::Profile profile;
  std::string error;
  std::vector<std::string> warnings;
  if (!sim::load_profile(profile_path, daemon, &profile, &error, &warnings)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(profile.daemon == daemon);
  FUZZ_CHECK(profile.sources <= sim::kMaxSources);
  FUZZ_CHECK(profile.categories.size() == 1 ||
             (profile.categories.size() == 2 && daemon == sim::Daemon::ImageControl));
  FUZZ_CHECK(profile.categories[0].interface == sim::kLegacyInterface);
  if (profile.categories.size() == 2)
    FUZZ_CHECK(profile.categories[1].interface == sim::kStreamInterface);
  size_t expected_warnings = 0;
  for (const sim::CategoryDef &category : profile.categories) {
    for (const sim::PropertyDef &p : category.props) {
      FUZZ_CHECK(!p.name.empty() && g_utf8_validate(p.name.c_str(), -1, nullptr));
      check_range(p);
      const std::string type = g_variant_get_type_string(p.value.get());
      if (!sim::check_value(p.name, type, p.range, p.value.get()).empty())
        expected_warnings++;
      if (p.range.kind == sim::Range::Kind::Numeric && p.range.min > p.range.max)
        expected_warnings++;
    }
  }
  FUZZ_CHECK(warnings.size() == expected_warnings);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_autoptr(GError) error = nullptr;
  const int fd = g_file_open_tmp("lumo-fuzz-profile-XXXXXX.json", &profile_path, &error);
  FUZZ_CHECK(fd >= 0);
  close(fd);
  atexit(remove_profile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Rewritten in place: g_file_set_contents would sync a new file each run.
  FILE *f = fopen(profile_path, "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(fclose(f) == 0);
  load_as(sim::Daemon::ImageControl);
  load_as(sim::Daemon::VideoControl);
  return 0;
}
