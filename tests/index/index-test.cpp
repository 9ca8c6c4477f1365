// Indexed look-ups give the answers of the key-by-key scan: first the index
// itself against g_variant_lookup_value on random dictionaries (duplicate
// names, every kind of value, in memory and serialised, 1,000 shuffled
// entries), then the library end to end: the settings reader, the key
// look-ups and the range requests on fetched (indexed) snapshots against
// byte copies of the same dictionaries (which have no index), every field
// and every arena byte compared.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "lumo-imaging.h"
#include "map/dict-index.h"
#include "onvif-records.h"
#include "tresk-standin.h"

namespace {

// Both answers NULL, or the same type and value.
::testing::AssertionResult same_value(GVariant *a, GVariant *b) {
  if (a == nullptr && b == nullptr)
    return ::testing::AssertionSuccess();
  if (a == nullptr || b == nullptr)
    return ::testing::AssertionFailure() << (a ? "only the first" : "only the second") << " has a value";
  g_autofree char *ta = g_variant_print(a, TRUE);
  g_autofree char *tb = g_variant_print(b, TRUE);
  if (!g_variant_type_equal(g_variant_get_type(a), g_variant_get_type(b)) || !g_variant_equal(a, b))
    return ::testing::AssertionFailure() << ta << " vs " << tb;
  return ::testing::AssertionSuccess();
}

// A value of a random kind, now and then a variant inside the variant.
GVariant *random_value(std::mt19937 &rng) {
  switch (rng() % 8) {
    case 0: return g_variant_new_int32(static_cast<gint32>(rng()));
    case 1: return g_variant_new_string(rng() % 2 ? "auto" : "");
    case 2: return g_variant_new_boolean(rng() % 2);
    case 3: return g_variant_new_double(static_cast<double>(rng() % 1000) / 7.0);
    case 4: {
      const gint32 r[] = {static_cast<gint32>(rng() % 100), static_cast<gint32>(rng() % 100)};
      return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, r, 2, sizeof(gint32));
    }
    case 5: {
      const char *words[] = {"on", "off"};
      return g_variant_new_strv(words, rng() % 3);
    }
    case 6: return g_variant_new_variant(g_variant_new_int32(7));
    default: return g_variant_new("(is)", 1, "x");
  }
}

// `n` entries named from a pool of `pool` names (so duplicates come often
// when n > pool), in random order.
GVariant *random_dict(std::mt19937 &rng, int n, int pool) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (int i = 0; i < n; i++) {
    g_autofree char *name = g_strdup_printf("P%d", static_cast<int>(rng() % pool));
    g_variant_builder_add(&b, "{sv}", name, random_value(rng));
  }
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

// Every name of the pool, and names that are not there, asked of the
// registered (indexed) dictionary and of the plain scan.  With `serialise`,
// the dictionary is serialised after it was indexed (as a caller's
// g_variant_get_data does), which drops the children it held as a tree.
void expect_same_answers(GVariant *dict, int pool, bool serialise = false) {
  lumo::index_register(dict);
  ASSERT_TRUE(lumo::index_registered(dict));
  if (serialise)
    g_variant_get_data(dict);
  std::vector<std::string> names = {"", "P", "P-1", "Q0", "P0\xff"};
  for (int i = 0; i < pool; i++)
    names.push_back("P" + std::to_string(i));
  for (const std::string &name : names) {
    g_autoptr(GVariant) indexed = lumo::dict_lookup(dict, name.c_str());
    g_autoptr(GVariant) scanned = g_variant_lookup_value(dict, name.c_str(), nullptr);
    EXPECT_TRUE(same_value(indexed, scanned)) << "name \"" << name << "\"";
    EXPECT_EQ(lumo::dict_contains(dict, name.c_str()), scanned != nullptr) << "name \"" << name << "\"";
  }
  lumo::index_release(dict);
  EXPECT_FALSE(lumo::index_registered(dict));
}

