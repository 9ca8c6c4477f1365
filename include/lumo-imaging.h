/* lumo-imaging: imaging back end of an ONVIF device service.
 *
 * The SOAP server loads liblumo-imaging.so and calls these functions while it
 * answers ONVIF Imaging requests.  This header is the whole public interface;
 * it compiles as C99 and as C++.  docs/integrating.md shows a server's
 * GetImagingSettings, GetOptions and SetImagingSettings built on it.
 *
 * Records that the server owns and the library fills: the property snapshot
 * (LumoProperties), the settings batch (LumoSaveProperties) and the two enum
 * range records.  ONVIF records (ImagingSettings20 and FloatRange) are only
 * forward-declared: the server brings its own data binding of them, and the
 * library must be built against that same binding.
 *
 * Results and ownership
 *   - Truth values are 1 or 0; pointers are NULL on failure.  No error codes:
 *     a failed daemon call is logged at debug level under the log domain
 *     "lumo-imaging" ("<bus name> <object> <interface>.<member>(<category>)
 *     [attempt N of 10 ]failed: <message>"), and so are no daemon found (at
 *     most once a second) and daemon values left out for their type; the
 *     caller sees the 0/NULL or the answer without them.  The lines are shown
 *     only when G_MESSAGES_DEBUG asks for it or a log handler of the host
 *     collects them.  Mind that GLib's default handler prints debug lines to
 *     standard OUTPUT: in a host whose stdout is its answer (a CGI server)
 *     they corrupt the response.  Such a host sends them elsewhere, e.g.:
 *       static void to_stderr(const gchar *d, GLogLevelFlags l, const gchar *m, gpointer u)
 *       { (void) l; (void) u; fprintf(stderr, "%s: %s\n", d, m); }
 *       g_log_set_handler("lumo-imaging", G_LOG_LEVEL_DEBUG, to_stderr, NULL);
 *     (syslog(LOG_DEBUG, "%s: %s", d, m) for syslog; see docs/integrating.md).
 *   - A NULL where a pointer is required is refused with GLib's critical
 *     "<function>: assertion '<expression>' failed" (no log domain), and the
 *     call returns 0, NULL or nothing.  Only the first failed check of a call
 *     is reported, and a refused call writes nothing through its pointers
 *     unless its comment says otherwise.
 *   - "New reference": a GVariant the caller releases with g_variant_unref.
 *     "Arena": allocated with tresk_malloc/tresk_malloc0/tresk_strdup in the
 *     SOAP context given to the call; it lives until the request ends and
 *     the library never frees it.  "Borrowed": owned by the library, valid
 *     for the life of the process; not to be freed.
 *   - The library keeps no pointer to a caller's record after a call, but it
 *     does keep references to a snapshot's dictionaries: lumo_get_properties
 *     and lumo_get_ranges enter the dictionaries they fetched in a
 *     process-wide index (the property dictionaries once all of them are
 *     in, the range dictionaries likewise), holding a reference to each and,
 *     from its first look-up, to each of its entries, until
 *     lumo_free_properties releases the snapshot.  A host that drops the
 *     dictionaries any other way (g_variant_unref of the fields, or a
 *     snapshot filled again unreleased) frees nothing: each dictionary and
 *     its index stay in memory until the process ends, and leak checkers
 *     do not report them, since the index still reaches them.
 *
 * Threads
 *   The library starts no threads and runs no main loop.  Every function may
 *   be called from any thread, at the same time as others, except
 *   vorn_onvif_init_map() and vorn_onvif_finialize_map(): they replace the
 *   process-wide property map and may only run while no other call of the
 *   library is in progress (the library calls them itself when it is loaded
 *   and unloaded; a server has no need to).  A snapshot, a batch and an
 *   enum range record belong to one request and are used by one thread at a
 *   time.  The process-wide answers (which daemon serves, the number of
 *   video sources, the two capability flags) are read by the first call
 *   that needs them and then kept; no daemon found and a failed count read
 *   are asked again later (see lumo_exists_video_source and Discovery
 *   below).  Callers that arrive while such a read is in progress wait for
 *   it and share its answer.
 *
 * The bus
 *   Every daemon call is a synchronous D-Bus call on the system bus, made in
 *   the caller's thread.  The library uses a connection of its own, made at
 *   the first call and made again at the next call after the bus has gone
 *   away (dbus-daemon restarted); it never touches GIO's shared connection
 *   of the process.  That shared connection (g_bus_get_sync) keeps GIO's
 *   default for a host that uses it: when it closes, the process is sent
 *   SIGTERM if it runs a main loop.  A host that must survive a bus restart
 *   turns that off once at start and keeps the reference for the life of
 *   the process (were the last reference dropped, the next g_bus_get_sync
 *   would make a new shared connection with GIO's default):
 *     g_dbus_connection_set_exit_on_close(
 *         g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL), FALSE);
 *
 * How long a call may block
 *   Each daemon call waits at most 10 s for its answer.  A call that timed
 *   out is not retried; a call that the daemon answers with an error is, up
 *   to 10 attempts with a sleep of 20 ms after each failed attempt (the
 *   reads of lumo_get_properties and lumo_get_ranges, the stream write of
 *   lumo_save_properties).  A daemon that does not answer therefore costs
 *   one 10 s time-out per call that a function makes; the figures below
 *   count those calls.  The attempts of one read or write share one 10 s
 *   time-out, so a daemon that answers each attempt with a late error costs
 *   no more than one that does not answer.  "Discovery": until a daemon has
 *   been chosen, a function that needs the daemon first asks the message bus
 *   which daemon runs (ListActivatableNames and ListNames, for the
 *   image-control daemon and then for the video-control daemon: at most 4
 *   calls, answered by dbus-daemon itself, each also bounded by 10 s); a
 *   negative answer is asked again at most once a second, a positive one is
 *   kept for the life of the process.  Making the connection (again) adds GIO's Hello to the
 *   message bus, bounded by GIO's own default time-out of 25 s.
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

/* ---------------------------------------------------------------- snapshot
 *
 * Fills props->timg_mapping, props->legacy_props and, with the image-control
 * daemon, props->stream_props for video source props->source (counted from
 * 1): one GetAll per category.  The caller sets s and source in a snapshot
 * whose other fields are NULL (a new one, or one released with
 * lumo_free_properties) and calls lumo_free_properties afterwards whatever
 * the result, since a failed fill may hold the legacy dictionary.  The range
 * fields are not touched.  Returns 1 when every dictionary was obtained.
 * On failure: with no daemon present the snapshot is untouched; otherwise
 * timg_mapping is set and the dictionaries obtained so far are held.
 * Blocks: discovery + up to 10 GetAll per category; 10 s at worst with the
 * video-control daemon, 20 s with the image-control daemon, when the daemon
 * does not answer. */
