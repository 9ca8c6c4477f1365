// Tests of the camera simulator itself, through plain GIO calls on a private
// bus: what it serves from its profiles, how it checks writes, and that each
// armed fault really changes the replies it should and no others.
#include "daemons.h"
#include "fixture.h"

#include <json-glib/json-glib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

constexpr const char *kImage = vorn::kImageControlBus;
constexpr const char *kVideo = vorn::kVideoControlBus;
constexpr const char *kLegacy = vorn::kLegacyInterface;
constexpr const char *kStream = vorn::kStreamInterface;
constexpr const char kProps[] = "org.freedesktop.DBus.Properties";
constexpr const char *kImageProps = vorn::kImageControlProperties;
constexpr const char *kVideoProps = vorn::kVideoControlProperties;
constexpr const char kImage0[] = "/com/vorn/ImageControl/0/0";
constexpr const char kImage1[] = "/com/vorn/ImageControl/1/0";
constexpr const char kVideo1[] = "/com/vorn/VideoControl/1";

// The daemon property names the library maps, per daemon.
const std::vector<std::string> kImageControlNames = {
    "Brightness", "ColorLevel", "Contrast", "Exposure", "ExposurePriority", "ExposureWindow", "MinExposureTime",
    "MaxExposureTime", "MinGain", "MaxGain", "ManualShutter", "ManualShutterControl", "DayNightEnabled",
    "Sharpness", "WhiteBalance", "WDR", "Stabilizer", "StabilizerMargin", "Defog", "DefogEffect", "LocalContrast",
    "LocalContrast.ON", "CustomExposureWindow.C0.Left", "CustomExposureWindow.C0.Right",
    "CustomExposureWindow.C0.Top", "CustomExposureWindow.C0.Bottom", "CustomExposureWindow.C0.WindowType",
    "SceneProfile"};
const std::vector<std::string> kVideoControlNames = {
    "Brightness", "ColorLevel", "Contrast", "Exposure", "MaxExposureTime", "MaxGain", "ExposureValue",
    "DayNightEnabled", "Sharpness", "WhiteBalance", "WDR", "Stabilizer", "StabilizerMargin", "Defog",
    "DefogEffect", "SceneProfile", "NoiseReduction", "NoiseReductionTuning"};


// A reply, or the D-Bus error that came instead.
struct Reply {
  vorn::VariantRef value;
  std::string error;    // D-Bus error name, "" on success
  std::string message;  // its text
  bool ok() const { return static_cast<bool>(value); }
  std::string type() const { return value ? g_variant_get_type_string(value.get()) : "(error " + error + ")"; }
};

Reply call(GDBusConnection *conn, const char *dest, const char *path, const char *iface, const char *member,
           GVariant *args, int timeout_ms = 5000) {
  Reply r;
  g_autoptr(GError) err = nullptr;
  r.value = vorn::VariantRef(g_dbus_connection_call_sync(conn, dest, path, iface, member, args, nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err));
  if (!r.value) {
    g_autofree char *remote = g_dbus_error_get_remote_error(err);
    r.error = remote ? remote : "(local) " + std::string(err->message);
    g_dbus_error_strip_remote_error(err);
    r.message = err->message;
  }
  return r;
}

Reply get_all(GDBusConnection *c, const char *dest, const char *path, const char *iface) {
  return call(c, dest, path, kProps, "GetAll", g_variant_new("(s)", iface));
}
Reply get(GDBusConnection *c, const char *dest, const char *path, const char *iface, const char *name) {
  return call(c, dest, path, kProps, "Get", g_variant_new("(ss)", iface, name));
}
GVariant *names_variant(const std::vector<std::string> &names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto &n : names) g_variant_builder_add(&b, "s", n.c_str());
  return g_variant_builder_end(&b);
}
Reply get_ranges(GDBusConnection *c, const char *dest, const char *path, const char *control, const char *category,
                 const std::vector<std::string> &names) {
  return call(c, dest, path, control, "GetRanges", g_variant_new("(s@as)", category, names_variant(names)));
}
// `pairs` in GVariant text form, e.g. "[('Brightness', <10>)]".
Reply set_properties(GDBusConnection *c, const char *dest, const char *path, const char *control,
                     const char *category, const char *pairs) {
  // A full reference: "@" below takes a reference of its own.
  g_autoptr(GVariant) p = g_variant_parse(G_VARIANT_TYPE("a(sv)"), pairs, nullptr, nullptr, nullptr);
  EXPECT_NE(p, nullptr) << pairs;
  return call(c, dest, path, control, "SetProperties", g_variant_new("(s@a(sv))", category, p));
}

