// The simulator's shipped profiles serve what the table of settings names:
// every property of a daemon's column, on every video source, in its
// category, with an int32 value for numbers and levels and a string for the
// others, and a range where GetOptions needs one.  Nothing else is required:
// a profile of the table's properties alone passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons.h"
#include "fixture.h"
#include "settings-table.h"

namespace {

using lumo::settings::Kind;
using lumo::settings::kSettings;
using lumo::settings::Property;
using lumo::settings::Setting;
using vorn::Daemon;

// Checks a running daemon on the test bus against the settings table and reports each difference
// as a line of text. faults_of() does this for both daemons: it reads the source count, then for
// each source and category compares the values from GetAll and the ranges from the daemon's own
// interface with the table's rows. Two tests expect no faults from the shipped profiles. The
// others run it on profiles that table_profile() generates from the same table, whole or with
// known gaps, to show that it asks for nothing more and that it does find faults.
const Property &property_of(const Setting &s, Daemon d) {
  return d == Daemon::ImageControl ? s.image_control : s.video_control;
}

// GetOptions builds its offer from the daemon's range, except for the tone
// compensation modes: a fixed list.
bool needs_range(const Setting &s) {
  return lumo::settings::offered(s) && s.key != LUMO_KEY_TONE_COMPENSATION_MODES;
}

// Returns the reply for the caller to release, or null with the method, path and bus error in
// *error. A reply whose type differs from `reply` is an error too, so callers can take the tuple
// apart without checking it. On success *error is left as it was.
GVariant *call(GDBusConnection *conn, const char *bus, const char *path, const char *iface, const char *method,
               GVariant *args, const char *reply, std::string *error) {
  g_autoptr(GError) err = nullptr;
  GVariant *r = g_dbus_connection_call_sync(conn, bus, path, iface, method, args, G_VARIANT_TYPE(reply),
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  if (r == nullptr) *error = std::string(method) + " on " + path + ": " + err->message;
  return r;
}

// What the daemon `d` on the bus lacks of the table, one line per fault.
std::vector<std::string> faults_of(GDBusConnection *conn, Daemon d) {
  const bool image = d == Daemon::ImageControl;
  const char *bus = image ? vorn::kImageControlBus : vorn::kVideoControlBus;
  std::vector<std::string> faults;
  std::string error;

  g_autoptr(GVariant) count = call(
      conn, bus, image ? vorn::kImageControlRoot : vorn::kVideoControlRoot, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", image ? vorn::kImageControlCountInterface : vorn::kVideoControlCountInterface,
                    image ? vorn::kImageControlCountProperty : vorn::kVideoControlCountProperty),
      "(v)", &error);
  guint32 sources = 0;
  if (count != nullptr) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(count, 0);
    g_autoptr(GVariant) n = g_variant_get_variant(boxed);
    if (g_variant_is_of_type(n, G_VARIANT_TYPE_UINT32)) sources = g_variant_get_uint32(n);
  }
  // Zero stands for a failed call, a count that is not a uint32, or a real count of 0; in the last
  // two cases nothing follows the colon. Without this return the loop would not run and the daemon
  // would seem to have no faults.
  if (sources == 0) return {"no source count: " + error};

