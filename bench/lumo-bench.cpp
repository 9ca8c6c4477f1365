// Benchmarks of what a SOAP request costs in the library: the D-Bus round
// trips of a snapshot, the settings and options built from it, and a write.
// The bus is a private dbus-daemon with the simulator playing the shipped
// image-control camera, so the numbers include real bus traffic.
//
// Counters: "arena_bytes" is what one request allocates in the SOAP arena,
// "blocks" the number of arena allocations.
//
//   build/bench/lumo-bench [--benchmark_filter=Settings]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fixture.h"
#include "lumo-imaging.h"
#include "tresk-standin.h"

namespace {

struct Camera {
  std::unique_ptr<lumotest::TestBus> bus;
  std::unique_ptr<lumotest::Simulator> sim;
  bool ok = false;
};

Camera &camera() {
  static Camera cam = [] {
    Camera c;
    c.bus = std::make_unique<lumotest::TestBus>();
    if (!c.bus->ok()) return c;
    c.bus->export_as_system_bus();
    c.sim = std::make_unique<lumotest::Simulator>(c.bus->address(), lumotest::image_control_sim());
    c.ok = c.sim->ok();
    return c;
  }();
  return cam;
}

bool ready(benchmark::State &state) {
  if (camera().ok) return true;
  state.SkipWithError("no private bus with the simulator");
  return false;
}

size_t arena_bytes(struct soap *s, guint *blocks) {
  guint n = 0;
  g_autofree TreskAllocation *all = tresk_soap_allocations(s, &n);
  size_t bytes = 0;
  for (guint i = 0; i < n; i++) bytes += all[i].size;
  *blocks = n;
  return bytes;
}

// The map lookups of one request: every setting key once.
void BM_LookupAllKeys(benchmark::State &state) {
  if (!ready(state)) return;
  LumoProperties props = {};
  props.source = 1;
  if (!lumo_get_properties(&props)) {
    state.SkipWithError("lumo_get_properties failed");
    return;
  }
  for (auto _ : state) {
    for (gint32 key = 0; key <= 40; key++) {
      GVariant *v = nullptr;
      if (lumo_lookup_value(&props, key, &v)) g_variant_unref(v);
    }
  }
  lumo_free_properties(&props);
}
BENCHMARK(BM_LookupAllKeys);

// GetImagingSettings without the bus: the record built from a snapshot.
void BM_GetSettings(benchmark::State &state) {
  if (!ready(state)) return;
  struct soap *s = tresk_soap_new();
  tresk_soap_set_checking(s, FALSE);
  LumoProperties props = {};
  props.s = s;
  props.source = 1;
  if (!lumo_get_properties(&props)) {
    state.SkipWithError("lumo_get_properties failed");
    tresk_soap_free(s);
    return;
  }
  size_t bytes = 0;
  guint blocks = 0;
  for (auto _ : state) {
    struct tt__ImagingSettings20 settings = {};
    benchmark::DoNotOptimize(lumo_get_settings(&props, &settings));
    state.PauseTiming();
    bytes = arena_bytes(s, &blocks);
    tresk_soap_end(s);
    state.ResumeTiming();
  }
  state.counters["arena_bytes"] = static_cast<double>(bytes);
  state.counters["blocks"] = blocks;
  lumo_free_properties(&props);
  tresk_soap_free(s);
}
BENCHMARK(BM_GetSettings);

// GetImagingSettings as the server runs it: snapshot over the bus, record,
// release.
void BM_GetSettingsRequest(benchmark::State &state) {
  if (!ready(state)) return;
  struct soap *s = tresk_soap_new();
  tresk_soap_set_checking(s, FALSE);
  for (auto _ : state) {
    LumoProperties props = {};
    props.s = s;
    props.source = 1;
    struct tt__ImagingSettings20 settings = {};
    if (!lumo_get_properties(&props)) {
      state.SkipWithError("lumo_get_properties failed");
      lumo_free_properties(&props);
      break;
    }
    benchmark::DoNotOptimize(lumo_get_settings(&props, &settings));
    lumo_free_properties(&props);
    tresk_soap_end(s);
  }
  tresk_soap_free(s);
}
BENCHMARK(BM_GetSettingsRequest)->Unit(benchmark::kMicrosecond);

// GetOptions as the server runs it: snapshot and ranges over the bus, then a
// range builder per setting.
void BM_GetOptionsRequest(benchmark::State &state) {
  if (!ready(state)) return;
  struct soap *s = tresk_soap_new();
  tresk_soap_set_checking(s, FALSE);
  static const gint32 kFloatKeys[] = {1, 2, 3, 7, 8, 9, 10, 13, 20, 24, 26, 31};
  static const gint32 kEnumKeys[] = {4, 5, 19, 21, 22, 23};
  size_t bytes = 0;
  guint blocks = 0;
  for (auto _ : state) {
    LumoProperties props = {};
    props.s = s;
    props.source = 1;
    if (!lumo_get_ranges(&props)) {
      state.SkipWithError("lumo_get_ranges failed");
      lumo_free_properties(&props);
      break;
    }
    for (gint32 key : kFloatKeys) {
      GVariant *range = nullptr;
      if (lumo_get_range(&props, key, &range)) {
        benchmark::DoNotOptimize(lumo_get_float_range(&props, range));
        g_variant_unref(range);
      }
    }
    for (gint32 key : kEnumKeys) {
      GVariant *range = nullptr;
      if (lumo_get_range(&props, key, &range)) {
        LumoEnumRange er = {};
        lumo_get_enum_range(&props, key, range, &er);
        g_variant_unref(range);
      }
    }
    GVariant *defog = nullptr;
    if (lumo_get_range(&props, 25, &defog)) {
      LumoEnumStringRange sr = {};
      lumo_get_string_enum_range(&props, 25, defog, &sr);
      g_variant_unref(defog);
    }
    lumo_free_properties(&props);
    bytes = arena_bytes(s, &blocks);
    tresk_soap_end(s);
  }
  state.counters["arena_bytes"] = static_cast<double>(bytes);
  state.counters["blocks"] = blocks;
  tresk_soap_free(s);
}
BENCHMARK(BM_GetOptionsRequest)->Unit(benchmark::kMicrosecond);

// SetImagingSettings of three legacy settings: one batch, one SetProperties.
void BM_SaveRequest(benchmark::State &state) {
  if (!ready(state)) return;
  gint32 level = 40;
  for (auto _ : state) {
    LumoSaveProperties set = {};
    lumo_save_properties_add(&set, 1, g_variant_new_int32(level));
    lumo_save_properties_add(&set, 3, g_variant_new_int32(level));
    lumo_save_properties_add(&set, 22, g_variant_new_string("on"));
    if (!lumo_save_properties(&set, 1)) {
      state.SkipWithError("lumo_save_properties failed");
      break;
    }
    level = level == 40 ? 60 : 40;
  }
}
BENCHMARK(BM_SaveRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stop the simulator and the bus before exit, in that order.
  camera().sim.reset();
  camera().bus.reset();
  return 0;
}