// A reply's first child (the dictionary of GetAll or GetRanges) as name ->
// value in text form with types.
std::map<std::string, std::string> dict_of(const Reply &r) {
  std::map<std::string, std::string> out;
  if (!r.ok() || !g_variant_is_of_type(r.value.get(), G_VARIANT_TYPE("(a{sv})"))) {
    ADD_FAILURE() << "expected an (a{sv}) reply, got " << r.type() << " " << r.message;
    return out;
  }
  g_autoptr(GVariant) dict = g_variant_get_child_value(r.value.get(), 0);
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const char *name;
  GVariant *v;
  while (g_variant_iter_loop(&it, "{&sv}", &name, &v)) {
    g_autofree char *text = g_variant_print(v, TRUE);
    out[name] = text;
  }
  return out;
}

// The type of the value of `name` in a reply's dictionary, "" when absent.
std::string type_in(const Reply &r, const char *name) {
  if (!r.ok() || !g_variant_is_of_type(r.value.get(), G_VARIANT_TYPE("(a{sv})"))) return "";
  g_autoptr(GVariant) dict = g_variant_get_child_value(r.value.get(), 0);
  g_autoptr(GVariant) v = g_variant_lookup_value(dict, name, nullptr);
  return v ? g_variant_get_type_string(v) : "";
}

// What a section of a shipped profile file says, read independently of the
// simulator: name -> value (int32 or string) in text form with types.
struct ProfileFile {
  std::map<std::string, std::string> section(const char *which) const {
    std::map<std::string, std::string> out;
    JsonObject *sec = json_object_get_object_member(top, which);
    if (!sec) {
      ADD_FAILURE() << "no section " << which;
      return out;
    }
    g_autoptr(GList) names = json_object_get_members(sec);
    for (GList *l = names; l; l = l->next) {
      auto *name = static_cast<const char *>(l->data);
      JsonNode *value = json_object_get_member(json_object_get_object_member(sec, name), "value");
      g_autoptr(GVariant) v = json_node_get_value_type(value) == G_TYPE_STRING
                                  ? g_variant_ref_sink(g_variant_new_string(json_node_get_string(value)))
                                  : g_variant_ref_sink(g_variant_new_int32(json_node_get_int(value)));
      g_autofree char *text = g_variant_print(v, TRUE);
      out[name] = text;
    }
    return out;
  }
  gint64 sources() const { return json_object_get_int_member(top, "sources"); }

  explicit ProfileFile(const std::string &name) : parser(json_parser_new()) {
    g_autoptr(GError) err = nullptr;
    std::string path = lumotest::profile_path(name);
    if (!json_parser_load_from_file(parser, path.c_str(), &err)) {
      ADD_FAILURE() << path << ": " << err->message;
      top = json_object_new();
      own_top = true;
      return;
    }
    top = json_node_get_object(json_parser_get_root(parser));
  }
  ~ProfileFile() {
    if (own_top) json_object_unref(top);
    g_object_unref(parser);
  }
  JsonParser *parser;
  JsonObject *top = nullptr;
  bool own_top = false;
};

class Sim : public lumotest::BusTest {
 protected:
  Sim() : BusTest(lumotest::Mode::Both) {}
  GDBusConnection *c() { return connection(); }
};

// ------------------------------------------------------------ what is served

