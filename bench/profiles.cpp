/*
 * Turns what a running daemon reports over D-Bus into property lists, and such lists, padded to a
 * chosen size, into a JSON file. Reading takes two calls per category: GetAll yields names and
 * values, then GetRanges is asked about just the names kept, and its answers are joined to the
 * entries by name. Writing starts from the lists that read_template filled, so that has to succeed
 * first. Both dictionaries draw on the caller's one random generator, legacy before stream.
 */
#include "profiles.h"

#include <algorithm>

#include "daemons.h"
#include "lumo-imaging.h"

namespace bench {

namespace {

constexpr int kTimeoutMs = 10000;

// Makes one blocking call; the caller owns the reply. A failure gives nullptr and its cause is
// dropped. A reply of another type than (a{sv}) also counts as a failure, so callers can take
// child 0 as the dictionary without checking.
GVariant *call(GDBusConnection *conn, const char *interface, const char *method, GVariant *params) {
  g_autofree char *path = vorn::object_path(vorn::Daemon::ImageControl, 1);
  return g_dbus_connection_call_sync(conn, vorn::kImageControlBus, path, interface, method, params,
                                     G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                                     nullptr);
}

// The entries of one category; `keep` filters by name.
bool read_category(GDBusConnection *conn, const char *interface, bool mapped_only, std::vector<ProfileEntry> *out) {
  g_autoptr(GVariant) all = call(conn, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface));
  if (all == nullptr) return false;
  g_autoptr(GVariant) props = g_variant_get_child_value(all, 0);

  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  std::vector<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, props);
  const char *name = nullptr;
  GVariant *value = nullptr;
  // With &s the name stays inside props, while v hands over a new reference to the value; the
  // autoptr in the body releases it on the continue paths too.
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    g_autoptr(GVariant) owned = value;
    // Without the filter an entry counts as mapped from the start and the search is skipped; with
    // it, a null map keeps nothing.
    bool mapped = !mapped_only;
    if (mapped_only && map != nullptr) {
      GHashTableIter m;
      gpointer e = nullptr;
      g_hash_table_iter_init(&m, map);
      while (!mapped && g_hash_table_iter_next(&m, nullptr, &e))
        mapped = g_strcmp0(static_cast<const VornOnvifMapEntry *>(e)->name, name) == 0;
    }
    if (!mapped) continue;
    ProfileEntry entry;
    entry.name = name;
    if (g_variant_is_of_type(owned, G_VARIANT_TYPE_INT32)) {
      entry.number = g_variant_get_int32(owned);
    } else if (g_variant_is_of_type(owned, G_VARIANT_TYPE_STRING)) {
      entry.is_int = false;
      entry.word = g_variant_get_string(owned, nullptr);
    } else {
      continue;
    }
    names.push_back(entry.name);
    out->push_back(entry);
  }

  // The pointers borrow from names, so they are taken once names has stopped growing: a push_back
  // could move the strings. The array has no closing NULL, hence the explicit length in the call.
  std::vector<const char *> strv;
  for (const std::string &n : names) strv.push_back(n.c_str());
  g_autoptr(GVariant) reply =
      call(conn, vorn::kImageControlProperties, vorn::kGetRanges,
           g_variant_new("(s@as)", interface, g_variant_new_strv(strv.data(), static_cast<gssize>(strv.size()))));
  if (reply == nullptr) return false;
  g_autoptr(GVariant) ranges = g_variant_get_child_value(reply, 0);
  for (ProfileEntry &entry : *out) {
    g_autoptr(GVariant) r = g_variant_lookup_value(ranges, entry.name.c_str(), nullptr);
    if (r == nullptr) continue;
    // Both limits are read by index below, so an ai of any other length is treated as no range.
    if (entry.is_int && g_variant_is_of_type(r, G_VARIANT_TYPE("ai")) && g_variant_n_children(r) == 2) {
      gsize n = 0;
      const auto *limits = static_cast<const gint32 *>(g_variant_get_fixed_array(r, &n, sizeof(gint32)));
      entry.has_range = true;
      entry.min = limits[0];
      entry.max = limits[1];
    } else if (!entry.is_int && g_variant_is_of_type(r, G_VARIANT_TYPE_STRING_ARRAY)) {
      entry.has_range = true;
      // Only the array is freed here: its strings belong to r, and emplace_back copies them before
      // r is released.
      g_autofree const char **words = g_variant_get_strv(r, nullptr);
      for (const char **w = words; *w != nullptr; w++) entry.words.emplace_back(*w);
    }
  }
  return true;
}

