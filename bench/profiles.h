// Simulator profiles of a given size, generated at run time from the
// properties and ranges that the shipped profile serves.
#ifndef LUMO_BENCH_PROFILES_H
#define LUMO_BENCH_PROFILES_H

#include <gio/gio.h>

#include <random>
#include <string>
#include <vector>

namespace bench {

// One property as a profile holds it: an int32 or string value and a range
// (ai or as), or none.
struct ProfileEntry {
  std::string name;
  bool is_int = true;
  gint32 number = 0;
  std::string word;
  bool has_range = false;
  gint32 min = 0, max = 0;
  std::vector<std::string> words;
};

struct ProfileTemplate {
  std::vector<ProfileEntry> legacy, stream;
};

// Reads both categories of source 1 from the image-control daemon now on
// the bus, values and ranges; keeps of the legacy category only what the
// library maps.  False with a message when a call fails.
bool read_template(GDBusConnection *conn, ProfileTemplate *out, std::string *error);

// Writes a profile to `path` whose two dictionaries hold `entries` each:
// the template's properties plus filler properties, in shuffled order.
bool write_profile(const std::string &path, const ProfileTemplate &tmpl, size_t entries, std::mt19937 *rng,
                   std::string *error);

}  // namespace bench

#endif  // LUMO_BENCH_PROFILES_H