TEST(DictIndex, AnswersAsTheScanOnRandomDictionaries) {
  std::mt19937 rng(20261224);
  for (int round = 0; round < 300; round++) {
    const int n = static_cast<int>(rng() % 60);
    const int pool = 1 + static_cast<int>(rng() % 40);
    SCOPED_TRACE("round " + std::to_string(round));
    g_autoptr(GVariant) dict = random_dict(rng, n, pool);
    // In memory (as built, and as a reply off the bus is) and indexed so,
    // then serialised while indexed; then made from serialised bytes.
    expect_same_answers(dict, pool, true);
    g_autoptr(GVariant) wire = g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, g_variant_get_data(dict),
                                                       g_variant_get_size(dict), TRUE, nullptr, nullptr);
    g_variant_ref_sink(wire);
    expect_same_answers(dict, pool);
    expect_same_answers(wire, pool);
  }
}

TEST(DictIndex, ThousandShuffledEntries) {
  std::mt19937 rng(7);
  std::vector<int> order(1000);
  for (int i = 0; i < 1000; i++)
    order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (int i : order)
    g_variant_builder_add(&b, "{sv}", ("P" + std::to_string(i)).c_str(), g_variant_new_int32(i));
  // Duplicates of a few names after the first ones: the first still wins.
  for (int i : {0, 500, 999})
    g_variant_builder_add(&b, "{sv}", ("P" + std::to_string(i)).c_str(), g_variant_new_string("later"));
  g_autoptr(GVariant) dict = g_variant_ref_sink(g_variant_builder_end(&b));
  expect_same_answers(dict, 1000);
  lumo::index_register(dict);
  g_autoptr(GVariant) first = lumo::dict_lookup(dict, "P500");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_variant_get_int32(first), 500);
  lumo::index_release(dict);
}

