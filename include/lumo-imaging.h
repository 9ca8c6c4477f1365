/* lumo-imaging: imaging back end of an ONVIF device service.
 *
 * The SOAP server loads liblumo-imaging.so and calls these functions while it
 * answers ONVIF Imaging requests.  This header is the whole public interface;
 * it compiles as C99 and as C++.
 *
 * Records that the server owns and the library fills: the property snapshot
 * (LumoProperties), the settings batch (LumoSaveProperties) and the two enum
 * range records.  ONVIF records (ImagingSettings20 and FloatRange) are only
 * forward-declared: the server brings its own data binding of them.
 */
#ifndef LUMO_IMAGING_H
#define LUMO_IMAGING_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SOAP context of one request; opaque to the library. */
struct soap;

/* ONVIF records of the server's data binding. */
struct tt__ImagingSettings20;
struct tt__FloatRange;

/* Categories of a map entry. */
#define LUMO_CATEGORY_LEGACY 0 /* "com.vorn.Configuration.Legacy" */
#define LUMO_CATEGORY_STREAM 1 /* "com.vorn.ImageControlStream" */

/* Setting keys: the ONVIF imaging setting that a key names.  The numbers
 * are part of the ABI and never change; 16 and 18 are unused.  Keys of
 * settings that the daemon in use does not offer are simply absent (every
 * lookup of them finds nothing).  A SOAP server passes these to
 * lumo_lookup_value(), lumo_get_range(), the option builders and
 * lumo_save_properties_add(). */
typedef enum {
  LUMO_KEY_BACKLIGHT_COMPENSATION_MODE = 0, /* BacklightCompensation.Mode */
  LUMO_KEY_BRIGHTNESS = 1,
  LUMO_KEY_COLOR_SATURATION = 2,
  LUMO_KEY_CONTRAST = 3,
  LUMO_KEY_EXPOSURE_MODE = 4,
  LUMO_KEY_EXPOSURE_PRIORITY = 5,
  LUMO_KEY_EXPOSURE_WINDOW = 6, /* the daemon's window switch; not read */
  LUMO_KEY_MIN_EXPOSURE_TIME = 7,
  LUMO_KEY_MAX_EXPOSURE_TIME = 8,
  LUMO_KEY_MIN_GAIN = 9,
  LUMO_KEY_MAX_GAIN = 10,
  LUMO_KEY_MIN_IRIS = 11,
  LUMO_KEY_MAX_IRIS = 12,
  LUMO_KEY_EXPOSURE_TIME = 13,
  LUMO_KEY_MANUAL_SHUTTER_CONTROL = 14, /* not read */
  LUMO_KEY_GAIN = 15,
  LUMO_KEY_IRIS = 17,
  LUMO_KEY_IR_CUT_FILTER = 19,
  LUMO_KEY_SHARPNESS = 20,
  LUMO_KEY_WHITE_BALANCE_MODE = 21,
  LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE = 22,
  LUMO_KEY_IMAGE_STABILIZATION_MODE = 23,
  LUMO_KEY_IMAGE_STABILIZATION_LEVEL = 24,
  LUMO_KEY_DEFOGGING_MODE = 25,
  LUMO_KEY_DEFOGGING_LEVEL = 26,
  LUMO_KEY_FOCUS_AUTO_FOCUS_MODE = 27, /* from the focus service, no daemon property */
  LUMO_KEY_FOCUS_NEAR_LIMIT = 28,
  LUMO_KEY_FOCUS_FAR_LIMIT = 29,
  LUMO_KEY_FOCUS_DEFAULT_SPEED = 30,
  LUMO_KEY_TONE_COMPENSATION = 31, /* mode and level in one value */
  LUMO_KEY_TONE_COMPENSATION_MODES = 32, /* allowed modes only; not read */
  LUMO_KEY_EXPOSURE_WINDOW_LEFT = 33,
  LUMO_KEY_EXPOSURE_WINDOW_RIGHT = 34,
  LUMO_KEY_EXPOSURE_WINDOW_TOP = 35,
  LUMO_KEY_EXPOSURE_WINDOW_BOTTOM = 36,
  LUMO_KEY_EXPOSURE_WINDOW_TYPE = 37,
  LUMO_KEY_SCENE_PROFILE = 38, /* not read */
  LUMO_KEY_NOISE_REDUCTION = 39, /* on or off */
  LUMO_KEY_NOISE_REDUCTION_LEVEL = 40,
  LUMO_KEY_LAST = LUMO_KEY_NOISE_REDUCTION_LEVEL
} LumoKey;

