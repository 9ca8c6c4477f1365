// Settings writer: collects the writes of a SetImagingSettings request in a
// settings batch, one list of (name, value) pairs per category, and sends each
// list to the control daemon as one SetProperties call.

#include <glib.h>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "map/map.h"

namespace {

// The pairs collected so far in `builder`, finished once and owned by the
// caller (not floating), so that the same value can go to every attempt.
// NULL for a batch that counts writes but holds no builder: the send then
// fails like any other.
GVariant *finish_pairs(GVariantBuilder *builder) {
  if (builder == NULL)
    return NULL;
  return g_variant_ref_sink(g_variant_builder_end(builder));
}

// Empties the batch: the caller may fill it again and save it again.  The
// property map is borrowed and stays attached.
void release_batch(LumoSaveProperties *set) {
  g_clear_pointer(&set->legacy_builder, g_variant_builder_unref);
  g_clear_pointer(&set->stream_builder, g_variant_builder_unref);
  set->legacy_count = 0;
  set->stream_count = 0;
}

gboolean send_legacy(LumoSaveProperties *set, lumo::Daemon daemon,
                     const char *path) {
  g_autoptr(GVariant) pairs = finish_pairs(set->legacy_builder);
  // No retry here: a legacy write is tried exactly once.
  return dbus_set_properties(pairs, lumo::daemon_bus_name(daemon), path,
                             lumo::daemon_properties_interface(daemon),
                             lumo::kLegacyInterface);
}

gboolean send_stream(LumoSaveProperties *set, const char *path) {
  g_autoptr(GVariant) pairs = finish_pairs(set->stream_builder);
  return lumo::with_retries([&] {
    return dbus_set_properties(pairs, lumo::kImageControlBus, path,
                               lumo::kImageControlProperties,
                               lumo::kStreamInterface) != FALSE;
  });
}

gboolean save(LumoSaveProperties *set, gint32 source) {
  const lumo::Daemon daemon = lumo::chosen_daemon();
  g_autofree char *path = lumo::object_path(daemon, source);
  if (path == NULL)
    return FALSE;

  // The counts say what has to be sent.
  const bool legacy = set->legacy_count != 0;
  // Stream properties exist on the image-control daemon only; with the
  // video-control daemon the stream writes are dropped unsent.
  const bool stream = daemon == lumo::Daemon::ImageControl && set->stream_count != 0;

  // A source number whose path is not a D-Bus object path names no source.
  if ((legacy || stream) && !lumo::valid_object_path(path))
    return FALSE;

  if (legacy && !send_legacy(set, daemon, path))
    return FALSE;
  if (stream && !send_stream(set, path))
    return FALSE;
  return TRUE;
}

}  // namespace

extern "C" {

gboolean lumo_save_properties_add(LumoSaveProperties *set, gint32 key,
                                  GVariant *value) {
  LUMO_RETURN_VAL_IF_FAIL(set != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(value != NULL, FALSE);
  if (set->timg_mapping == NULL)
    vorn_onvif_get_map(&set->timg_mapping);
  LUMO_RETURN_VAL_IF_FAIL(set->timg_mapping != NULL, FALSE);

  const VornOnvifMapEntry *entry = lumo::map_lookup(set->timg_mapping, key);
  if (entry == NULL)
    return FALSE;

  if (set->legacy_builder == NULL)
    set->legacy_builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));
  if (set->stream_builder == NULL)
    set->stream_builder = g_variant_builder_new(G_VARIANT_TYPE("a(sv)"));

  // The "v" of the format takes over a floating value, or adds a reference
  // of the batch's own to one that is not floating.
  switch (entry->category) {
    case LUMO_CATEGORY_LEGACY:
      set->legacy_count++;
      g_variant_builder_add(set->legacy_builder, "(sv)", entry->name, value);
      return TRUE;
    case LUMO_CATEGORY_STREAM:
      set->stream_count++;
      g_variant_builder_add(set->stream_builder, "(sv)", entry->name, value);
      return TRUE;
    default:
      g_log(NULL, G_LOG_LEVEL_CRITICAL,
            "file %s: line %d (%s): should not be reached", "lumo", 375,
            "lumo_save_properties_add");
      return FALSE;
  }
}

gboolean lumo_save_properties(LumoSaveProperties *set, gint32 source) {
  LUMO_RETURN_VAL_IF_FAIL(set != NULL, FALSE);
  const gboolean ok = save(set, source);
  release_batch(set);
  return ok;
}

}  // extern "C"
