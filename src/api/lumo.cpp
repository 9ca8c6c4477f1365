// Property snapshot and range snapshot: fetching a video source's property
// and range dictionaries into the caller's LumoProperties, looking single
// setting keys up in them, dumping them to stderr and releasing them.

#include <stdio.h>

#include <glib.h>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "map/dict-index.h"
#include "map/map.h"

namespace {

// GetAll of `interface` under the retry policy.  What the last attempt
// returned is left in *out.
gboolean fetch_properties(GVariant **out, const char *busname,
                          const char *path, const char *interface) {
  return lumo::with_retries([&] {
    *out = dbus_get_properties(busname, path, interface);
    return *out != NULL;
  });
}

// The same for GetRanges of one category, asking for `names`.
gboolean fetch_ranges(GVariant **out, lumo::Daemon daemon, const char *path,
                      const char *interface, GVariant *names) {
  return lumo::with_retries([&] {
    *out = lumo::get_ranges(lumo::daemon_bus_name(daemon), path,
                            lumo::daemon_properties_interface(daemon),
                            interface, names);
    return *out != NULL;
  });
}

// What lumo_get_properties does once it knows the daemon and the object
// path of the source (lumo_get_ranges knows them already).
gboolean fetch_snapshot(LumoProperties *props, lumo::Daemon daemon, const char *path) {
  props->timg_mapping = NULL;
  props->legacy_props = NULL;
  props->stream_props = NULL;
  vorn_onvif_get_map(&props->timg_mapping);
  if (props->timg_mapping == NULL) {
    // Reported as the public function that the caller called.
    g_return_if_fail_warning(nullptr, "lumo_get_properties", "props->timg_mapping != NULL");
    return FALSE;
  }

  if (!fetch_properties(&props->legacy_props, lumo::daemon_bus_name(daemon),
                        path, lumo::kLegacyInterface))
    return FALSE;
  // The video-control daemon has no stream category.
  if (daemon == lumo::Daemon::ImageControl &&
      !fetch_properties(&props->stream_props, lumo::kImageControlBus, path,
                        lumo::kStreamInterface))
    return FALSE;
  // Registered after the last call; each index is made at its first look-up.
  lumo::index_register(props->legacy_props);
  lumo::index_register(props->stream_props);
  return TRUE;
}

using lumo::dict_lookup;

// One stderr line per entry of an a{sv} dictionary.
void print_dict(const char *function, GVariant *dict) {
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  char *name = NULL;
  GVariant *value = NULL;
  while (g_variant_iter_next(&iter, "{sv}", &name, &value)) {
    g_autofree char *owned_name = name;
    g_autoptr(GVariant) owned_value = value;
    g_autofree char *text = g_variant_print(owned_value, TRUE);
    fprintf(stderr, "%s: %s -> %s\n", function, owned_name, text);
  }
}

}  // namespace

extern "C" {

gboolean lumo_get_properties(LumoProperties *props) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  const lumo::Daemon daemon = lumo::chosen_daemon();
  if (daemon == lumo::Daemon::None)
    return FALSE;
  g_autofree char *path = lumo::object_path(daemon, props->source);
  return fetch_snapshot(props, daemon, path);
}

void lumo_free_properties(LumoProperties *props) {
  LUMO_RETURN_IF_FAIL(props != NULL);
  // Cleared as well, so that a second release of the same fill is harmless.
  lumo::index_release(props->legacy_props);
  lumo::index_release(props->legacy_ranges);
  lumo::index_release(props->stream_props);
  lumo::index_release(props->stream_ranges);
  g_clear_pointer(&props->legacy_props, g_variant_unref);
  g_clear_pointer(&props->legacy_ranges, g_variant_unref);
  g_clear_pointer(&props->stream_props, g_variant_unref);
  g_clear_pointer(&props->stream_ranges, g_variant_unref);
}

gboolean lumo_lookup_value(LumoProperties *props, gint32 key, GVariant **out) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(props->timg_mapping != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(out != NULL, FALSE);
  const VornOnvifMapEntry *entry = lumo::map_lookup(props->timg_mapping, key);
  if (entry == NULL)
    return FALSE;
  switch (entry->category) {
    case LUMO_CATEGORY_LEGACY:
      *out = dict_lookup(props->legacy_props, entry->name);
      break;
    case LUMO_CATEGORY_STREAM:
      *out = dict_lookup(props->stream_props, entry->name);
      break;
    default:
      *out = NULL;
      break;
  }
  return *out != NULL;
}