  // Sources are numbered from 1 here, while the object paths count from 0: source 1 of
  // ImageControl is /com/vorn/ImageControl/0/0.
  for (guint32 source = 1; source <= sources; source++) {
    g_autofree char *path = vorn::object_path(d, static_cast<gint32>(source));
    for (gint32 category : {LUMO_CATEGORY_LEGACY, LUMO_CATEGORY_STREAM}) {
      const char *iface = vorn::category_interface(category);
      std::vector<const Setting *> rows;
      for (const Setting &s : kSettings)
        if (property_of(s, d).name != nullptr && property_of(s, d).category == category) rows.push_back(&s);
      // A daemon is not asked for an interface on which the table gives it no property.
      if (rows.empty()) continue;
      const std::string where = std::string(path) + " " + iface + " ";

      g_autoptr(GVariant) all = call(conn, bus, path, "org.freedesktop.DBus.Properties", "GetAll",
                                     g_variant_new("(s)", iface), "(a{sv})", &error);
      if (all == nullptr) {
        faults.push_back(error);
        continue;
      }
      g_autoptr(GVariant) dict = g_variant_get_child_value(all, 0);
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
      // The value faults of all rows come before the range faults of the same interface, an order
      // that the expected list in TableFaults depends on.
      for (const Setting *s : rows) {
        const char *name = property_of(*s, d).name;
        const bool int32 = lumo::settings::holds_int32(s->kind);
        g_autoptr(GVariant) value = g_variant_lookup_value(dict, name, nullptr);
        if (value == nullptr)
          faults.push_back(where + name + ": missing");
        else if (!g_variant_is_of_type(value, int32 ? G_VARIANT_TYPE_INT32 : G_VARIANT_TYPE_STRING))
          faults.push_back(where + name + ": a value of type " + g_variant_get_type_string(value) + ", not " +
                           (int32 ? "i" : "s"));
        // The range is asked for even when the value is missing or has the wrong type, so one
        // property can give two faults.
        if (needs_range(*s)) g_variant_builder_add(&names, "s", name);
      }

      // g_variant_new() uses up the builder, which is why it is initialised anew for each
      // category.
      g_autoptr(GVariant) got = call(conn, bus, path,
                                     image ? vorn::kImageControlProperties : vorn::kVideoControlProperties,
                                     vorn::kGetRanges, g_variant_new("(sas)", iface, &names), "(a{sv})", &error);
      if (got == nullptr) {
        faults.push_back(error);
        continue;
      }
      g_autoptr(GVariant) ranges = g_variant_get_child_value(got, 0);
      for (const Setting *s : rows) {
        if (!needs_range(*s)) continue;
        const char *name = property_of(*s, d).name;
        const bool int32 = lumo::settings::holds_int32(s->kind);
        g_autoptr(GVariant) range = g_variant_lookup_value(ranges, name, nullptr);
        // A range of numbers must be exactly two int32 values, such as [0, 9]; whether the first
        // is the smaller is not checked. For strings any array of strings passes, even an empty
        // one.
        if (range == nullptr)
          faults.push_back(where + name + ": no range");
        else if (int32 ? !g_variant_is_of_type(range, G_VARIANT_TYPE("ai")) || g_variant_n_children(range) != 2
                       : !g_variant_is_of_type(range, G_VARIANT_TYPE_STRING_ARRAY))
          faults.push_back(where + name + ": a range of type " + g_variant_get_type_string(range) + ", not " +
                           (int32 ? "[min, max]" : "as"));
      }
    }
  }
  return faults;
}

class ImageControl : public lumotest::BusTest {};

class VideoControl : public lumotest::BusTest {
 protected:
  VideoControl() : BusTest(lumotest::Mode::VideoControl) {}
};

TEST_F(ImageControl, ShippedProfileServesTheTable) {
  EXPECT_EQ(faults_of(connection(), Daemon::ImageControl), std::vector<std::string>{});
}

TEST_F(VideoControl, ShippedProfileServesTheTable) {
  EXPECT_EQ(faults_of(connection(), Daemon::VideoControl), std::vector<std::string>{});
}