void json_string(std::string *out, const std::string &s) {
  out->push_back('"');
  // As a signed char, a UTF-8 byte of 0x80 or more would be negative and pass for a control
  // character below; unsigned, it is copied unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char esc[8];
      g_snprintf(esc, sizeof esc, "\\u%04x", c);
      out->append(esc);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// Keeps the order of the vector. An int entry comes out as "Overlay.L.Level0": {"value": 0,
// "range": [0, 100]}, and the range part is left out when has_range is false.
void json_category(std::string *out, const std::vector<ProfileEntry> &entries) {
  out->append("{\n");
  for (size_t i = 0; i < entries.size(); i++) {
    const ProfileEntry &e = entries[i];
    out->append("    ");
    json_string(out, e.name);
    out->append(": {\"value\": ");
    if (e.is_int)
      out->append(std::to_string(e.number));
    else
      json_string(out, e.word);
    if (e.has_range) {
      out->append(", \"range\": [");
      if (e.is_int) {
        out->append(std::to_string(e.min) + ", " + std::to_string(e.max));
      } else {
        for (size_t w = 0; w < e.words.size(); w++) {
          if (w > 0) out->append(", ");
          json_string(out, e.words[w]);
        }
      }
      out->push_back(']');
    }
    out->append(i + 1 < entries.size() ? "},\n" : "}\n");
  }
  out->append("  }");
}

// The template's entries plus fillers up to `entries`, shuffled.  Fillers
// look like the properties of other subsystems of a camera.
std::vector<ProfileEntry> fill(const std::vector<ProfileEntry> &base, size_t entries, const char *tag,
                               std::mt19937 *rng) {
  static const char *const kAreas[] = {"Overlay", "Audio", "Motion", "Privacy", "Ptz", "Led", "Storage", "Tamper"};
  static const char *const kItems[] = {"Level", "Mode", "Threshold", "Delay", "Color", "Enabled"};
  std::vector<ProfileEntry> out = base;
  // A base that already has `entries` or more gets no fillers and is not cut.
  for (size_t i = 0; out.size() < entries; i++) {
    ProfileEntry e;
    // For i = 9 and tag L this gives Audio.L.Mode9: area 9 % 8 = 1, item (9 / 8) % 6 = 1. Areas
    // and items repeat after 48 fillers, so the number at the end is what keeps the names
    // distinct.
    e.name = std::string(kAreas[i % G_N_ELEMENTS(kAreas)]) + "." + tag + "." +
             kItems[(i / G_N_ELEMENTS(kAreas)) % G_N_ELEMENTS(kItems)] + std::to_string(i);
    e.has_range = true;
    if (i % 2 == 0) {
      e.number = static_cast<gint32>(i % 101);
      e.min = 0;
      e.max = 100;
    } else {
      e.is_int = false;
      e.word = "off";
      e.words = {"off", "on"};
    }
    out.push_back(e);
  }
  std::shuffle(out.begin(), out.end(), *rng);
  return out;
}

}  // namespace

bool read_template(GDBusConnection *conn, ProfileTemplate *out, std::string *error) {
  out->legacy.clear();
  out->stream.clear();
  // The stream category is not read once the legacy one has failed. After a failure *out can hold
  // entries that never got their ranges.
  if (!read_category(conn, vorn::kLegacyInterface, true, &out->legacy) ||
      !read_category(conn, vorn::kStreamInterface, false, &out->stream)) {
    *error = "cannot read the shipped profile back from the simulator";
    return false;
  }
  return true;
}

bool write_profile(const std::string &path, const ProfileTemplate &tmpl, size_t entries, std::mt19937 *rng,
                   std::string *error) {
  std::string json = "{\n  \"comment\": \"generated by lumo-bench: ";
  json += std::to_string(entries) + " entries per dictionary, shuffled\",\n";
  json += "  \"daemon\": \"image-control\",\n  \"sources\": 1,\n  \"legacy\": ";
  json_category(&json, fill(tmpl.legacy, entries, "L", rng));
  json += ",\n  \"stream\": ";
  json_category(&json, fill(tmpl.stream, entries, "S", rng));
  json += "\n}\n";
  g_autoptr(GError) err = nullptr;
  if (!g_file_set_contents(path.c_str(), json.c_str(), static_cast<gssize>(json.size()), &err)) {
    *error = std::string("cannot write ") + path + ": " + err->message;
    return false;
  }
  return true;
}

}  // namespace bench