// Threads that each index, look up and release dictionaries of their own
// (freed addresses come back for new ones) while all of them look up one
// shared dictionary: every answer is the scan's.
TEST(DictIndex, ThreadsAnswerAsTheScan) {
  std::mt19937 rng(99);
  g_autoptr(GVariant) shared = random_dict(rng, 40, 30);
  lumo::index_register(shared);
  std::atomic<int> wrong{0};
  auto work = [&](unsigned seed) {
    std::mt19937 r(seed);
    for (int round = 0; round < 200; round++) {
      g_autoptr(GVariant) own = random_dict(r, 1 + static_cast<int>(r() % 40), 30);
      lumo::index_register(own);
      for (int i = 0; i < 32; i++) {  // P30 and P31 are never there
        const std::string name = "P" + std::to_string(i);
        for (GVariant *d : {own, shared}) {
          g_autoptr(GVariant) indexed = lumo::dict_lookup(d, name.c_str());
          g_autoptr(GVariant) scanned = g_variant_lookup_value(d, name.c_str(), nullptr);
          if (!same_value(indexed, scanned) || lumo::dict_contains(d, name.c_str()) != (scanned != nullptr))
            wrong++;
        }
      }
      lumo::index_release(own);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; t++)
    threads.emplace_back(work, 100 + t);
  for (std::thread &t : threads)
    t.join();
  lumo::index_release(shared);
  EXPECT_EQ(wrong.load(), 0);
}

// The index is made at the first look-up, once: threads that look up the
// same fresh dictionary at once share one pass and answer as the scan; a
// dictionary registered and released without a look-up costs no pass; and
// every index registered is gone after its release.
TEST(DictIndex, MadeOnceAtTheFirstLookUp) {
#ifdef LUMO_TEST_SANITIZED_UNDER_EMULATION
  GTEST_SKIP() << "160 threads: ASan's runtime under qemu-user fails to set some of them up";
#endif
  std::mt19937 rng(5);
  const lumo::IndexCounts start = lumo::index_counts();
  {
    g_autoptr(GVariant) unused = random_dict(rng, 300, 200);
    lumo::index_register(unused);
    EXPECT_TRUE(lumo::index_registered(unused));
    EXPECT_EQ(lumo::index_counts().alive, start.alive + 1);
    lumo::index_release(unused);
  }
  EXPECT_EQ(lumo::index_counts().passes, start.passes);
  EXPECT_EQ(lumo::index_counts().alive, start.alive);

  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    g_autoptr(GVariant) dict = random_dict(rng, 1000, 800);
    std::vector<std::string> names;
    std::vector<GVariant *> scanned;  // the scan's answers, asked before any index
    for (int i = 0; i < 800; i += 7) {
      names.push_back("P" + std::to_string(i));
      scanned.push_back(g_variant_lookup_value(dict, names.back().c_str(), nullptr));
    }
    lumo::index_register(dict);
    const lumo::IndexCounts before = lumo::index_counts();
    std::atomic<int> waiting{8}, wrong{0};
    auto work = [&] {
      waiting--;
      while (waiting.load() > 0)
        std::this_thread::yield();
      // The dictionary is a tree, so both answers are the same child; the
      // pointers are compared, since printing or comparing shared values
      // serialises them, which GLib does not make safe against a concurrent
      // g_variant_get_child_value on the same value.
      for (size_t i = 0; i < names.size(); i++) {
        g_autoptr(GVariant) indexed = lumo::dict_lookup(dict, names[i].c_str());
        if (indexed != scanned[i])
          wrong++;
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
      threads.emplace_back(work);
    for (std::thread &t : threads)
      t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lumo::index_counts().passes, before.passes + 1);
    EXPECT_EQ(lumo::index_counts().alive, before.alive);
    lumo::index_release(dict);
    EXPECT_EQ(lumo::index_counts().alive, start.alive);
    for (GVariant *v : scanned)
      if (v != nullptr)
        g_variant_unref(v);
  }
}

TEST(DictIndex, RegistryEdges) {
  // Not an a{sv}: no index, the scan's answer.
  g_autoptr(GVariant) other = g_variant_ref_sink(g_variant_new_parsed("{'a': <1>}"));
  ASSERT_TRUE(g_variant_is_of_type(other, G_VARIANT_TYPE_VARDICT));
  g_autoptr(GVariant) ints = g_variant_ref_sink(g_variant_new_parsed("{'a': 1}"));
  lumo::index_register(ints);
  EXPECT_FALSE(lumo::index_registered(ints));
  g_autoptr(GVariant) one = lumo::dict_lookup(ints, "a");
  g_autoptr(GVariant) scan = g_variant_lookup_value(ints, "a", nullptr);
  EXPECT_TRUE(same_value(one, scan));
  // Twice registered, once released: gone.  NULL and unknown dictionaries
  // are no-ops.
  lumo::index_register(other);
  lumo::index_register(other);
  lumo::index_release(other);
  EXPECT_FALSE(lumo::index_registered(other));
  lumo::index_release(other);
  lumo::index_register(nullptr);
  lumo::index_release(nullptr);
  EXPECT_EQ(lumo::dict_lookup(nullptr, "a"), nullptr);
}

// ---------------------------------------------------------------- end to end

// The image-control daemon's property names (its map table) and some that
// the map does not know.
const char *const kMapped[] = {
    "Brightness", "ColorLevel", "Contrast", "Exposure", "ExposurePriority", "ExposureWindow",
    "MinExposureTime", "MaxExposureTime", "MinGain", "MaxGain", "ManualShutter",
    "ManualShutterControl", "DayNightEnabled", "Sharpness", "WhiteBalance", "WDR", "Stabilizer",
    "StabilizerMargin", "Defog", "DefogEffect", "LocalContrast", "LocalContrast.ON",
    "CustomExposureWindow.C0.Left", "CustomExposureWindow.C0.Right", "CustomExposureWindow.C0.Top",
    "CustomExposureWindow.C0.Bottom", "CustomExposureWindow.C0.WindowType", "SceneProfile"};
const char *const kWords[] = {"auto", "hold", "on", "off", "yes", "no", "include", "exclude",
                              "0", "50", "100", "manual", "AUTO"};

// One property of a profile: a number or a word, with a range of its kind.
std::string random_property(std::mt19937 &rng, const std::string &name) {
  if (rng() % 2) {
    const int v = static_cast<int>(rng() % 401) - 200;
    return "\"" + name + "\": {\"value\": " + std::to_string(v) + ", \"range\": [-200, 200]}";
  }
  std::string range;
  for (size_t i = 0; i < G_N_ELEMENTS(kWords); i++)
    if (rng() % 2 || i == 0)
      range += std::string(range.empty() ? "" : ", ") + "\"" + kWords[i] + "\"";
  return "\"" + name + "\": {\"value\": \"" + kWords[rng() % G_N_ELEMENTS(kWords)] +
         "\", \"range\": [" + range + "]}";
}

// An image-control profile: a random part of the mapped names with values of
// either kind, `fillers` names the map does not know, all shuffled; a
// stream category only now and then.
std::string random_profile(std::mt19937 &rng, int fillers) {
  std::vector<std::string> props;
  for (const char *name : kMapped)
    if (rng() % 10 < 8)
      props.push_back(random_property(rng, name));
  for (int i = 0; i < fillers; i++)
    props.push_back(random_property(rng, "Filler" + std::to_string(i)));
  std::shuffle(props.begin(), props.end(), rng);
  std::string legacy;
  for (const std::string &p : props)
    legacy += (legacy.empty() ? "" : ",\n") + p;
  std::string text = "{\"daemon\": \"image-control\", \"sources\": 1, \"legacy\": {" + legacy + "}";
  if (rng() % 3)
    text += ", \"stream\": {" + random_property(rng, "FrameRate") + ", " +
            random_property(rng, "Filler0") + "}";
  return text + "}";
}

// A copy of `dict` made from its bytes: the same content, no index.
GVariant *unindexed_copy(GVariant *dict) {
  if (dict == nullptr)
    return nullptr;
  GBytes *bytes = g_variant_get_data_as_bytes(dict);
  GVariant *copy = g_variant_new_from_data(g_variant_get_type(dict), g_bytes_get_data(bytes, nullptr),
                                           g_bytes_get_size(bytes), TRUE,
                                           reinterpret_cast<GDestroyNotify>(g_bytes_unref), bytes);
  return g_variant_ref_sink(copy);
}

// Where a pointer points in an arena: block number and offset, or -1.
struct Place {
  long block = -1;
  size_t offset = 0;
  bool operator==(const Place &o) const { return block == o.block && offset == o.offset; }
};
Place locate(const TreskAllocation *blocks, guint n, uintptr_t p) {
  for (guint i = 0; i < n; i++) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(blocks[i].block);
    if (p >= start && p < start + blocks[i].size)
      return {static_cast<long>(i), p - start};
  }
  return {};
}