// Every source object of both daemons serves its profile's values, the root
// objects the source count, and objects or categories that the daemon does
// not have are errors.
TEST_F(Sim, ServesTheProfilesOnEveryObject) {
  ProfileFile image("image-control.json"), video("video-control.json");
  struct Row {
    const char *dest, *path, *iface;
    std::map<std::string, std::string> expected;
  } rows[] = {
      {kImage, kImage0, kLegacy, image.section("legacy")},
      {kImage, kImage1, kLegacy, image.section("legacy")},
      {kImage, kImage0, kStream, image.section("stream")},
      {kVideo, kVideo1, kLegacy, video.section("legacy")},
      {kImage, vorn::kImageControlRoot, kImage,
       {{vorn::kImageControlCountProperty, "uint32 " + std::to_string(image.sources())}}},
      {kVideo, vorn::kVideoControlRoot, kLegacy,
       {{vorn::kVideoControlCountProperty, "uint32 " + std::to_string(video.sources())}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.iface);
    EXPECT_FALSE(row.expected.empty());
    EXPECT_EQ(dict_of(get_all(c(), row.dest, row.path, row.iface)), row.expected);
  }
  // A single Get answers the same value.
  Reply count = get(c(), kImage, vorn::kImageControlRoot, kImage, vorn::kImageControlCountProperty);
  ASSERT_TRUE(count.ok()) << count.message;
  g_autofree char *text = g_variant_print(count.value.get(), TRUE);
  EXPECT_EQ(std::string(text), "(<uint32 " + std::to_string(image.sources()) + ">,)");

  struct Missing {
    const char *dest, *path, *iface;
  } missing[] = {
      {kImage, "/com/vorn/ImageControl/2/0", kLegacy},  // only two sources
      {kVideo, "/com/vorn/VideoControl/0", kLegacy},    // video-control counts from 1
      {kVideo, kVideo1, kStream},                       // no stream category there
  };
  for (const auto &m : missing) {
    SCOPED_TRACE(std::string(m.path) + " " + m.iface);
    Reply r = get_all(c(), m.dest, m.path, m.iface);
    EXPECT_FALSE(r.ok());
  }
  Reply absent = get(c(), kImage, kImage0, kLegacy, "NoSuchProperty");
  EXPECT_EQ(absent.error, "org.freedesktop.DBus.Error.UnknownProperty");
}

// Every property the library maps has a range of the form the library reads,
// every current value lies inside it, and GetRanges leaves out names without a
// range; the image-control profile also has properties the library ignores.
TEST_F(Sim, ShippedProfilesGiveARangeForEveryMappedProperty) {
  struct Row {
    const char *dest, *path, *control;
    const std::vector<std::string> *names;
  } rows[] = {{kImage, kImage0, kImageProps, &kImageControlNames}, {kVideo, kVideo1, kVideoProps, &kVideoControlNames}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.dest);
    Reply values = get_all(c(), row.dest, row.path, kLegacy);
    std::vector<std::string> asked = *row.names;
    asked.push_back("NoSuchProperty");
    Reply ranges = get_ranges(c(), row.dest, row.path, row.control, kLegacy, asked);
    ASSERT_TRUE(values.ok() && ranges.ok()) << values.message << ranges.message;
    g_autoptr(GVariant) vdict = g_variant_get_child_value(values.value.get(), 0);
    g_autoptr(GVariant) rdict = g_variant_get_child_value(ranges.value.get(), 0);
    EXPECT_EQ(g_variant_n_children(rdict), row.names->size());

    for (const auto &name : *row.names) {
      SCOPED_TRACE(name);
      g_autoptr(GVariant) v = g_variant_lookup_value(vdict, name.c_str(), nullptr);
      g_autoptr(GVariant) r = g_variant_lookup_value(rdict, name.c_str(), nullptr);
      ASSERT_NE(v, nullptr);
      ASSERT_NE(r, nullptr);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
        ASSERT_TRUE(g_variant_is_of_type(r, G_VARIANT_TYPE("ai")));
        gsize n = 0;
        const gint32 *mm = static_cast<const gint32 *>(g_variant_get_fixed_array(r, &n, sizeof(gint32)));
        ASSERT_EQ(n, 2u);
        EXPECT_LE(mm[0], mm[1]);
        EXPECT_GE(g_variant_get_int32(v), mm[0]);
        EXPECT_LE(g_variant_get_int32(v), mm[1]);
      } else {
        ASSERT_TRUE(g_variant_is_of_type(v, G_VARIANT_TYPE_STRING));
        ASSERT_TRUE(g_variant_is_of_type(r, G_VARIANT_TYPE_STRING_ARRAY));
        g_autofree const char **words = g_variant_get_strv(r, nullptr);
        EXPECT_TRUE(g_strv_contains(words, g_variant_get_string(v, nullptr)));
      }
    }
  }
  std::set<std::string> mapped(kImageControlNames.begin(), kImageControlNames.end());
  size_t unmapped = 0;
  for (const auto &kv : dict_of(get_all(c(), kImage, kImage0, kLegacy))) unmapped += !mapped.count(kv.first);
  EXPECT_GT(unmapped, 0u);

  // A stream request naming nothing, as the library sends it, gets an empty
  // dictionary; a property without a range is left out.
  EXPECT_EQ(dict_of(get_ranges(c(), kImage, kImage0, kImageProps, kStream, {})).size(), 0u);
  EXPECT_EQ(dict_of(get_ranges(c(), kImage, kImage0, kImageProps, kLegacy, {"SensorModel"})).size(), 0u);
}

