// Camera profiles: which daemon is played, how many video sources it has, and
// per category the properties with their starting values and ranges.  A
// profile is read from a JSON file that is treated as untrusted input.
#ifndef LUMO_SIM_PROFILE_H
#define LUMO_SIM_PROFILE_H

#include <glib.h>

#include <string>
#include <vector>

#include "daemons.h"
#include "variant-ref.h"

namespace sim {

// The daemons played and their names are the library's (daemons.h); a
// simulator never plays vorn::Daemon::None.
using vorn::Daemon;
using vorn::VariantRef;

// The highest source count a profile or --sources may ask for.
constexpr guint kMaxSources = 64;

// Profiles larger or nested deeper than this are refused unparsed.  The
// shipped ones are a few kilobytes, four levels deep.
constexpr size_t kMaxProfileBytes = 1024 * 1024;
constexpr int kMaxProfileDepth = 16;

const char *daemon_word(Daemon d);  // "image-control" / "video-control"

struct Range {
  enum class Kind { None, Numeric, Words };
  Kind kind = Kind::None;
  gint32 min = 0, max = 0;         // Numeric
  std::vector<std::string> words;  // Words

  // The range as the daemon sends it: `ai` [min, max] or `as`; NULL for None.
  GVariant *to_variant() const;
};

struct PropertyDef {
  std::string name;
  VariantRef value;  // int32 or string
  Range range;
};

struct CategoryDef {
  std::string interface;  // vorn::kLegacyInterface or vorn::kStreamInterface
  std::vector<PropertyDef> props;
};

struct Profile {
  Daemon daemon = Daemon::ImageControl;
  guint sources = 1;
  std::vector<CategoryDef> categories;  // legacy first, then stream if any
};

// Reads the profile at `path`.  `expected` is the daemon the caller means to
// play with it; a profile for the other daemon is refused.  On failure returns
// false and sets `error` to a message naming the file and the fault.
// Values outside their own range are accepted (profiles of faulty cameras are
// useful); each is reported in `warnings`.
bool load_profile(const std::string &path, Daemon expected, Profile *out, std::string *error,
                  std::vector<std::string> *warnings);

// Why `value` may not be stored under the property `name`, whose values have
// the GVariant type `type` ("i", "s", ...) and the range `range`; empty when
// it may.  The message names the property and what is allowed.
std::string check_value(const std::string &name, const std::string &type, const Range &range, GVariant *value);

}  // namespace sim

#endif  // LUMO_SIM_PROFILE_H