gboolean lumo_get_properties(LumoProperties *props);

/* Releases the four dictionaries of a snapshot and sets them to NULL; s,
 * source and timg_mapping stay.  Releasing the same snapshot again does
 * nothing more.  No bus. */
void lumo_free_properties(LumoProperties *props);

/* The current value of setting `key` (a LumoKey) in a filled snapshot.
 * Returns 1 and stores a new reference in *out, or returns 0.  For a key
 * without a map entry *out is not written; for a property the daemon did
 * not report (or an absent dictionary) *out is set to NULL.  No bus. */
gboolean lumo_lookup_value(LumoProperties *props, gint32 key, GVariant **out);

/* 1 when the daemon reported the property of `key` in the snapshot.  A
 * snapshot without the dictionary of the key's category is refused with a
 * critical ("props->legacy_props != NULL").  No bus. */
gboolean lumo_property_supported(LumoProperties *props, gint32 key);

/* The daemon property name behind `key` ("Brightness", "ManualShutter"),
 * borrowed, or NULL when the map in use has no entry for it.  Needs only
 * timg_mapping.  No bus. */
const char *lumo_get_property_name(LumoProperties *props, gint32 key);

/* Writes both dictionaries to standard error, one line per property:
 * "lumo_print_properties: <name> -> <annotated value>".  Needs both
 * dictionaries, so with the video-control daemon it prints nothing and
 * warns "props->stream_props != NULL".  No bus. */