gboolean lumo_property_supported(LumoProperties *props, gint32 key) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(props->timg_mapping != NULL, FALSE);
  const VornOnvifMapEntry *entry = lumo::map_lookup(props->timg_mapping, key);
  if (entry == NULL)
    return FALSE;
  GVariant *dict = NULL;
  switch (entry->category) {
    case LUMO_CATEGORY_LEGACY:
      LUMO_RETURN_VAL_IF_FAIL(props->legacy_props != NULL, FALSE);
      dict = props->legacy_props;
      break;
    case LUMO_CATEGORY_STREAM:
      LUMO_RETURN_VAL_IF_FAIL(props->stream_props != NULL, FALSE);
      dict = props->stream_props;
      break;
    default:
      return FALSE;
  }
  return lumo::dict_contains(dict, entry->name);
}

const char *lumo_get_property_name(LumoProperties *props, gint32 key) {
  LUMO_RETURN_VAL_IF_FAIL_TEXT(props != NULL, "props", NULL);
  LUMO_RETURN_VAL_IF_FAIL_TEXT(props->timg_mapping != NULL,
                               "props->timg_mapping", NULL);
  const VornOnvifMapEntry *entry = lumo::map_lookup(props->timg_mapping, key);
  return entry != NULL ? entry->name : NULL;
}

void lumo_print_properties(LumoProperties *props) {
  LUMO_RETURN_IF_FAIL(props != NULL);
  LUMO_RETURN_IF_FAIL(props->legacy_props != NULL);
  LUMO_RETURN_IF_FAIL(props->stream_props != NULL);
  print_dict(__func__, props->legacy_props);
  print_dict(__func__, props->stream_props);
}

gboolean lumo_get_ranges(LumoProperties *props) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  props->legacy_ranges = NULL;
  props->stream_ranges = NULL;
  const lumo::Daemon daemon = lumo::chosen_daemon();
  if (daemon == lumo::Daemon::None)
    return FALSE;
  g_autofree char *path = lumo::object_path(daemon, props->source);
  // The range requests name only what the property dictionaries hold.
  if (!fetch_snapshot(props, daemon, path))
    return FALSE;

  // The names of both requests are worked out before the first of them.
  g_autoptr(GVariant) legacy_names = lumo::range_names(
      props->timg_mapping, LUMO_CATEGORY_LEGACY, props->legacy_props);
  g_autoptr(GVariant) stream_names =
      daemon == lumo::Daemon::ImageControl
          ? lumo::range_names(props->timg_mapping, LUMO_CATEGORY_STREAM,
                              props->stream_props)
          : NULL;
  if (!fetch_ranges(&props->legacy_ranges, daemon, path,
                    lumo::kLegacyInterface, legacy_names))
    return FALSE;
  if (daemon == lumo::Daemon::ImageControl &&
      !fetch_ranges(&props->stream_ranges, daemon, path,
                    lumo::kStreamInterface, stream_names))
    return FALSE;
  lumo::index_register(props->legacy_ranges);
  lumo::index_register(props->stream_ranges);
  return TRUE;
}

gboolean lumo_get_range(LumoProperties *props, gint32 key, GVariant **out) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(props->timg_mapping != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(out != NULL, FALSE);
  const VornOnvifMapEntry *entry = lumo::map_lookup(props->timg_mapping, key);
  if (entry == NULL)
    return FALSE;
  GVariant *dict = NULL;
  switch (entry->category) {
    case LUMO_CATEGORY_LEGACY:
      LUMO_RETURN_VAL_IF_FAIL(props->legacy_ranges != NULL, FALSE);
      dict = props->legacy_ranges;
      break;
    case LUMO_CATEGORY_STREAM:
      LUMO_RETURN_VAL_IF_FAIL(props->stream_ranges != NULL, FALSE);
      dict = props->stream_ranges;
      break;
    default:
      *out = NULL;
      return FALSE;
  }
  *out = dict_lookup(dict, entry->name);
  return *out != NULL;
}

void lumo_print_ranges(LumoProperties *props) {
  LUMO_RETURN_IF_FAIL(props != NULL);
  LUMO_RETURN_IF_FAIL(props->legacy_ranges != NULL);
  print_dict(__func__, props->legacy_ranges);
  // No stream lines without stream ranges (always so with video-control).
  if (props->stream_ranges != NULL)
    print_dict(__func__, props->stream_ranges);
}

GVariant *dbus_get_properties_ranges(LumoProperties *props,
                                     const char *busname, const char *object,
                                     const char *intf_name, const char *param,
                                     gint32 category) {
  LUMO_RETURN_VAL_IF_FAIL(props != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(props->timg_mapping != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(intf_name != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(param != NULL, NULL);
  GVariant *dict = NULL;
  if (category == LUMO_CATEGORY_LEGACY)
    dict = props->legacy_props;
  else if (category == LUMO_CATEGORY_STREAM)
    dict = props->stream_props;
  // Ask only for the mapped properties of this category that the daemon
  // reported for the source.
  g_autoptr(GVariant) names = lumo::range_names(props->timg_mapping, category, dict);
  return lumo::get_ranges(busname, object, intf_name, param, names);
}

}  // extern "C"