// Both arenas hold the same blocks in the same order with the same bytes,
// where a pointer into the arena counts as equal to the pointer to the same
// place of the other arena.
::testing::AssertionResult same_arena(struct soap *a, struct soap *b) {
  guint na = 0, nb = 0;
  g_autofree TreskAllocation *ba = tresk_soap_allocations(a, &na);
  g_autofree TreskAllocation *bb = tresk_soap_allocations(b, &nb);
  if (na != nb)
    return ::testing::AssertionFailure() << na << " blocks vs " << nb;
  for (guint i = 0; i < na; i++) {
    if (ba[i].size != bb[i].size || ba[i].kind != bb[i].kind)
      return ::testing::AssertionFailure() << "block " << i << " differs in size or kind";
    const auto *pa = static_cast<const unsigned char *>(ba[i].block);
    const auto *pb = static_cast<const unsigned char *>(bb[i].block);
    size_t o = 0;
    for (; o + sizeof(void *) <= ba[i].size; o += sizeof(void *)) {
      uintptr_t wa = 0, wb = 0;
      memcpy(&wa, pa + o, sizeof wa);
      memcpy(&wb, pb + o, sizeof wb);
      const Place la = locate(ba, na, wa), lb = locate(bb, nb, wb);
      if (la.block >= 0 || lb.block >= 0) {
        if (!(la == lb))
          return ::testing::AssertionFailure() << "block " << i << " offset " << o << ": pointers differ";
      } else if (wa != wb) {
        return ::testing::AssertionFailure() << "block " << i << " offset " << o << ": bytes differ";
      }
    }
    if (memcmp(pa + o, pb + o, ba[i].size - o) != 0)
      return ::testing::AssertionFailure() << "block " << i << ": trailing bytes differ";
  }
  return ::testing::AssertionSuccess();
}