void lumo_print_properties(LumoProperties *props);

/* ---------------------------------------------------------------- GetImagingSettings
 *
 * Builds the settings of a snapshot filled by lumo_get_properties into the
 * caller's ImagingSettings20 record, which should be cleared: every field the
 * daemon's properties give is set, every other field is left as it is.  All
 * records, cells and strings hung onto `settings` live in the arena of
 * props->s.  The autofocus mode comes from the focus service
 * (lumo_focus_auto, lumo_motorized_focus_auto, lumo_focus_get_auto with
 * props->source).  Holds no reference to the snapshot: release it right
 * after.  Returns 1 once its pointer checks have passed, however few fields
 * were filled.  No bus. */
gboolean lumo_get_settings(LumoProperties *props,
                           struct tt__ImagingSettings20 *settings);

/* ---------------------------------------------------------------- GetOptions
 *
 * Fills a snapshot as lumo_get_properties does and then its range fields:
 * one GetRanges per category, naming the mapped properties that the daemon
 * reported.  Sets legacy_ranges and stream_ranges to NULL first without
 * releasing them, so start from a new or released snapshot; release it with
 * lumo_free_properties whatever the result.  Returns 1 when every
 * dictionary and range dictionary was obtained.  Blocks: what
 * lumo_get_properties makes + up to 10 GetRanges per category; 20 s at worst
 * with the video-control daemon, 40 s with the image-control daemon, when
 * the daemon does not answer. */
gboolean lumo_get_ranges(LumoProperties *props);

/* The range of setting `key` in a snapshot filled by lumo_get_ranges: 1 and
 * a new reference in *out, or 0.  *out as for lumo_lookup_value (not written
 * without a map entry, NULL when the property has no range).  A missing
 * range dictionary of the key's category is refused with a critical
 * ("props->legacy_ranges != NULL").  No bus. */
gboolean lumo_get_range(LumoProperties *props, gint32 key, GVariant **out);

/* Writes the range dictionaries to standard error as lumo_print_properties
 * does ("lumo_print_ranges: ..."); the stream lines only when there are
 * stream ranges.  No bus. */
void lumo_print_ranges(LumoProperties *props);

/* A FloatRange {min, max} in the arena of s, or NULL.  No bus. */
struct tt__FloatRange *lumo_get_float_range_min_max(struct soap *s, float min,
                                                    float max);

/* A FloatRange in the arena of props->s from a numeric range (an array of
 * int32, [min, max, ...]), or NULL for a range of another type or with fewer
 * than two elements.  Only props->s is used.  `range` stays the caller's.
 * No bus. */
struct tt__FloatRange *lumo_get_float_range(LumoProperties *props,
                                            GVariant *range);

/* The allowed modes of setting `key` from its range (a list of device words;
 * for LUMO_KEY_FOCUS_AUTO_FOCUS_MODE a list of int32): for each listed mode
 * that the library knows, in the range's order, the device word (names, an
 * arena string) and its ONVIF enumeration value (values).  Both arrays and
 * the strings are in the arena of props->s; count is set.  For a key
 * without a mode list (a numeric setting) enum_range is not written, so
 * clear it first.  `range` stays the caller's.  No bus. */
void lumo_get_enum_range(LumoProperties *props, gint32 key, GVariant *range,
                         LumoEnumRange *enum_range);

/* As lumo_get_enum_range, with ONVIF mode strings as values (arena
 * strings): LUMO_KEY_DEFOGGING_MODE from its range ("ON", "OFF", "AUTO"),
 * LUMO_KEY_TONE_COMPENSATION_MODES as the fixed list off/OFF, on/ON.
 * `range` may be NULL (the tone compensation list does not need it; for
 * defogging it then lists nothing).  Other keys: enum_string_range is not
 * written.  No bus. */
