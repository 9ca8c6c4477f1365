/*
 * Runs the same imaging requests through the library and as plain D-Bus calls. prepare_target must
 * succeed first: it takes one snapshot through the library and keeps the connection, object path
 * and property names that the bare calls send. A Requests object then borrows that Target, while
 * its library calls work in an arena of its own, which grows until end_request is called. For the
 * options, a key table built at compile time drives both range_lookups and builders, so cell i of
 * the ranges array belongs to row i of the table.
 */
#include "requests.h"

#include <array>

#include "daemons.h"
#include "settings-table.h"
#include "tresk-standin.h"

namespace bench {

namespace {

constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr int kTimeoutMs = 10000;

enum class Builder { Float, Enum, StringEnum, FocusModes, ToneModes };

struct OptionKey {
  gint32 key;
  Builder builder;
};

using lumo::settings::Kind;
using lumo::settings::kSettings;

// The builder GetOptions uses for an offered setting.  The focus modes come
// from the focus service; the tone compensation modes are a fixed list.
constexpr Builder builder_of(const lumo::settings::Setting &s) {
  // The two key tests come before the kind tests, so these settings get their special builder
  // whatever kind the table gives them.
  if (s.key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE) return Builder::FocusModes;
  if (s.key == LUMO_KEY_TONE_COMPENSATION_MODES) return Builder::ToneModes;
  if (s.kind == Kind::Mode) return Builder::Enum;
  if (s.kind == Kind::StringMode) return Builder::StringEnum;
  return Builder::Float;
}

// Adds each bool as 0 or 1. The result sizes the array in option_keys, which filters by the same
// test, so its index ends exactly at the array's size.
constexpr size_t offered_count() {
  size_t n = 0;
  for (const auto &s : kSettings) n += lumo::settings::offered(s);
  return n;
}

// What GetOptions asks of the library, setting by setting: the offered rows
// of the table of settings, in its order.
constexpr std::array<OptionKey, offered_count()> option_keys() {
  std::array<OptionKey, offered_count()> keys{};
  size_t n = 0;
  for (const auto &s : kSettings)
    if (lumo::settings::offered(s)) keys[n++] = OptionKey{s.key, builder_of(s)};
  return keys;
}

constexpr auto kOptionKeys = option_keys();
constexpr size_t kNOptionKeys = kOptionKeys.size();

// The three settings a save writes.
constexpr gint32 kSaveKeys[3] = {LUMO_KEY_BRIGHTNESS, LUMO_KEY_CONTRAST, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE};

// The names of the mapped properties of `category` that `dict` holds, in
// the order in which the library walks its map.
std::vector<std::string> mapped_names(GHashTable *map, GVariant *dict, gint32 category) {
  std::vector<std::string> names;
  // A category without a snapshot gives no names, which spares the lookup below a null dictionary.
  if (dict == nullptr) return names;
  GHashTableIter iter;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iter, map);
  while (g_hash_table_iter_next(&iter, nullptr, &value)) {
    const auto *entry = static_cast<const VornOnvifMapEntry *>(value);
    if (entry->category != category) continue;
    g_autoptr(GVariant) found = g_variant_lookup_value(dict, entry->name, nullptr);
    if (found != nullptr) names.emplace_back(entry->name);
  }
  return names;
}

}  // namespace

bool prepare_target(Target *t, std::string *error) {
  // Drops the connection of an earlier call, so a Target can be prepared again; conn then stays
  // null unless this run succeeds.
  g_clear_object(&t->conn);
  g_autoptr(GError) err = nullptr;
  g_autoptr(GDBusConnection) conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (conn == nullptr) {
    *error = std::string("no system bus: ") + err->message;
    return false;
  }
  g_autofree char *path = vorn::object_path(vorn::Daemon::ImageControl, 1);
  t->path = path;

  struct soap *s = tresk_soap_new();
  tresk_soap_set_checking(s, FALSE);
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  bool ok = lumo_get_properties(&props) && props.stream_props != nullptr;
  if (ok) {
    struct tt__ImagingSettings20 settings = {};
    ok = lumo_get_settings(&props, &settings) && settings.Brightness != nullptr;
  }
  if (ok) {
    // The names are copied into strings here, because the snapshot they are looked up in is
    // released below, before the function returns.
    t->legacy_names = mapped_names(props.timg_mapping, props.legacy_props, LUMO_CATEGORY_LEGACY);
    t->stream_names = mapped_names(props.timg_mapping, props.stream_props, LUMO_CATEGORY_STREAM);
    t->legacy_entries = g_variant_n_children(props.legacy_props);
    t->stream_entries = g_variant_n_children(props.stream_props);
    // Stops at the first setting without a daemon name, since a bare save needs all three.
    for (int i = 0; i < 3 && ok; i++) {
      const char *name = lumo_get_property_name(&props, kSaveKeys[i]);
      ok = name != nullptr;
      if (ok) t->save_names[i] = name;
    }
  }
  lumo_free_properties(&props);
  tresk_soap_free(s);
  if (!ok) {
    *error = "the library could not read video source 1 of the simulator";
    return false;
  }
  // Moves the reference into the Target; otherwise the autoptr would drop it on return. ~Target or
  // the next prepare_target releases it.
  t->conn = static_cast<GDBusConnection *>(g_steal_pointer(&conn));
  return true;
}