class IndexedLibrary : public lumotest::BusTest {
 protected:
  IndexedLibrary() : BusTest(lumotest::Mode::NoDaemon) {}
};

TEST_F(IndexedLibrary, SameAnswersAsByteCopiesOnRandomProfiles) {
  std::mt19937 rng(1224);
  const int fillers[] = {0, 3, 30, 300, 1000};
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    lumotest::TempFile profile(random_profile(rng, fillers[round % G_N_ELEMENTS(fillers)]));
    lumotest::SimOptions opts;
    opts.image_profile = profile.path();
    lumotest::Simulator sim(bus()->address(), opts);
    ASSERT_TRUE(sim.ok());

    g_autoptr(TreskSoap) sa = tresk_soap_new();
    g_autoptr(TreskSoap) sb = tresk_soap_new();
    tresk_soap_set_checking(sa, TRUE);
    tresk_soap_set_checking(sb, TRUE);
    LumoProperties fetched = {};
    fetched.s = sa;
    fetched.source = 1;
    ASSERT_TRUE(lumo_get_ranges(&fetched));
    LumoProperties copy = fetched;
    copy.s = sb;
    copy.legacy_props = unindexed_copy(fetched.legacy_props);
    copy.stream_props = unindexed_copy(fetched.stream_props);
    copy.legacy_ranges = unindexed_copy(fetched.legacy_ranges);
    copy.stream_ranges = unindexed_copy(fetched.stream_ranges);

    for (gint32 key = 0; key <= LUMO_KEY_LAST; key++) {
      g_autoptr(GVariant) va = nullptr;
      g_autoptr(GVariant) vb = nullptr;
      EXPECT_EQ(lumo_lookup_value(&fetched, key, &va), lumo_lookup_value(&copy, key, &vb)) << key;
      EXPECT_TRUE(same_value(va, vb)) << "key " << key;
      EXPECT_EQ(lumo_property_supported(&fetched, key), lumo_property_supported(&copy, key)) << key;
      g_autoptr(GVariant) ra = nullptr;
      g_autoptr(GVariant) rb = nullptr;
      EXPECT_EQ(lumo_get_range(&fetched, key, &ra), lumo_get_range(&copy, key, &rb)) << key;
      EXPECT_TRUE(same_value(ra, rb)) << "range of key " << key;
    }

    auto *ia = static_cast<struct tt__ImagingSettings20 *>(tresk_malloc0(sa, sizeof(struct tt__ImagingSettings20)));
    auto *ib = static_cast<struct tt__ImagingSettings20 *>(tresk_malloc0(sb, sizeof(struct tt__ImagingSettings20)));
    EXPECT_TRUE(lumo_get_settings(&fetched, ia));
    EXPECT_TRUE(lumo_get_settings(&copy, ib));
    EXPECT_GT(tresk_soap_allocation_count(sa), 1u);
    EXPECT_TRUE(same_arena(sa, sb));

    // The range request names the same properties for either snapshot.
    forget();
    g_autoptr(GVariant) ga = dbus_get_properties_ranges(
        &fetched, "com.vorn.ImageControl", "/com/vorn/ImageControl/0/0",
        "com.vorn.ImageControl.Properties", "com.vorn.Configuration.Legacy", LUMO_CATEGORY_LEGACY);
    g_autoptr(GVariant) gb = dbus_get_properties_ranges(
        &copy, "com.vorn.ImageControl", "/com/vorn/ImageControl/0/0",
        "com.vorn.ImageControl.Properties", "com.vorn.Configuration.Legacy", LUMO_CATEGORY_LEGACY);
    EXPECT_TRUE(same_value(ga, gb));
    const std::vector<lumotest::Call> requests = calls("GetRanges");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].args(), requests[1].args());

    lumo_free_properties(&copy);
    lumo_free_properties(&fetched);
  }
}

// ---------------------------------------------------------------- value reads

// A daemon value read by the conversions, in every form it can come in:
// built in memory, serialised and trusted, and made from bytes that GLib
// must check (normal, or not: a string whose first NUL is not its last byte,
// invalid UTF-8, no NUL at all, an int32 of the wrong size).  The answers of
// the word rules, the defogging strings and the float cells must be those of
// the same value read through GLib's checked calls.
struct RawValue {
  const char *type;
  const char *bytes;
  size_t size;
};