void lumo_get_string_enum_range(LumoProperties *props, gint32 key,
                                GVariant *range,
                                LumoEnumStringRange *enum_string_range);

/* ---------------------------------------------------------------- SetImagingSettings
 *
 * Adds one write of setting `key` with the daemon value `value` (an int32
 * for numeric settings, a device word for modes) to a batch that starts out
 * all 0/NULL.  The first add attaches the property map (discovery, if no
 * daemon has been chosen yet) and creates the builders.  Returns 1 when the
 * write was added; then a floating value is taken over by the batch, and a
 * value that is not floating gets a reference of the batch's own.  Returns
 * 0 for a key without a map entry (the caller may go on with other keys) and
 * when no daemon is present ("set->timg_mapping != NULL"); then the value
 * is not touched, so a floating value passed in is still the caller's to
 * release: pass a value you hold (g_variant_ref_sink) and unref it after.
 * Adding a key twice sends it twice, in the order of the adds.  Only
 * lumo_save_properties releases a batch (it sends it too): check a request
 * completely before its first add. */
gboolean lumo_save_properties_add(LumoSaveProperties *set, gint32 key,
                                  GVariant *value);

/* Sends the batch to video source `source` (counted from 1): one
 * SetProperties with every legacy write, then, with the image-control
 * daemon, one with every stream write (retried after an error reply; the
 * video-control daemon has no stream category, its stream writes are
 * dropped unsent).  A refused legacy write ends the save; writes are not
 * rolled back.  An empty batch returns 1 without a call (0 when no daemon
 * is present).  Whatever the result, the builders are
 * released and the counts set to 0, so the batch may be filled again.
 * Blocks: discovery + 1 legacy SetProperties + up to 10 stream
 * SetProperties; 10 s at worst, 20 s with stream writes, when the daemon
 * does not answer. */
gboolean lumo_save_properties(LumoSaveProperties *set, gint32 source);

/* ---------------------------------------------------------------- capability probes
 *
 * Whether the video source named by token `source` exists ("0" is the
 * first), and its number counted from 1 in *source_out.  Sets *reserved to
 * 0 first (when reserved is not NULL), before any other check.  *source_out
 * is written as soon as the token converts, also when the source does not
 * exist (token "5" on a 2-source camera stores 6 and returns 0); it is not
 * written for a token that does not convert, for "2147483647" (whose number
 * counted from 1 would not fit) or a refused call.  The number
 * of sources is read once (Get of the daemon's source count) and kept; a
 * failed read is tried again at a later call.  Blocks: discovery + 1 Get
 * until the count has been read, 10 s at worst; callers that arrive while a
 * read is in progress share its answer. */
gboolean lumo_exists_video_source(const char *source, gint32 *source_out,
                                  guint32 *reserved);

/* Whether the camera supports image stabilisation / image presets: 1 when
 * the daemon answers a Get of property "Stabilizer" / "SceneProfile" of
 * video source 1, whatever its value.  The first read fixes the answer for
 * the process, whatever it gave (an error reply or a time-out: 0); while no
 * daemon is present no read is made, the answer is 0 and a later call asks
 * again.  Blocks: discovery + 1 Get until the read has been made, 10 s at
 * worst; callers that arrive while it is in progress share its answer; no
 * bus afterwards. */
gboolean lumo_image_stabilization_supported(void);
gboolean lumo_image_presets_supported(void);

/* ---------------------------------------------------------------- property map
 *
 * vorn_onvif_init_map creates the empty process-wide map (a second call
 * keeps the map that exists); vorn_onvif_finialize_map destroys it.  The
 * library calls them when it is loaded and unloaded.  Only while no other
 * call of the library is in progress: a call that holds the map (a snapshot
 * or batch in use, another thread's lookup) would read freed memory.  No
 * bus. */
void vorn_onvif_init_map(void);
void vorn_onvif_finialize_map(void);

