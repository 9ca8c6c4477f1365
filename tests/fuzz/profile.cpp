// Fuzz target: the simulator's profile reader on arbitrary file contents,
// read once as a profile of each daemon.
//
// Input: the file.
//
// No file that json-glib would nest deeper than the simulator's limit, or
// read as several values, gets past its checks before parsing.  A refused file gets a message; an accepted
// one must be a profile the simulator can serve: at most kMaxSources
// sources, the legacy category first
// and a stream category only for the image-control daemon, values that are
// int32 or strings with a range of their kind, ranges that turn into the
// daemon's `ai` / `as`, and one warning for each value that its own range
// refuses and for each numeric range whose minimum exceeds its maximum.
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json-glib/json-glib.h>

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

// Inputs up to this size are also parsed here, unguarded: json-glib's
// recursion is safe that far.
constexpr size_t kParsedHere = 16 * 1024;

// How json-glib itself reads the input, as far as it parses it: how deep it
// nests arrays and objects, how many it finds at the top level.  Zeros for
// inputs too large to parse here.
struct Parsed {
  int now = 0, depth = 0, roots = 0;
};

Parsed parse_here(const uint8_t *data, size_t size) {
  Parsed parsed;
  if (size > kParsedHere)
    return parsed;
  g_autoptr(JsonParser) parser = json_parser_new();
  auto open = +[](JsonParser *, gpointer d) {
    auto *p = static_cast<Parsed *>(d);
    p->now++;
    p->depth = MAX(p->depth, p->now);
  };
  auto close = +[](JsonParser *, gpointer, gpointer d) {
    auto *p = static_cast<Parsed *>(d);
    if (--p->now == 0)
      p->roots++;
  };
  for (const char *signal : {"object-start", "array-start"}) g_signal_connect(parser, signal, G_CALLBACK(open), &parsed);
  for (const char *signal : {"object-end", "array-end"}) g_signal_connect(parser, signal, G_CALLBACK(close), &parsed);
  json_parser_load_from_data(parser, reinterpret_cast<const char *>(data), static_cast<gssize>(size), nullptr);
  return parsed;
}

void load_as(sim::Daemon daemon, const Parsed &parsed) {
  sim::Profile profile;
  std::string error;
  std::vector<std::string> warnings;
  const bool loaded = sim::load_profile(profile_path, daemon, &profile, &error, &warnings);
  // The checks before parsing must see at least what the parser would: no
  // file they let through nests deeper than the limit or holds a second
  // value at the top level.
  const char *want = parsed.depth > sim::kMaxProfileDepth ? "nested deeper than"
                     : parsed.roots > 1                    ? "more than one value at the top level"
                                                           : nullptr;
  if (want != nullptr && error.find(want) == std::string::npos) {
    fprintf(stderr, "json-glib: %d levels, %d values; the simulator: %s\n", parsed.depth, parsed.roots,
            loaded ? "accepted" : error.c_str());
    FUZZ_CHECK(!"the checks before parsing see what json-glib sees");
  }
  if (!loaded) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(profile.daemon == daemon);
  FUZZ_CHECK(profile.sources <= sim::kMaxSources);
  FUZZ_CHECK(profile.categories.size() == 1 ||
             (profile.categories.size() == 2 && daemon == sim::Daemon::ImageControl));
  FUZZ_CHECK(profile.categories[0].interface == vorn::kLegacyInterface);
  if (profile.categories.size() == 2)
    FUZZ_CHECK(profile.categories[1].interface == vorn::kStreamInterface);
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
  const Parsed parsed = parse_here(data, size);
  load_as(sim::Daemon::ImageControl, parsed);
  load_as(sim::Daemon::VideoControl, parsed);
  return 0;
}
