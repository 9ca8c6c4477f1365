// The requests that the benchmark measures, each in two forms: through the
// library as a SOAP server runs it, and as the bare GDBus calls that carry
// the same traffic to the same daemon on the same bus.
#ifndef LUMO_BENCH_REQUESTS_H
#define LUMO_BENCH_REQUESTS_H

#include <gio/gio.h>

#include <string>
#include <vector>

#include "lumo-imaging.h"

namespace bench {

// What the bare calls need to send what the library sends, worked out once
// per simulator profile from a snapshot taken through the library.
struct Target {
  Target() = default;
  ~Target() { g_clear_object(&conn); }
  Target(const Target &) = delete;
  Target &operator=(const Target &) = delete;

  GDBusConnection *conn = nullptr;  // GIO's shared system-bus connection, for the bare calls
  std::string path;                 // source 1 on the image-control daemon
  // The names GetRanges asks for, per category, in the library's order.
  std::vector<std::string> legacy_names, stream_names;
  // The daemon names of the three settings that a save writes.
  std::string save_names[3];
  size_t legacy_entries = 0, stream_entries = 0;
};

// Fills *t from the simulator now on the bus; false with a message when a
// request fails or the library answers something unusable.
bool prepare_target(Target *t, std::string *error);

// One caller's state: its own request arena and the values its saves
// alternate between.  Each call returns false when a request failed.
class Requests {
 public:
  explicit Requests(const Target &t);
  ~Requests();
  Requests(const Requests &) = delete;
  Requests &operator=(const Requests &) = delete;

  // GetImagingSettings: snapshot, reader, release.
  bool lib_settings();
  bool bare_settings();
  // GetOptions: range snapshot, range per key, builders, release.
  bool lib_options();
  bool bare_options();
  // SetImagingSettings of three settings in one batch.
  bool lib_save();
  bool bare_save();

  // The library's own work on a fetched snapshot, for instruction counts.
  // The reader on props (already fetched).
  bool reader(LumoProperties *props);
  // lumo_get_range of every key that GetOptions looks up; ranges has
  // n_option_keys() cells, NULL where there is no range.
  void range_lookups(LumoProperties *props, GVariant **ranges);
  // The option builders on ranges found by range_lookups.
  void builders(LumoProperties *props, GVariant *const *ranges);
  static size_t n_option_keys();

  struct soap *soap() { return s_; }
  // Releases what the last request allocated in the arena.
  void end_request();

 private:
  GVariant *call(const char *interface, const char *method, GVariant *params, const GVariantType *reply);
  bool bare_get_all();

  const Target &t_;
  struct soap *s_ = nullptr;
  GVariant *focus_range_ = nullptr;
  std::vector<const char *> legacy_names_, stream_names_;
  int flip_lib_ = 0, flip_bare_ = 0;
};

}  // namespace bench

#endif  // LUMO_BENCH_REQUESTS_H