/* Stores the process-wide property map (setting key -> VornOnvifMapEntry),
 * borrowed and filled from the table of the daemon in use, at *out; NULL
 * when no daemon is present or the map does not exist.  Blocks: discovery
 * only. */
void vorn_onvif_get_map(GHashTable **out);

/* ---------------------------------------------------------------- value conversions
 *
 * None of these uses the bus.  `value` is borrowed: never kept or released. */

/* The ONVIF enumeration value of the device word `value` for setting `key`
 * (for LUMO_KEY_FOCUS_AUTO_FOCUS_MODE an int32: 1 gives AUTO (0), anything
 * else MANUAL (1)); 0 for a key without a rule or a value of another type. */
gint32 vorn_onvif_map_enum_value(gint32 key, GVariant *value);

/* The ONVIF mode string of a defogging word (key LUMO_KEY_DEFOGGING_MODE:
 * "on", "off", "auto" give "ON", "OFF", "AUTO") as an arena string of
 * props->s; NULL for another key or word.  Only props->s is used. */
char *vorn_onvif_map_enum_str_value(LumoProperties *props, gint32 key,
                                    GVariant *value);

/* A float cell in the arena of s holding the int32 `value` unscaled; NULL,
 * without a message and without allocating, when value is NULL or not an
 * int32. */
float *get_soap_float(struct soap *s, GVariant *value);

/* A FloatRange {min, max} in the arena of s. */
struct tt__FloatRange *get_float_range(struct soap *s, float min, float max);

/* *value = (*value - min) / (max - min), each step in single precision
 * (with max 100 and min 0 a daemon percentage becomes a fraction). */
void normalize(float *value, float max, float min);

/* ---------------------------------------------------------------- control-service client
 *
 * The calls that the functions above make; a server needs them only for
 * properties the library does not map.  Results are new references owned
 * by the caller; `object` must be a valid D-Bus object path (else NULL/0
 * without a call). */

/* 1 when bus name `service` is activatable or owned on the system bus
 * (ListActivatableNames, then ListNames); compared exactly.  Blocks: 2
 * calls to the message bus, 10 s each at worst. */
gboolean dbus_has_service(const char *service);

/* Whether the image-control / video-control daemon is present, asked as
 * dbus_has_service does.  A positive answer is kept for the life of the
 * process; a negative one is asked again at most once a second.  Blocks: 2
 * calls to the message bus when asked, none otherwise. */
gboolean dbus_is_imagecontrol_supported(void);
gboolean dbus_is_videocontrol_supported(void);

/* GetAll of interface `param` on `object` of `busname`: the a{sv}
 * dictionary, or NULL.  One call, 10 s at worst. */
GVariant *dbus_get_properties(const char *busname, const char *object,
                              const char *param);

/* Get of `property` of interface `method`: the reply itself, of type (v),
 * or NULL.  One call, 10 s at worst. */
GVariant *dbus_get_property(const char *busname, const char *object,
                            const char *method, const char *property);

/* GetRanges of `intf_name`, for category interface `param`, naming every
 * mapped property of `category` (LUMO_CATEGORY_*) that the snapshot's
 * dictionary of that category holds: the a{sv} range dictionary, or NULL.
 * One call, 10 s at worst. */
GVariant *dbus_get_properties_ranges(LumoProperties *props,
                                     const char *busname, const char *object,
                                     const char *intf_name, const char *param,
                                     gint32 category);

/* SetProperties of `intf_name` for category interface `method` with the
 * pairs `properties`, a finished array of type a(sv): 1 when the daemon
 * acknowledged them (an empty reply).  As with GLib's own calls, a floating
 * value is consumed (also when the call is refused after its first check);
 * a value that is not floating keeps the caller's reference, so the same
 * pairs can be sent again on a retry.  One call, 10 s at worst. */
gboolean dbus_set_properties(GVariant *properties, const char *busname,
                             const char *object, const char *intf_name,
                             const char *method);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_IMAGING_H */
