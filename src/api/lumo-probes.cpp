// Capability probes: does a video source exist, does the camera support
// image stabilisation, does it support image presets.  Each answer comes
// from one property read made by the first call that needs it; later calls
// answer from memory.

#include <glib.h>

#include "check.h"
#include "dbus/client.h"
#include "lumo-imaging.h"
#include "platform/platform.h"

namespace {

constexpr guint32 kCountUnset = 0xFFFFFFFFu;

// Source count.  A failed read leaves it unset and the next call reads
// again, so that a daemon that was restarting at the first request is seen
// later.  The lock lets one caller read at a time; once count_set is 1 the
// count is fixed and read without the lock.
GMutex count_lock;
guint32 source_count = kCountUnset;
gint count_set = 0;

// The count as the daemon reports it, or kCountUnset when no usable reply
// came.  The reply's type is checked before it is read: the daemon is not
// trusted to send what it should.
guint32 read_source_count() {
  g_autoptr(GVariant) reply = NULL;
  switch (lumo::chosen_daemon()) {
    case lumo::Daemon::ImageControl:
      reply = dbus_get_property(vorn::kImageControlBus, vorn::kImageControlRoot,
                                vorn::kImageControlCountInterface,
                                vorn::kImageControlCountProperty);
      break;
    case lumo::Daemon::VideoControl:
      reply = dbus_get_property(vorn::kVideoControlBus, vorn::kVideoControlRoot,
                                vorn::kVideoControlCountInterface,
                                vorn::kVideoControlCountProperty);
      break;
    case lumo::Daemon::None:
      break;
  }
  if (reply == NULL || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
    return kCountUnset;
  g_autoptr(GVariant) inner = NULL;
  g_variant_get(reply, "(v)", &inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
    return kCountUnset;
  return g_variant_get_uint32(inner);
}

// The source count, reading it first when it is not known yet; kCountUnset
// when it could not be obtained.
guint32 get_source_count() {
  if (!g_atomic_int_get(&count_set)) {
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&count_lock);
    if (!g_atomic_int_get(&count_set)) {
      const guint32 count = read_source_count();
      if (count == kCountUnset)
        return kCountUnset;
      source_count = count;
      g_atomic_int_set(&count_set, 1);
    }
  }
  return source_count;
}

// True when the daemon answers a read of legacy property `property` of
// video source 1.  The value is not looked at: existence is the answer.
gboolean has_first_source_property(const char *property) {
  const lumo::Daemon daemon = lumo::chosen_daemon();
  if (daemon == lumo::Daemon::None)
    return FALSE;
  g_autofree char *path = lumo::object_path(daemon, 1);
  g_autoptr(GVariant) reply =
      dbus_get_property(lumo::daemon_bus_name(daemon), path,
                        lumo::kLegacyInterface, property);
  return reply != NULL;
}

// A capability flag, fixed by its first read for the life of the process.
// The flag has its own variable: the guard is always completed with 1, since
// g_once_init_leave refuses 0.
struct Capability {
  const char *property;
  gsize guard;
  gboolean flag;
};

Capability stabilizer = {"Stabilizer", 0, FALSE};
Capability scene_profile = {"SceneProfile", 0, FALSE};

gboolean probe(Capability *cap) {
  if (g_once_init_enter(&cap->guard)) {
    cap->flag = has_first_source_property(cap->property);
    g_once_init_leave(&cap->guard, 1);
  }
  return cap->flag;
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
