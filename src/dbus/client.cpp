// Control-service client: which control daemon is on the system bus, the
// object path of a video source, and the synchronous calls to the daemons
// (GetAll, Get, GetRanges, SetProperties).
//
// Every call takes its own reference to GIO's shared system-bus connection
// and drops it before returning.  Errors are released without a message; the
// caller sees only NULL or 0.  Replies are checked for their signature before
// they are unpacked, since no reply type is passed to GIO.

#include "dbus/client.h"

#include <gio/gio.h>
#include <unistd.h>

#include "check.h"
#include "lumo-imaging.h"

namespace lumo {

void retry_sleep() { usleep(kRetrySleepUs); }

Daemon chosen_daemon() {
  if (dbus_is_imagecontrol_supported())
    return Daemon::ImageControl;
  // Only asked when the image-control daemon is absent.
  if (dbus_is_videocontrol_supported())
    return Daemon::VideoControl;
  return Daemon::None;
}

const char *daemon_bus_name(Daemon d) {
  switch (d) {
    case Daemon::ImageControl:
      return kImageControlBus;
    case Daemon::VideoControl:
      return kVideoControlBus;
    case Daemon::None:
      break;
  }
  return NULL;
}

const char *daemon_properties_interface(Daemon d) {
  switch (d) {
    case Daemon::ImageControl:
      return kImageControlProperties;
    case Daemon::VideoControl:
      return kVideoControlProperties;
    case Daemon::None:
      break;
  }
  return NULL;
}

char *object_path(Daemon d, gint32 source) {
  // 64-bit, so that source - 1 cannot overflow for G_MININT32.
  const gint64 number = source;
  switch (d) {
    case Daemon::ImageControl:
      return g_strdup_printf("%s/%" G_GINT64_FORMAT "/0", kImageControlRoot,
                             number - 1);
    case Daemon::VideoControl:
      return g_strdup_printf("%s/%" G_GINT64_FORMAT, kVideoControlRoot, number);
    case Daemon::None:
      break;
  }
  return NULL;
}

bool valid_object_path(const char *path) {
  return path != NULL && g_variant_is_object_path(path);
}

}  // namespace lumo

namespace {

constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// One synchronous call on the system bus under the conventions shared by all
// daemon calls.  `parameters` may be floating; it is consumed.  The reply is
// handed out only when it has the type `reply_type`; anything else (no
// connection, an error reply, a time-out, a reply of another signature)
// yields NULL.
GVariant *call_daemon(const char *busname, const char *object,
                      const char *interface, const char *method,
                      GVariant *parameters, const GVariantType *reply_type) {
  g_autoptr(GVariant) params = g_variant_ref_sink(parameters);
  g_autoptr(GError) error = NULL;
  g_autoptr(GDBusConnection) connection =
      g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
  if (connection == NULL)
    return NULL;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, busname, object, interface, method, params, NULL,
      G_DBUS_CALL_FLAGS_NONE, lumo::kCallTimeoutMs, NULL, &error);
  if (reply == NULL || !g_variant_is_of_type(reply, reply_type))
    return NULL;
  return static_cast<GVariant *>(g_steal_pointer(&reply));
}

// The first child of a reply of type (a{sv}), or NULL when the call failed.
GVariant *first_child(GVariant *reply) {
  if (reply == NULL)
    return NULL;
  g_autoptr(GVariant) owned = reply;
  return g_variant_get_child_value(owned, 0);
}

// Whether listing method `method` of the message bus names `name` exactly.
gboolean dbus_list_has_name(GDBusProxy *proxy, const char *method,
                            const char *name) {
  g_autoptr(GError) error = NULL;
  g_autoptr(GVariant) reply =
      g_dbus_proxy_call_sync(proxy, method, NULL, G_DBUS_CALL_FLAGS_NONE,
                             lumo::kCallTimeoutMs, NULL, &error);
  // A failed listing counts as a list without the name.
  if (reply == NULL || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)")))
    return FALSE;
  g_autoptr(GVariant) names = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, names);
  const char *entry = NULL;
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    if (g_strcmp0(entry, name) == 0)
      return TRUE;
  }
  return FALSE;
}