// ------------------------------------------------------------ writes

// One bad pair among good ones makes the whole write fail with a message that
// names it, and nothing is stored; a good write is read back, on that source
// only.
TEST_F(Sim, WritesAreCheckedAsAWholeBeforeAnythingIsStored) {
  struct Bad {
    const char *dest, *path, *control, *pairs, *named;
  } bad[] = {
      {kImage, kImage0, kImageProps, "[('Sharpness', <10>), ('Brightness', <150>), ('Defog', <'on'>)]", "Brightness"},
      {kImage, kImage0, kImageProps, "[('Sharpness', <10>), ('WDR', <'maybe'>)]", "WDR"},
      {kImage, kImage0, kImageProps, "[('Contrast', <'high'>), ('Sharpness', <10>)]", "Contrast"},
      {kImage, kImage0, kImageProps, "[('Sharpness', <10>), ('NoSuchProperty', <1>)]", "NoSuchProperty"},
      {kImage, kImage0, kImageProps, "[('Sharpness', <-1>)]", "Sharpness"},
      {kVideo, kVideo1, kVideoProps, "[('Sharpness', <10>), ('NoiseReduction', <'auto'>)]", "NoiseReduction"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.pairs);
    auto before = dict_of(get_all(c(), b.dest, b.path, kLegacy));
    Reply r = set_properties(c(), b.dest, b.path, b.control, kLegacy, b.pairs);
    EXPECT_EQ(r.error, "com.vorn.Error.InvalidArgument");
    EXPECT_NE(r.message.find(b.named), std::string::npos) << r.message;
    EXPECT_EQ(dict_of(get_all(c(), b.dest, b.path, kLegacy)), before);
  }

  auto other_before = dict_of(get_all(c(), kImage, kImage1, kLegacy));
  Reply ok = set_properties(c(), kImage, kImage0, kImageProps, kLegacy, "[('Sharpness', <10>), ('Defog', <'on'>)]");
  ASSERT_TRUE(ok.ok()) << ok.message;
  EXPECT_EQ(ok.type(), "()");
  auto after = dict_of(get_all(c(), kImage, kImage0, kLegacy));
  EXPECT_EQ(after["Sharpness"], "10");
  EXPECT_EQ(after["Defog"], "'on'");
  EXPECT_EQ(dict_of(get_all(c(), kImage, kImage1, kLegacy)), other_before);

  // Properties.Set follows the same rules; the source count cannot be written.
  Reply refused = call(c(), kImage, kImage0, kProps, "Set", g_variant_new("(ssv)", kLegacy, "Brightness", g_variant_new_int32(101)));
  EXPECT_EQ(refused.error, "com.vorn.Error.InvalidArgument");
  Reply stored = call(c(), kImage, kImage0, kProps, "Set", g_variant_new("(ssv)", kLegacy, "Brightness", g_variant_new_int32(7)));
  EXPECT_TRUE(stored.ok()) << stored.message;
  EXPECT_EQ(dict_of(get_all(c(), kImage, kImage0, kLegacy))["Brightness"], "7");
  Reply count = call(c(), kImage, vorn::kImageControlRoot, kProps, "Set",
                     g_variant_new("(ssv)", kImage, vorn::kImageControlCountProperty, g_variant_new_uint32(5)));
  EXPECT_EQ(count.error, "org.freedesktop.DBus.Error.PropertyReadOnly");
}