size_t Requests::n_option_keys() { return kNOptionKeys; }

// Keeps a reference to t and raw pointers into its name strings. The Target must therefore outlive
// this object, and must not be prepared again meanwhile, as that replaces the strings.
Requests::Requests(const Target &t) : t_(t) {
  s_ = tresk_soap_new();
  tresk_soap_set_checking(s_, FALSE);
  // The focus service's modes, as a server hands them to the builder.
  const gint32 modes[] = {1, 0};
  // The new variant is floating; sinking it gives this object a reference that lasts over many
  // builder calls until the destructor. The values are copied, so the local array may go.
  focus_range_ = g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, modes, 2, sizeof(gint32)));
  for (const std::string &n : t.legacy_names) legacy_names_.push_back(n.c_str());
  for (const std::string &n : t.stream_names) stream_names_.push_back(n.c_str());
}

Requests::~Requests() {
  g_variant_unref(focus_range_);
  tresk_soap_free(s_);
}

void Requests::end_request() { tresk_soap_end(s_); }

bool Requests::reader(LumoProperties *props) {
  struct tt__ImagingSettings20 settings = {};
  return lumo_get_settings(props, &settings);
}

// The caller owns the references stored in ranges and has to release the non-null ones, as
// lib_options does.
void Requests::range_lookups(LumoProperties *props, GVariant **ranges) {
  for (size_t i = 0; i < kNOptionKeys; i++) {
    ranges[i] = nullptr;
    const OptionKey &k = kOptionKeys[i];
    if (k.builder == Builder::FocusModes || k.builder == Builder::ToneModes) continue;
    // Set back to NULL on failure, because builders and the release loop take a non-null cell for
    // a valid range.
    if (!lumo_get_range(props, k.key, &ranges[i])) ranges[i] = nullptr;
  }
}

// Expects ranges as range_lookups left it. A NULL cell skips the setting, except for the focus and
// tone modes, whose cells are NULL by design: the first uses focus_range_, the second needs no
// range.
void Requests::builders(LumoProperties *props, GVariant *const *ranges) {
  for (size_t i = 0; i < kNOptionKeys; i++) {
    const OptionKey &k = kOptionKeys[i];
    GVariant *range = ranges[i];
    // Fresh for each key, so no builder sees the result of the one before.
    LumoEnumRange er = {};
    LumoEnumStringRange sr = {};
    switch (k.builder) {
      case Builder::Float:
        if (range != nullptr) lumo_get_float_range(props, range);
        break;
      case Builder::Enum:
        if (range != nullptr) lumo_get_enum_range(props, k.key, range, &er);
        break;
      case Builder::StringEnum:
        if (range != nullptr) lumo_get_string_enum_range(props, k.key, range, &sr);
        break;
      case Builder::FocusModes:
        lumo_get_enum_range(props, k.key, focus_range_, &er);
        break;
      case Builder::ToneModes:
        // A fixed list, offered when the daemon has the level and the mode.
        if (lumo_property_supported(props, LUMO_KEY_TONE_COMPENSATION) &&
            lumo_get_property_name(props, k.key) != nullptr)
          lumo_get_string_enum_range(props, k.key, nullptr, &sr);
        break;
    }
  }
}

bool Requests::lib_settings() {
  LumoProperties props = {};
  props.s = s_;
  props.source = 1;
  bool ok = lumo_get_properties(&props);
  if (ok) ok = reader(&props);
  // Runs after a failed fetch as well, so a partly filled snapshot is released too.
  lumo_free_properties(&props);
  return ok;
}

