#include "writes.h"

#include <gio/gio.h>

#include "messages.h"

namespace tool {

namespace {

const char *const kCategoryInterfaces[] = {"com.vorn.Configuration.Legacy", "com.vorn.ImageControlStream"};

// The same pairs that lumo_save_properties sent, per category, sent again.
// True when the daemon accepted them this time; else *message is its error.
bool repeat_for_message(Daemon d, gint32 source, const std::vector<Write> &writes, std::string *message) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  if (map == nullptr) {
    *message = "no control daemon";
    return false;
  }
  g_autoptr(GError) err = nullptr;
  g_autoptr(GDBusConnection) conn = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (conn == nullptr) {
    *message = err->message;
    return false;
  }
  const DaemonInfo &info = daemon_info(d);
  std::string object = source_object(d, source);
  for (int category = 0; category < 2; category++) {
    // The video-control daemon has no stream category; the library sends
    // it no stream writes.
    if (category == 1 && d != Daemon::ImageControl) break;
    GVariantBuilder pairs;
    g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(sv)"));
    int n = 0;
    for (const Write &w : writes) {
      auto *entry = static_cast<const VornOnvifMapEntry *>(g_hash_table_lookup(map, GINT_TO_POINTER(w.key)));
      if (entry == nullptr || entry->category != category) continue;
      g_variant_builder_add(&pairs, "(sv)", entry->name, w.value.get());
      n++;
    }
    if (n == 0) {
      g_variant_builder_clear(&pairs);
      continue;
    }
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        conn, info.bus_name, object.c_str(), info.properties_intf, "SetProperties",
        g_variant_new("(sa(sv))", kCategoryInterfaces[category], &pairs), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &err);
    if (reply == nullptr) {
      g_autofree char *remote = g_dbus_error_get_remote_error(err);
      g_dbus_error_strip_remote_error(err);
      *message = err->message;
      if (remote != nullptr) *message += std::string(" [") + remote + "]";
      return false;
    }
  }
  *message = "the camera did not accept the first write; the same write sent again was accepted";
  return true;
}

}  // namespace

std::shared_ptr<GVariant> hold(GVariant *v) { return std::shared_ptr<GVariant>(g_variant_ref_sink(v), g_variant_unref); }

bool save_writes(Daemon d, gint32 source, const std::vector<Write> &writes, std::string *why) {
  LumoSaveProperties set{};
  bool added = true;
  for (const Write &w : writes) added = lumo_save_properties_add(&set, w.key, w.value.get()) && added;
  if (!added) {
    // Never send part of a request: drop the batch unsent.
    if (set.legacy_builder != nullptr) g_variant_builder_unref(set.legacy_builder);
    if (set.stream_builder != nullptr) g_variant_builder_unref(set.stream_builder);
    if (why != nullptr) *why = "a setting has no property in the camera's property map; nothing was sent";
    return false;
  }
  if (lumo_save_properties(&set, source)) return true;
  return why != nullptr && repeat_for_message(d, source, writes, why);
}

}  // namespace tool