// "unchecked-writes on" makes a camera that stores values outside their
// ranges and word lists; unknown properties and wrong types stay refused.
// "off" and "reset" bring the checks back.
TEST_F(Sim, UncheckedWritesSkipTheRangeChecksWhileOn) {
  auto legacy = [&] { return dict_of(get_all(c(), kImage, kImage0, kLegacy)); };
  auto write = [&](const char *pairs) { return set_properties(c(), kImage, kImage0, kImageProps, kLegacy, pairs); };
  auto set_one = [&](const char *name, GVariant *v) {
    return call(c(), kImage, kImage0, kProps, "Set", g_variant_new("(ssv)", kLegacy, name, v));
  };
  const char kOutOfRange[] = "[('Brightness', <150>), ('WDR', <'maybe'>)]";

  // Off at start.
  EXPECT_EQ(write(kOutOfRange).error, "com.vorn.Error.InvalidArgument");
  EXPECT_EQ(set_one("Sharpness", g_variant_new_int32(-5)).error, "com.vorn.Error.InvalidArgument");

  sim()->command("unchecked-writes on");
  Reply stored = write(kOutOfRange);
  EXPECT_TRUE(stored.ok()) << stored.message;
  Reply one = set_one("Sharpness", g_variant_new_int32(-5));
  EXPECT_TRUE(one.ok()) << one.message;
  auto now = legacy();
  EXPECT_EQ(now["Brightness"], "150");
  EXPECT_EQ(now["WDR"], "'maybe'");
  EXPECT_EQ(now["Sharpness"], "-5");
  // Still checked as a whole: one unknown name or one wrong type stores nothing.
  for (const char *pairs : {"[('Contrast', <999>), ('NoSuchProperty', <1>)]", "[('Contrast', <999>), ('Defog', <7>)]"}) {
    SCOPED_TRACE(pairs);
    EXPECT_EQ(write(pairs).error, "com.vorn.Error.InvalidArgument");
    EXPECT_EQ(legacy(), now);
  }

  for (const char *off : {"unchecked-writes off", "reset"}) {
    SCOPED_TRACE(off);
    sim()->command("unchecked-writes on");
    sim()->command(off);
    Reply refused = write("[('Brightness', <101>)]");
    EXPECT_EQ(refused.error, "com.vorn.Error.InvalidArgument");
    EXPECT_NE(refused.message.find("Brightness: 101 is outside the allowed range [0, 100]"), std::string::npos)
        << refused.message;
    EXPECT_EQ(write("[('WDR', <'maybe'>)]").error, "com.vorn.Error.InvalidArgument");
    EXPECT_EQ(legacy()["Brightness"], "150");
  }
}

// ------------------------------------------------------------ faults

// "fail" applies to exactly the next COUNT calls that match its method,
// first argument and object; other calls are answered as usual.
TEST_F(Sim, FailHitsOnlyTheMatchingCalls) {
  sim()->command("fail GetAll 2 com.vorn.ImageControlStream -");
  struct Step {
    const char *path, *iface;
    bool fails;
  } steps[] = {
      {kImage0, kStream, true}, {kImage0, kLegacy, false}, {kImage1, kStream, true},
      {kImage0, kLegacy, false}, {kImage0, kStream, false},
  };
  for (const auto &s : steps) {
    Reply r = get_all(c(), kImage, s.path, s.iface);
    EXPECT_EQ(r.error, s.fails ? "com.vorn.Error.Injected" : "") << s.path << " " << s.iface;
  }

  sim()->command("fail Get 1 - /com/vorn/ImageControl/1/0");
  EXPECT_TRUE(get(c(), kImage, kImage0, kLegacy, "WDR").ok());
  EXPECT_EQ(get(c(), kImage, kImage1, kLegacy, "WDR").error, "com.vorn.Error.Injected");
  EXPECT_TRUE(get(c(), kImage, kImage1, kLegacy, "WDR").ok());

  // A failed write stores nothing.
  sim()->command("fail SetProperties 1");
  Reply w = set_properties(c(), kVideo, kVideo1, kVideoProps, kLegacy, "[('Brightness', <1>)]");
  EXPECT_EQ(w.error, "com.vorn.Error.Injected");
  EXPECT_EQ(dict_of(get_all(c(), kVideo, kVideo1, kLegacy))["Brightness"], "60");

  // COUNT 0 forgets what was armed.
  sim()->command("fail GetAll 5");
  sim()->command("fail GetAll 0");
  EXPECT_TRUE(get_all(c(), kImage, kImage0, kLegacy).ok());
}

