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

// Root objects.  A video source numbered `source` (counted from 1) is
// "<root>/<source - 1>/0" on the image-control daemon and "<root>/<source>"
// on the video-control daemon.
inline constexpr const char kImageControlRoot[] = "/com/vorn/ImageControl";
inline constexpr const char kVideoControlRoot[] = "/com/vorn/VideoControl";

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