/* One row of a property map table: setting key -> daemon property. */
typedef struct {
  const char *name;
  gint32 key;
  gint32 category;
} VornOnvifMapEntry;

/* Property snapshot of one video source, owned by the caller.  Set s and
 * source, leave the rest NULL, fill it with lumo_get_properties() or
 * lumo_get_ranges() and release it with lumo_free_properties(). */
typedef struct {
  struct soap *s;
  gint32 source; /* counted from 1 */
  GHashTable *timg_mapping; /* borrowed process-wide map */
  GVariant *legacy_props;
  GVariant *legacy_ranges;
  GVariant *stream_props;
  GVariant *stream_ranges;
} LumoProperties;

/* Settings batch, owned by the caller.  Start with everything 0/NULL. */
typedef struct {
  guint32 legacy_count;
  guint32 stream_count;
  GHashTable *timg_mapping;
  GVariantBuilder *legacy_builder; /* a(sv) */
  GVariantBuilder *stream_builder; /* a(sv) */
} LumoSaveProperties;

/* Allowed modes of a setting: device word and ONVIF enumeration value. */
typedef struct {
  char **names;
  gint32 *values;
  guint32 count;
} LumoEnumRange;

/* Allowed modes of a setting: device word and ONVIF mode string. */
typedef struct {
  char **names;
  char **values;
  guint32 count;
} LumoEnumStringRange;

/* Property snapshot. */
gboolean lumo_get_properties(LumoProperties *props);
void lumo_free_properties(LumoProperties *props);
gboolean lumo_lookup_value(LumoProperties *props, gint32 key, GVariant **out);
gboolean lumo_property_supported(LumoProperties *props, gint32 key);
const char *lumo_get_property_name(LumoProperties *props, gint32 key);
void lumo_print_properties(LumoProperties *props);

/* Settings reader (GetImagingSettings). */
gboolean lumo_get_settings(LumoProperties *props,
                           struct tt__ImagingSettings20 *settings);

/* Range snapshot. */
gboolean lumo_get_ranges(LumoProperties *props);
gboolean lumo_get_range(LumoProperties *props, gint32 key, GVariant **out);
void lumo_print_ranges(LumoProperties *props);

/* Option ranges (GetOptions). */
struct tt__FloatRange *lumo_get_float_range_min_max(struct soap *s, float min,
                                                    float max);
struct tt__FloatRange *lumo_get_float_range(LumoProperties *props,
                                            GVariant *range);
void lumo_get_enum_range(LumoProperties *props, gint32 key, GVariant *range,
                         LumoEnumRange *enum_range);
void lumo_get_string_enum_range(LumoProperties *props, gint32 key,
                                GVariant *range,
                                LumoEnumStringRange *enum_string_range);

/* Settings writer (SetImagingSettings). */
gboolean lumo_save_properties_add(LumoSaveProperties *set, gint32 key,
                                  GVariant *value);
gboolean lumo_save_properties(LumoSaveProperties *set, gint32 source);

/* Capability probes. */
gboolean lumo_exists_video_source(const char *source, gint32 *source_out,
                                  guint32 *reserved);
gboolean lumo_image_stabilization_supported(void);
gboolean lumo_image_presets_supported(void);

/* Property map. */
void vorn_onvif_init_map(void);
void vorn_onvif_finialize_map(void);
void vorn_onvif_get_map(GHashTable **out);

/* Value conversions. */
gint32 vorn_onvif_map_enum_value(gint32 key, GVariant *value);
char *vorn_onvif_map_enum_str_value(LumoProperties *props, gint32 key,
                                    GVariant *value);
float *get_soap_float(struct soap *s, GVariant *value);
struct tt__FloatRange *get_float_range(struct soap *s, float min, float max);
void normalize(float *value, float max, float min);

/* Control-service client. */
gboolean dbus_has_service(const char *service);
gboolean dbus_is_imagecontrol_supported(void);
gboolean dbus_is_videocontrol_supported(void);
GVariant *dbus_get_properties(const char *busname, const char *object,
                              const char *param);
GVariant *dbus_get_property(const char *busname, const char *object,
                            const char *method, const char *property);
GVariant *dbus_get_properties_ranges(LumoProperties *props,
                                     const char *busname, const char *object,
                                     const char *intf_name, const char *param,
                                     gint32 category);
/* properties: a finished array of pairs, type a(sv).  As with GLib's own
 * calls, a floating value is consumed; a value that is not floating keeps the
 * caller's reference, so the same pairs can be sent again on a retry. */
gboolean dbus_set_properties(GVariant *properties, const char *busname,
                             const char *object, const char *intf_name,
                             const char *method);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_IMAGING_H */