bool Requests::lib_options() {
  LumoProperties props = {};
  props.s = s_;
  props.source = 1;
  bool ok = lumo_get_ranges(&props);
  if (ok) {
    GVariant *ranges[kNOptionKeys];
    range_lookups(&props, ranges);
    builders(&props, ranges);
    for (GVariant *r : ranges)
      if (r != nullptr) g_variant_unref(r);
  }
  lumo_free_properties(&props);
  return ok;
}

// Successive saves alternate, so each one changes the values of the save before: the first writes
// 40, 40 and off, the second 60, 60 and on, the third 40, 40 and off again. The flag turns before
// the send, so a failed save also counts as a turn.
bool Requests::lib_save() {
  const gint32 level = flip_lib_ ? 60 : 40;
  const char *wdr = flip_lib_ ? "on" : "off";
  flip_lib_ = !flip_lib_;
  LumoSaveProperties set = {};
  lumo_save_properties_add(&set, kSaveKeys[0], g_variant_new_int32(level));
  lumo_save_properties_add(&set, kSaveKeys[1], g_variant_new_int32(level));
  lumo_save_properties_add(&set, kSaveKeys[2], g_variant_new_string(wdr));
  return lumo_save_properties(&set, 1);
}

GVariant *Requests::call(const char *interface, const char *method, GVariant *params, const GVariantType *reply) {
  return g_dbus_connection_call_sync(t_.conn, vorn::kImageControlBus, t_.path.c_str(), interface, method, params,
                                     reply, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
}

// Both calls are made even if the first fails, as the replies are checked together at the end.
// Their contents are not unpacked.
bool Requests::bare_get_all() {
  g_autoptr(GVariant) legacy =
      call(kProperties, "GetAll", g_variant_new("(s)", vorn::kLegacyInterface), G_VARIANT_TYPE("(a{sv})"));
  g_autoptr(GVariant) stream =
      call(kProperties, "GetAll", g_variant_new("(s)", vorn::kStreamInterface), G_VARIANT_TYPE("(a{sv})"));
  return legacy != nullptr && stream != nullptr;
}

bool Requests::bare_settings() { return bare_get_all(); }

// Makes four round trips when all goes well: two GetAll, then one GetRanges per category with the
// names found by prepare_target. A failed GetAll ends it before any range is asked for.
bool Requests::bare_options() {
  if (!bare_get_all()) return false;
  g_autoptr(GVariant) legacy =
      call(vorn::kImageControlProperties, vorn::kGetRanges,
           g_variant_new("(s@as)", vorn::kLegacyInterface,
                         g_variant_new_strv(legacy_names_.data(), static_cast<gssize>(legacy_names_.size()))),
           G_VARIANT_TYPE("(a{sv})"));
  g_autoptr(GVariant) stream =
      call(vorn::kImageControlProperties, vorn::kGetRanges,
           g_variant_new("(s@as)", vorn::kStreamInterface,
                         g_variant_new_strv(stream_names_.data(), static_cast<gssize>(stream_names_.size()))),
           G_VARIANT_TYPE("(a{sv})"));
  return legacy != nullptr && stream != nullptr;
}

// Writes the same sequence of values as lib_save but keeps its own flag, so mixing the two forms
// does not disturb either alternation.
bool Requests::bare_save() {
  const gint32 level = flip_bare_ ? 60 : 40;
  const char *wdr = flip_bare_ ? "on" : "off";
  flip_bare_ = !flip_bare_;
  GVariantBuilder pairs;
  g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(sv)"));
  g_variant_builder_add(&pairs, "(sv)", t_.save_names[0].c_str(), g_variant_new_int32(level));
  g_variant_builder_add(&pairs, "(sv)", t_.save_names[1].c_str(), g_variant_new_int32(level));
  g_variant_builder_add(&pairs, "(sv)", t_.save_names[2].c_str(), g_variant_new_string(wdr));
  // Passing &pairs for a(sv) ends the builder and consumes its contents, so it needs no clearing.
  // Success is an empty reply tuple, which is still a non-null variant.
  g_autoptr(GVariant) reply = call(vorn::kImageControlProperties, vorn::kSetProperties,
                                   g_variant_new("(sa(sv))", vorn::kLegacyInterface, &pairs), G_VARIANT_TYPE_UNIT);
  return reply != nullptr;
}

}  // namespace bench
