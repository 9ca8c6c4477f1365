// Capability probes: does a video source exist, does the camera support
// image stabilisation, does it support image presets.  Each answer comes
// from one property read made by the first call that needs it; later calls
// answer from memory.  Callers that come while a read is under way wait for
// it and share its answer, so that a hung daemon holds each of them for one
// time-out, not one per caller before it.

#include <glib.h>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "platform/platform.h"
#include "shared-answer.h"

namespace {

constexpr guint32 kCountUnset = 0xFFFFFFFFu;

// Source count.  Fixed once a read succeeded.  A failed read is the answer
// of the callers that waited for it; the next call reads again, so that a
// daemon that was restarting at the first request is seen later.
lumo::SharedAnswer<guint32> source_count;

// The count as the daemon reports it, or kCountUnset when no usable reply
// came.  The reply's type is checked before it is read: the daemon is not
// trusted to send what it should.
guint32 read_source_count() {
  const char *busname = NULL, *object = NULL, *interface = NULL, *property = NULL;
  switch (lumo::chosen_daemon()) {
    case lumo::Daemon::ImageControl:
      busname = vorn::kImageControlBus;
      object = vorn::kImageControlRoot;
      interface = vorn::kImageControlCountInterface;
      property = vorn::kImageControlCountProperty;
      break;
    case lumo::Daemon::VideoControl:
      busname = vorn::kVideoControlBus;
      object = vorn::kVideoControlRoot;
      interface = vorn::kVideoControlCountInterface;
      property = vorn::kVideoControlCountProperty;
      break;
    case lumo::Daemon::None:
      return kCountUnset;
  }
  g_autoptr(GVariant) reply = dbus_get_property(busname, object, interface, property);
  if (reply == NULL || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
    return kCountUnset;
  g_autoptr(GVariant) inner = NULL;
  g_variant_get(reply, "(v)", &inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    // The call succeeded, so no failure line names it: say why the count
    // is not known.
    lumo::log_debug("%s %s %s.%s has the type %s, expected u: the number of video sources is not known",
                    busname, object, interface, property, g_variant_get_type_string(inner));
    return kCountUnset;
  }
  return g_variant_get_uint32(inner);
}

// The source count, reading it first when it is not known yet; kCountUnset
// when it could not be obtained.
guint32 get_source_count() {
  return source_count.get(0, [](bool *final) {
    const guint32 count = read_source_count();
    *final = count != kCountUnset;
    return count;
  });
}

// A capability flag: whether the daemon answers a read of legacy property
// `property` of video source 1.  The value is not looked at: existence is
// the answer.  The first read fixes the flag for the process, whatever it
// gave; without a daemon no read is made and a later call asks again.
struct Capability {
  const char *property;
  lumo::SharedAnswer<gboolean> flag;
};

Capability stabilizer = {"Stabilizer", {}};
Capability scene_profile = {"SceneProfile", {}};

gboolean probe(Capability *cap) {
  return cap->flag.get(0, [cap](bool *final) {
    const lumo::Daemon daemon = lumo::chosen_daemon();
    *final = daemon != lumo::Daemon::None;
    if (daemon == lumo::Daemon::None)
      return FALSE;
    g_autofree char *path = lumo::object_path(daemon, 1);
    g_autoptr(GVariant) reply =
        dbus_get_property(lumo::daemon_bus_name(daemon), path,
                          lumo::kLegacyInterface, cap->property);
    return reply != NULL ? TRUE : FALSE;
  });
}

}  // namespace

extern "C" {

gboolean lumo_exists_video_source(const char *source, gint32 *source_out,
                                  guint32 *reserved) {
  // The reserved word reads 0 after every call, a NULL token included.
  if (reserved != NULL)
    *reserved = 0;
  LUMO_RETURN_VAL_IF_FAIL(source != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(source_out != NULL, FALSE);
  LUMO_RETURN_VAL_IF_FAIL(reserved != NULL, FALSE);

  gint32 error = 0;
  const gint32 n = string_to_gint(source, &error);
  if (error != 0)
    return FALSE;
  // The token comes from the network; n + 1 must not overflow.
  if (n == G_MAXINT32)
    return FALSE;
  *source_out = n + 1;

  const guint32 count = get_source_count();
  if (count == kCountUnset)
    return FALSE;
  return n >= 0 && n < static_cast<gint32>(count);
}

gboolean lumo_image_stabilization_supported(void) {
  return probe(&stabilizer);
}

gboolean lumo_image_presets_supported(void) {
  return probe(&scene_profile);
}

}  // extern "C"
