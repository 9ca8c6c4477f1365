// The camera's control daemons as they appear on the D-Bus system bus: bus
// names, object paths, interfaces and the properties that hold the number of
// video sources.  One definition shared by the library, the lumo-imaging
// tool and the simulator (which plays these daemons).  Internal: not part of
// the public header.
#ifndef LUMO_PLATFORM_DAEMONS_H
#define LUMO_PLATFORM_DAEMONS_H

#include <glib.h>

namespace vorn {

enum class Daemon { None, ImageControl, VideoControl };

// Bus names.
inline constexpr const char kImageControlBus[] = "com.vorn.ImageControl";
inline constexpr const char kVideoControlBus[] = "com.vorn.VideoControl";

// Interfaces of the two property categories (LUMO_CATEGORY_LEGACY and
// LUMO_CATEGORY_STREAM), read with org.freedesktop.DBus.Properties.
inline constexpr const char kLegacyInterface[] = "com.vorn.Configuration.Legacy";
inline constexpr const char kStreamInterface[] = "com.vorn.ImageControlStream";

// Interfaces of the daemons' own GetRanges and SetProperties methods.
inline constexpr const char kImageControlProperties[] = "com.vorn.ImageControl.Properties";
inline constexpr const char kVideoControlProperties[] = "com.vorn.VideoControl.Properties";
inline constexpr const char kGetRanges[] = "GetRanges";
inline constexpr const char kSetProperties[] = "SetProperties";

// Root objects; the objects of the video sources are below them (see
// object_path).
inline constexpr const char kImageControlRoot[] = "/com/vorn/ImageControl";
inline constexpr const char kVideoControlRoot[] = "/com/vorn/VideoControl";

// Object path of video source `source` (counted from 1) on daemon d:
// "/com/vorn/ImageControl/%d/0" with source - 1, "/com/vorn/VideoControl/%d"
// with source.  A newly allocated string (g_free), or NULL for Daemon::None.
// The number is formatted as a signed decimal, computed without overflow,
// so a source that yields a negative number gives a path that is not valid
// for D-Bus (g_variant_is_object_path refuses it).
inline char *object_path(Daemon d, gint32 source) {
  // 64-bit, so that source - 1 cannot overflow for G_MININT32.
  const gint64 number = source;
  switch (d) {
    case Daemon::ImageControl:
      return g_strdup_printf("%s/%" G_GINT64_FORMAT "/0", kImageControlRoot, number - 1);
    case Daemon::VideoControl:
      return g_strdup_printf("%s/%" G_GINT64_FORMAT, kVideoControlRoot, number);
    case Daemon::None:
      break;
  }
  return NULL;
}

// The number of video sources: a property of the root object.
inline constexpr const char kImageControlCountInterface[] = "com.vorn.ImageControl";
inline constexpr const char kImageControlCountProperty[] = "NbrChannels";
inline constexpr const char *kVideoControlCountInterface = kLegacyInterface;
inline constexpr const char kVideoControlCountProperty[] = "NbrOfSources";

// Category interface by LUMO_CATEGORY_* number; NULL for any other number.
inline const char *category_interface(gint32 category) {
  return category == 0 ? kLegacyInterface : category == 1 ? kStreamInterface : NULL;
}

}  // namespace vorn

#endif  // LUMO_PLATFORM_DAEMONS_H