// What the checked calls read from `v`, rebuilt in memory; NULL for another
// type than "s" and "i".
GVariant *checked_copy(GVariant *v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
    return g_variant_ref_sink(g_variant_new_string(g_variant_get_string(v, nullptr)));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
    return g_variant_ref_sink(g_variant_new_int32(g_variant_get_int32(v)));
  return nullptr;
}

TEST(ValueReads, EveryFormAnswersAsTheCheckedCalls) {
  const gint32 one = 1, seven = 7;
  const RawValue raws[] = {
      {"s", "auto", 5},         {"s", "AUTO", 5},      {"s", "on", 3},          {"s", "", 1},
      {"s", "auto\0x", 7},      {"s", "yes\0", 5},     {"s", "on\xff", 4},      {"s", "auto", 4},
      {"s", "", 0},             {"s", "50", 3},        {"s", "off", 4},         {"o", "/auto", 6},
      {"g", "s", 2},            {"i", reinterpret_cast<const char *>(&one), 4},
      {"i", reinterpret_cast<const char *>(&seven), 4},                           {"i", "\1\0", 2},
      {"i", "\1\0\0\0\0\0\0", 8}, {"i", "", 0},         {"u", reinterpret_cast<const char *>(&one), 4},
      {"b", "\1", 1},           {"as", "on\0", 3},     {"v", "\1\0\0\0\0i", 6},
  };
  const gint32 keys[] = {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, LUMO_KEY_EXPOSURE_MODE,
                         LUMO_KEY_EXPOSURE_PRIORITY,           LUMO_KEY_IR_CUT_FILTER,
                         LUMO_KEY_WHITE_BALANCE_MODE,          LUMO_KEY_FOCUS_AUTO_FOCUS_MODE,
                         LUMO_KEY_DEFOGGING_MODE,              LUMO_KEY_BRIGHTNESS};
  g_autoptr(TreskSoap) s = tresk_soap_new();
  LumoProperties props = {};
  props.s = s;
  for (const RawValue &raw : raws) {
    const GVariantType *type = G_VARIANT_TYPE(raw.type);
    std::vector<GVariant *> forms;
    forms.push_back(g_variant_ref_sink(g_variant_new_from_data(type, raw.bytes, raw.size, FALSE, nullptr, nullptr)));
    forms.push_back(g_variant_ref_sink(g_variant_new_from_data(type, raw.bytes, raw.size, TRUE, nullptr, nullptr)));
    forms.push_back(g_variant_get_normal_form(forms[0]));
    for (size_t f = 0; f < forms.size(); f++) {
      GVariant *v = forms[f];
      // A trusted form of bytes that are not in normal form is a caller's
      // fault GLib does not check; only normal bytes are trusted here.
      if (f == 1 && !g_variant_is_normal_form(forms[0]))
        continue;
      g_autoptr(GVariant) want = checked_copy(v);
      const std::string what = std::string(raw.type) + " of " + std::to_string(raw.size) + " bytes, form " +
                               std::to_string(f);
      for (gint32 key : keys) {
        const gint32 expected = want != nullptr ? vorn_onvif_map_enum_value(key, want) : 0;
        EXPECT_EQ(vorn_onvif_map_enum_value(key, v), expected) << what << ", key " << key;
        const char *mode = vorn_onvif_map_enum_str_value(&props, key, v);
        const char *expected_mode = want != nullptr ? vorn_onvif_map_enum_str_value(&props, key, want) : nullptr;
        EXPECT_STREQ(mode, expected_mode) << what << ", key " << key;
      }
      float *cell = get_soap_float(s, v);
      float *expected_cell = want != nullptr ? get_soap_float(s, want) : nullptr;
      ASSERT_EQ(cell == nullptr, expected_cell == nullptr) << what;
      if (cell != nullptr) {
        EXPECT_EQ(*cell, *expected_cell) << what;
      }
    }
    for (GVariant *v : forms)
      g_variant_unref(v);
  }
}

}  // namespace