// A profile written from the table: each property of the daemon's column
// with a value of its type and, where `ranges`, a range.  `skip` leaves one
// property out, `flip` gives one the other type.
std::string table_profile(Daemon d, const char *skip = nullptr, const char *flip = nullptr, bool ranges = true) {
  std::string legacy, stream;
  for (const Setting &s : kSettings) {
    const Property &p = property_of(s, d);
    if (p.name == nullptr || g_strcmp0(p.name, skip) == 0) continue;
    // The comparison works as an exclusive or: for a string setting named by `flip`, false != true
    // gives true, so it gets the value 1 and the range [0, 9]. A null `skip` or `flip` matches no
    // name.
    bool int32 = lumo::settings::holds_int32(s.kind) != (g_strcmp0(p.name, flip) == 0);
    std::string entry = std::string("\"") + p.name + "\": {\"value\": " + (int32 ? "1" : "\"a\"");
    if (ranges) entry += int32 ? ", \"range\": [0, 9]" : ", \"range\": [\"a\", \"b\"]";
    entry += "}";
    std::string &cat = p.category == LUMO_CATEGORY_LEGACY ? legacy : stream;
    cat += (cat.empty() ? "" : ", ") + entry;
  }
  return std::string("{\"daemon\": \"") + (d == Daemon::ImageControl ? "image-control" : "video-control") +
         "\", \"sources\": 2, \"legacy\": {" + legacy + "}" +
         (d == Daemon::ImageControl ? ", \"stream\": {" + stream + "}" : "") + "}";
}

class TableProfile : public lumotest::BusTest {
 protected:
  // The path is set in the body because opts_ comes from the base class, which is constructed
  // before profile_ exists.
  explicit TableProfile(const std::string &content) : profile_(content) { opts_.image_profile = profile_.path(); }
  lumotest::TempFile profile_;
};

class TableOnly : public TableProfile {
 protected:
  TableOnly() : TableProfile(table_profile(Daemon::ImageControl)) {}
};

TEST_F(TableOnly, NothingBeyondTheTableIsRequired) {
  EXPECT_EQ(faults_of(connection(), Daemon::ImageControl), std::vector<std::string>{});
}

class TableFaults : public TableProfile {
 protected:
  TableFaults() : TableProfile(table_profile(Daemon::ImageControl, "Contrast", "WDR")) {}
};

// Contrast is missing and WDR holds an int32, on both sources.
TEST_F(TableFaults, MissingPropertyAndWrongTypeAreFound) {
  // Leaving Contrast out removes its range too, and flipping WDR changes its range along with its
  // value. That makes two faults for each property on each of the two sources: 2 x 2 x 2 = 8
  // lines.
  const std::vector<std::string> want = {
      "/com/vorn/ImageControl/0/0 com.vorn.Configuration.Legacy Contrast: missing",
      "/com/vorn/ImageControl/0/0 com.vorn.Configuration.Legacy WDR: a value of type i, not s",
      "/com/vorn/ImageControl/0/0 com.vorn.Configuration.Legacy Contrast: no range",
      "/com/vorn/ImageControl/0/0 com.vorn.Configuration.Legacy WDR: a range of type ai, not as",
      "/com/vorn/ImageControl/1/0 com.vorn.Configuration.Legacy Contrast: missing",
      "/com/vorn/ImageControl/1/0 com.vorn.Configuration.Legacy WDR: a value of type i, not s",
      "/com/vorn/ImageControl/1/0 com.vorn.Configuration.Legacy Contrast: no range",
      "/com/vorn/ImageControl/1/0 com.vorn.Configuration.Legacy WDR: a range of type ai, not as",
  };
  EXPECT_EQ(faults_of(connection(), Daemon::ImageControl), want);
}

class TableWithoutRanges : public TableProfile {
 protected:
  TableWithoutRanges() : TableProfile(table_profile(Daemon::ImageControl, nullptr, nullptr, false)) {}
};

// Every range GetOptions needs is reported missing, and only those.
TEST_F(TableWithoutRanges, MissingRangesAreFound) {
  // The expected lines name the Legacy interface only, so the test holds as long as every image
  // control setting that needs a range is in that category.
  std::vector<std::string> want;
  for (const char *source : {"0", "1"})
    for (const Setting &s : kSettings)
      if (s.image_control.name != nullptr && needs_range(s))
        want.push_back(std::string("/com/vorn/ImageControl/") + source + "/0 com.vorn.Configuration.Legacy " +
                       s.image_control.name + ": no range");
  // An empty list would let the comparison pass without a single missing range having been found.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(faults_of(connection(), Daemon::ImageControl), want);
}

}  // namespace