// The presence answers.  The guards are left at 1, never 0
// (g_once_init_leave refuses 0); the answers, which may be 0, live apart.
gsize image_control_guard = 0;
gboolean image_control_present = FALSE;
gsize video_control_guard = 0;
gboolean video_control_present = FALSE;

gboolean presence(gsize *guard, gboolean *answer, const char *busname) {
  if (g_once_init_enter(guard)) {
    *answer = dbus_has_service(busname);
    g_once_init_leave(guard, 1);
  }
  return *answer;
}

}  // namespace

extern "C" {

gboolean dbus_has_service(const char *service) {
  LUMO_RETURN_VAL_IF_FAIL(service != NULL, FALSE);
  g_autoptr(GError) error = NULL;
  g_autoptr(GDBusProxy) proxy = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, NULL,
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      NULL, &error);
  if (proxy == NULL || error != NULL)
    return FALSE;
  if (dbus_list_has_name(proxy, "org.freedesktop.DBus.ListActivatableNames",
                         service))
    return TRUE;
  return dbus_list_has_name(proxy, "org.freedesktop.DBus.ListNames", service);
}

gboolean dbus_is_imagecontrol_supported(void) {
  return presence(&image_control_guard, &image_control_present,
                  lumo::kImageControlBus);
}

gboolean dbus_is_videocontrol_supported(void) {
  return presence(&video_control_guard, &video_control_present,
                  lumo::kVideoControlBus);
}

GVariant *dbus_get_properties(const char *busname, const char *object,
                              const char *param) {
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(param != NULL, NULL);
  // GIO would answer an invalid path with a critical of its own.
  if (!lumo::valid_object_path(object))
    return NULL;
  return first_child(call_daemon(busname, object, kPropertiesInterface,
                                 "GetAll", g_variant_new("(s)", param),
                                 G_VARIANT_TYPE("(a{sv})")));
}

GVariant *dbus_get_property(const char *busname, const char *object,
                            const char *method, const char *property) {
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(method != NULL, NULL);
  LUMO_RETURN_VAL_IF_FAIL(property != NULL, NULL);
  if (!lumo::valid_object_path(object))
    return NULL;
  // The reply itself, (v): the caller unpacks it.
  return call_daemon(busname, object, kPropertiesInterface, "Get",
                     g_variant_new("(ss)", method, property),
                     G_VARIANT_TYPE("(v)"));
}

gboolean dbus_set_properties(GVariant *properties, const char *busname,
                             const char *object, const char *intf_name,
                             const char *method) {
  LUMO_RETURN_VAL_IF_FAIL(properties != NULL, FALSE);
  // From here on a floating value is ours and goes on every path; a value
  // that is not floating keeps the caller's reference.
  g_autoptr(GVariant) pairs = g_variant_ref_sink(properties);
  LUMO_RETURN_VAL_IF_FAIL(busname != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(object != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(intf_name != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(method != NULL, FALSE);
  // Anything but a list of pairs would make GLib complain while building
  // the parameters; it is refused without a call.
  if (!g_variant_is_of_type(pairs, G_VARIANT_TYPE("a(sv)")))
    return FALSE;
  if (!lumo::valid_object_path(object))
    return FALSE;
  // SetProperties answers with an empty reply; any other body is not an
  // acknowledgement.
  g_autoptr(GVariant) reply =
      call_daemon(busname, object, intf_name, vorn::kSetProperties,
                  g_variant_new("(s@a(sv))", method, pairs), G_VARIANT_TYPE_UNIT);
  return reply != NULL;
}

}  // extern "C"

namespace lumo {

GVariant *get_ranges(const char *busname, const char *object,
                     const char *intf_name, const char *param, GVariant *names) {
  if (!valid_object_path(object))
    return NULL;
  // The names are the caller's: the parameters take a reference of their own.
  GVariant *parameters = g_variant_new("(s@as)", param, names);
  return first_child(call_daemon(busname, object, intf_name, vorn::kGetRanges,
                                 parameters, G_VARIANT_TYPE("(a{sv})")));
}

}  // namespace lumo