// badsig and wrongtype change the form of exactly the replies they were armed
// for; the call after them is answered as usual.
TEST_F(Sim, BadSignatureAndWrongTypeChangeTheReply) {
  struct Row {
    const char *command;
    std::function<Reply()> make_call;
    std::function<std::string(const Reply &)> form;  // what the test looks at
    std::string normal, faulty;
  } rows[] = {
      {"badsig Get 1", [&] { return get(c(), kImage, kImage0, kLegacy, "Brightness"); },
       [](const Reply &r) { return r.type(); }, "(v)", "(s)"},
      {"badsig GetAll 1", [&] { return get_all(c(), kVideo, kVideo1, kLegacy); },
       [](const Reply &r) { return r.type(); }, "(a{sv})", "(s)"},
      {"badsig SetProperties 1",
       [&] { return set_properties(c(), kImage, kImage0, kImageProps, kLegacy, "[('Brightness', <50>)]"); },
       [](const Reply &r) { return r.type(); }, "()", "(s)"},
      {"wrongtype Get 1",
       [&] { return get(c(), kImage, vorn::kImageControlRoot, kImage, vorn::kImageControlCountProperty); },
       [](const Reply &r) {
         g_autoptr(GVariant) v = nullptr;
         g_variant_get(r.value.get(), "(v)", &v);
         return std::string(g_variant_get_type_string(v));
       },
       "u", "s"},
      {"wrongtype GetAll 1", [&] { return get_all(c(), kImage, kImage0, kLegacy); },
       [](const Reply &r) { return r.type() + " " + type_in(r, "Brightness") + type_in(r, "WDR"); }, "(a{sv}) is",
       "(a{sv}) si"},
      {"wrongtype GetRanges 1",
       [&] { return get_ranges(c(), kImage, kImage0, kImageProps, kLegacy, {"Brightness", "WDR"}); },
       [](const Reply &r) { return r.type() + " " + type_in(r, "Brightness") + " " + type_in(r, "WDR"); },
       "(a{sv}) ai as", "(a{sv}) as ai"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(row.form(row.make_call()), row.normal);
    sim()->command(row.command);
    EXPECT_EQ(row.form(row.make_call()), row.faulty);
    EXPECT_EQ(row.form(row.make_call()), row.normal);
  }

  // Without a count a fault stays until it is cleared.
  sim()->command("badsig GetRanges");
  for (int i = 0; i < 3; i++) EXPECT_EQ(get_ranges(c(), kVideo, kVideo1, kVideoProps, kLegacy, {"WDR"}).type(), "(s)");
  sim()->command("badsig GetRanges 0");
  EXPECT_EQ(get_ranges(c(), kVideo, kVideo1, kVideoProps, kLegacy, {"WDR"}).type(), "(a{sv})");
}

// A delayed reply comes late while other calls are answered at once.
TEST_F(Sim, DelayHoldsBackOneReplyWithoutBlockingOthers) {
  sim()->command("delay Get 1500 1");
  ASSERT_TRUE(monitor()->sync(c()));
  const size_t gets_before = monitor()->calls("", "Get").size();
  std::atomic<bool> slow_done{false};
  Reply slow;
  milliseconds slow_took{0};
  std::thread t([&] {
    auto start = steady_clock::now();
    slow = get(c(), kImage, kImage0, kLegacy, "WDR");
    slow_took = duration_cast<milliseconds>(steady_clock::now() - start);
    slow_done = true;
  });
  // The bus has the slow call before the quick ones are sent on the same
  // connection, so the simulator holds back that one and not a later Get.
  monitor()->wait_for("Get", gets_before + 1);
  auto start = steady_clock::now();
  Reply quick = get_all(c(), kImage, kImage0, kLegacy);
  Reply next_get = get(c(), kImage, kImage0, kLegacy, "Contrast");  // the count was 1
  auto quick_took = duration_cast<milliseconds>(steady_clock::now() - start);
  EXPECT_FALSE(slow_done.load());
  t.join();

  EXPECT_TRUE(quick.ok() && next_get.ok());
  EXPECT_LT(quick_took.count(), 1000);
  EXPECT_TRUE(slow.ok()) << slow.message;
  EXPECT_GE(slow_took.count(), 1400);
}

// Dropping the bus names makes the daemons unreachable by name until they are
// taken again; "set" stores a value as it is, of any type.
TEST_F(Sim, NamesAndDirectStores) {
  sim()->command("drop-name");
  EXPECT_FALSE(get_all(c(), kImage, kImage0, kLegacy).ok());
  EXPECT_FALSE(get_all(c(), kVideo, kVideo1, kLegacy).ok());
  sim()->command("take-name com.vorn.VideoControl");
  EXPECT_FALSE(get_all(c(), kImage, kImage0, kLegacy).ok());
  EXPECT_TRUE(get_all(c(), kVideo, kVideo1, kLegacy).ok());
  sim()->command("take-name");
  EXPECT_TRUE(get_all(c(), kImage, kImage0, kLegacy).ok());

  sim()->command("set com.vorn.Configuration.Legacy /com/vorn/ImageControl/1/0 Brightness 'not a number'");
  sim()->command("set com.vorn.ImageControlStream /com/vorn/ImageControl/0/0 Bitrate uint32 4000");
  EXPECT_EQ(dict_of(get_all(c(), kImage, kImage1, kLegacy))["Brightness"], "'not a number'");
  EXPECT_EQ(dict_of(get_all(c(), kImage, kImage0, kLegacy))["Brightness"], "50");
  EXPECT_EQ(dict_of(get_all(c(), kImage, kImage0, kStream))["Bitrate"], "uint32 4000");
}

// Malformed control lines are answered with ERR and change nothing.
TEST_F(Sim, BadCommandsAreRefused) {
  const char *lines[] = {
      "",
      "frobnicate",
      "fail Frobnicate 1",
      "fail GetAll many",
      "fail GetAll 1 - not-a-path",
      "delay Get",
      "delay Get -5",
      "wrongtype SetProperties",
      "badsig",
      "set com.vorn.Configuration.Legacy /com/vorn/ImageControl/9/0 Brightness 1",
      "set com.vorn.Nothing /com/vorn/ImageControl/0/0 Brightness 1",
      "set com.vorn.Configuration.Legacy /com/vorn/ImageControl/0/0 Brightness <<<",
      "take-name com.example.Other",
      "unchecked-writes",
      "unchecked-writes maybe",
      "unchecked-writes on off",
  };
  for (const char *line : lines) {
    std::string answer = sim()->raw_command(line);
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << "'" << line << "' answered '" << answer << "'";
  }
  EXPECT_EQ(dict_of(get_all(c(), kImage, kImage0, kLegacy))["Brightness"], "50");
  EXPECT_TRUE(get_all(c(), kImage, kImage0, kLegacy).ok());
  // No malformed line turned the range checks off.
  EXPECT_EQ(set_properties(c(), kImage, kImage0, kImageProps, kLegacy, "[('Brightness', <150>)]").error,
            "com.vorn.Error.InvalidArgument");
}

// ------------------------------------------------------------ lifetime

// The simulator ends by itself when its stdin closes, or, with --no-stdin,
// when its bus goes away; with --no-stdin and the bus up it keeps running.
TEST(SimLifetime, EndsWithStdinOrBus) {
  struct Row {
    const char *what;
    bool no_stdin, stop_bus, exits_alone;
  } rows[] = {
      {"stdin closes", false, false, true},
      {"bus goes away", true, true, true},
      {"--no-stdin, bus up", true, false, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    lumotest::TestBus bus;
    ASSERT_TRUE(bus.ok());
    lumotest::SimOptions opts = lumotest::image_control_sim();
    if (row.no_stdin) opts.extra_args.push_back("--no-stdin");
    lumotest::Simulator sim(bus.address(), opts);
    ASSERT_TRUE(sim.ok());
    if (row.stop_bus) bus.stop();
    int status = sim.stop();  // closes stdin, waits 2 s, else kills (-1)
    if (row.exits_alone) {
      ASSERT_NE(status, -1);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_EQ(status, -1);
    }
  }
}

// ------------------------------------------------------------ profiles

lumotest::ProgramResult run_sim(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {LUMO_SIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return lumotest::run_program(argv);
}

// A broken profile stops the simulator before it touches the bus, with a
// message that says where the fault is; never a crash.
TEST(SimProfile, BrokenProfilesAreRefusedClearly) {
  // Nesting that would overflow the parser's stack, and a file too big for
  // any profile: both refused before parsing.
  const std::string deep = std::string(R"({"daemon": "image-control", "legacy": {"B": {"value": 1, "range": )") +
                           std::string(100000, '[') + std::string(100000, ']') + "}}}";
  const std::string big =
      std::string(R"({"daemon": "image-control", "legacy": {}, "comment": ")") + std::string(1024 * 1024, 'x') + "\"}";
  // json-glib also reads comments (/* */ and / /) and single-quoted strings:
  // a double quote in either must not hide the nesting after it.
  const std::string nesting = std::string(100000, '[') + std::string(100000, ']') + "}}}";
  const std::string deep_after_comment =
      R"({"daemon": "image-control", /* " */ "legacy": {"B": {"value": 1, "range": )" + nesting;
  const std::string deep_after_quote = R"({"daemon": "image-control", 'x"': 1, "legacy": {"B": {"range": )" + nesting;
  struct Row {
    std::string json, message;
  } rows[] = {
      {deep, "nested deeper than 16 levels (at byte 79)"},
      {big, "larger than 1048576 bytes"},
      {deep_after_comment, "nested deeper than 16 levels"},
      {deep_after_quote, "nested deeper than 16 levels"},
      {"{ not json", "invalid profile"},
      {"", "empty"},
      {"[1, 2]", "top level: expected an object"},
      {R"({"daemon": "video-control", "legacy": {}})", "daemon: this is a profile of the video-control daemon"},
      {R"({"daemon": "image-control", "sources": "two", "legacy": {}})", "sources: expected an integer"},
      {R"({"daemon": "image-control", "sources": 1000, "legacy": {}})", "sources: 1000 is outside"},
      {R"({"daemon": "image-control"})", "legacy: missing"},
      {R"({"daemon": "image-control", "legacy": []})", "legacy: expected an object"},
      {R"({"daemon": "image-control", "legasy": {}})", "unknown member \"legasy\""},
      {R"({"daemon": "image-control", "legacy": {"B": 5}})", "legacy.B: expected an object"},
      {R"({"daemon": "image-control", "legacy": {"B": {"range": [0, 1]}}})", "legacy.B: missing \"value\""},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": true}}})", "legacy.B.value: expected an integer or a string, got a boolean"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": 1.5}}})", "got a fractional number"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": 4294967296}}})", "does not fit in an int32"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": 1, "range": [0]}}})", "needs [min, max]"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": 1, "range": [0, "9"]}}})", "legacy.B.range[1]: expected an integer"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": "on", "range": ["on", 1]}}})", "legacy.B.range[1]: a string property needs a list of words"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": 1, "range": {"min": 0}}}})", "legacy.B.range: expected an array"},
      {R"({"daemon": "image-control", "legacy": {"B": {"value": 1, "step": 1}}})", "unknown member \"step\""},
      {R"({"daemon": "image-control", "legacy": {"": {"value": 1}}})", "empty name"},
      {R"({"daemon": "image-control", "legacy": {}} {"daemon": "image-control", "legacy": {}})", "more than one value at the top level"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.json.substr(0, 200));
    lumotest::TempFile prof(row.json);
    // The address would fail too, but only after the profile was accepted.
    lumotest::ProgramResult r = run_sim({"--address", "unix:path=/nonexistent/bus", "--image-control", prof.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot connect"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The shipped profiles and a faulty-but-well-formed one are accepted (the
// run then fails at the bus), the latter with warnings; --help explains the
// commands; a missing daemon option is a usage error.
TEST(SimProfile, GoodProfilesUsageAndHelp) {
  for (const char *name : {"image-control.json", "video-control.json"}) {
    lumotest::ProgramResult r = run_sim({"--address", "unix:path=/nonexistent/bus",
                     std::string(name) == "image-control.json" ? "--image-control" : "--video-control",
                     lumotest::profile_path(name)});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot connect to the bus"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  }
  // Brackets and escaped quotes inside strings are no nesting.
  lumotest::TempFile odd(R"({"daemon": "image-control", "comment": "\" [[[[[[[[[[[[[[[[[[[[ {{{{{{{{{{{{{{{{{{{{ \\",
      "legacy": {"B": {"value": 500, "range": [100, 0]}, "W": {"value": "x", "range": ["on"]}}})");
  lumotest::ProgramResult r = run_sim({"--address", "unix:path=/nonexistent/bus", "--image-control", odd.path()});
  EXPECT_NE(r.err.find("legacy.B: value 500 lies outside its range [100, 0]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("legacy.W: value \"x\" is not in its word list"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot connect to the bus"), std::string::npos) << r.err;

  lumotest::ProgramResult help = run_sim({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char *word : {"--image-control", "--video-control", "--no-stdin", "fail METHOD COUNT", "wrongtype", "badsig", "drop-name",
                           "unchecked-writes on|off"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  lumotest::ProgramResult none = run_sim({});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("--image-control"), std::string::npos) << none.err;
}

// The picture's options are checked before anything starts.
TEST(SimProfile, StreamOptionsAreChecked) {
  struct Row {
    std::vector<std::string> args;
    const char *message;
  } rows[] = {
      {{"--stream", "--rtsp-port", "65536"}, "a port is 0..65535, not 65536"},
      {{"--stream", "--snapshot-port", "-1"}, "a port is 0..65535, not -1"},
      {{"--stream", "--rtsp-path", "stream"}, "a stream path starts with / and holds no"},
      {{"--stream", "--snapshot-path", "/snap?x=1"}, "a stream path starts with / and holds no"},
  };
  for (const auto &row : rows) {
    std::vector<std::string> args = {"--address", "unix:path=/nonexistent/bus", "--image-control",
                                     lumotest::profile_path("image-control.json")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    lumotest::ProgramResult r = run_sim(args);
    EXPECT_EQ(r.code, 2) << row.message;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
}

}  // namespace
