// probe, settings, options and dump: the read-only requests.
#include "commands.h"

#include <json-glib/json-glib.h>
#include <stdio.h>

#include "camera.h"
#include "emitter.h"
#include "messages.h"
#include "options.h"

namespace tool {

namespace {

// The daemon and the token's source number, with the errors reported.
int open_source(const Args &a, Daemon *d, gint32 *source) {
  if (!require_daemon(d)) return kExitFail;
  return resolve_token(*d, a.operands[0].c_str(), source);
}

void print_legacy_dictionary(GVariant *dict) {
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  char *name = nullptr;
  GVariant *value = nullptr;
  while (g_variant_iter_next(&iter, "{sv}", &name, &value)) {
    [[maybe_unused]] g_autofree char *owned_name = name;
    [[maybe_unused]] g_autoptr(GVariant) owned_value = value;
    g_autofree char *text = g_variant_print(value, TRUE);
    fprintf(stderr, "lumo_print_properties: %s -> %s\n", name, text);
  }
}

}  // namespace

int run_probe(const Args &a) {
  Daemon d;
  if (!require_daemon(&d)) return kExitFail;
  const DaemonInfo &info = daemon_info(d);
  int rc = kExitOk;

  guint32 count = 0;
  bool have_count = read_source_count(&count);
  if (!have_count) {
    error("%s did not say how many video sources it has (%s of %s on %s)", info.bus_name, info.count_prop,
          info.count_intf, info.root);
    rc = kExitFail;
  }

  const char *token = a.operands.empty() ? nullptr : a.operands[0].c_str();
  bool exists = false;
  gint32 source = 0;
  if (token != nullptr) {
    gint32 bad = 0;
    string_to_gint(token, &bad);
    if (bad != 0) return resolve_token(d, token, &source);  // reports the malformed token
    guint32 reserved = 0;
    exists = lumo_exists_video_source(token, &source, &reserved);
    if (!exists) rc = resolve_token(d, token, &source);  // reports why, with the count
  }
  bool stabilization = lumo_image_stabilization_supported();
  bool presets = lumo_image_presets_supported();

  if (a.format == Format::Json) {
    g_autoptr(JsonBuilder) b = json_builder_new();
    json_builder_begin_object(b);
    json_builder_set_member_name(b, "daemon");
    json_builder_add_string_value(b, info.label);
    json_builder_set_member_name(b, "bus_name");
    json_builder_add_string_value(b, info.bus_name);
    json_builder_set_member_name(b, "video_sources");
    if (have_count)
      json_builder_add_int_value(b, count);
    else
      json_builder_add_null_value(b);
    if (token != nullptr) {
      json_builder_set_member_name(b, "token");
      json_builder_begin_object(b);
      json_builder_set_member_name(b, "token");
      json_builder_add_string_value(b, token);
      json_builder_set_member_name(b, "exists");
      json_builder_add_boolean_value(b, exists);
      json_builder_set_member_name(b, "source");
      if (exists)
        json_builder_add_int_value(b, source);
      else
        json_builder_add_null_value(b);
      json_builder_end_object(b);
    }
    json_builder_set_member_name(b, "image_stabilization");
    json_builder_add_boolean_value(b, stabilization);
    json_builder_set_member_name(b, "image_presets");
    json_builder_add_boolean_value(b, presets);
    json_builder_end_object(b);
    fputs(json_text(b).c_str(), stdout);
    return rc;
  }
  printf("control daemon: %s (%s)\n", info.label, info.bus_name);
  if (have_count)
    printf("video sources: %u\n", count);
  else
    printf("video sources: unknown\n");
  if (token != nullptr) {
    if (exists)
      printf("token %s: video source %d\n", token, source);
    else
      printf("token %s: no such video source\n", token);
  }
  printf("image stabilisation: %s\n", stabilization ? "supported" : "not supported");
  printf("image presets: %s\n", presets ? "supported" : "not supported");
  return rc;
}

int run_settings(const Args &a) {
  Daemon d;
  gint32 source = 0;
  if (int rc = open_source(a, &d, &source)) return rc;
  Request req(source);
  tt__ImagingSettings20 settings;
  std::vector<std::string> left_out;
  if (!read_settings(req, &settings, &left_out)) return kExitFail;
  for (const std::string &l : left_out) note("%s", l.c_str());
  std::unique_ptr<Emitter> e = make_emitter(a.format, Document::Settings);
  walk_settings(settings, *e);
  fputs(e->finish().c_str(), stdout);
  return kExitOk;
}

int run_options(const Args &a) {
  Daemon d;
  gint32 source = 0;
  if (int rc = open_source(a, &d, &source)) return rc;
  Request req(source);
  Options options;
  if (!read_options(req, &options)) return kExitFail;
  std::unique_ptr<Emitter> e = make_emitter(a.format, Document::Options);
  walk_options(options.record, *e);
  fputs(e->finish().c_str(), stdout);
  return kExitOk;
}

int run_dump(const Args &a) {
  Daemon d;
  gint32 source = 0;
  if (int rc = open_source(a, &d, &source)) return rc;
  Request req(source);
  LumoProperties *p = req.props();
  if (!lumo_get_ranges(p)) {
    error("could not read the properties and ranges of video source %d: the control daemon did not answer", source);
    return kExitFail;
  }
  fflush(stdout);
  // The library's dump wants both dictionaries; the video-control daemon
  // has no stream category, so its legacy dictionary is printed here in the
  // library's own line format.
  if (p->stream_props != nullptr)
    lumo_print_properties(p);
  else
    print_legacy_dictionary(p->legacy_props);
  lumo_print_ranges(p);
  return kExitOk;
}

}  // namespace tool
