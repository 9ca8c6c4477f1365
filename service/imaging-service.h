/* The imaging layer: what a SOAP server does with liblumo-imaging to
 * answer ONVIF Imaging requests, written once for the reference server, the
 * lumo-imaging tool and the test hosts.
 *
 * It owns the table of ONVIF imaging fields, reads a settings tree
 * (ImagingSettings20) into values, assembles ImagingOptions20, checks and
 * converts a SetImagingSettings (one rule per kind, the echo rule for
 * members that cannot be written, the refusal of open content), sends it as
 * one batch, leaves out records the schema would refuse, counts the video
 * sources and reports the daemon's reason for a refused write.
 *
 * Like the library it is compiled against the caller's ONVIF binding
 * (cmake/LumoService.cmake); this header only forward-declares the records
 * and compiles as C99 and as C++.  Every record it returns lives in the
 * arena of the SOAP context it was given.
 *
 * SPDX-License-Identifier: MIT
 */
#ifndef LUMO_IMAGING_SERVICE_H
#define LUMO_IMAGING_SERVICE_H

#include <glib.h>

#include "lumo-imaging.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tt__ImagingOptions20;

/* ---------------------------------------------------------------- fields */

typedef enum {
  ISVC_NUMBER,      /* xs:float, the daemon's int32 unscaled; options: a FloatRange */
  ISVC_LEVEL,       /* xs:float 0..1, the daemon's 0..100 in steps of 1; options: a boolean */
  ISVC_MODE,        /* an ONVIF enumeration; options: its enum range */
  ISVC_STRING_MODE, /* an ONVIF mode string; options: its string enum range */
  ISVC_ECHO         /* reported, never written: accepted only unchanged */
} IsvcKind;

/* What GetOptions offers for a field in ImagingOptions20. */
typedef enum {
  ISVC_OPTION_NONE,           /* nothing */
  ISVC_OPTION_RANGE,          /* a FloatRange */
  ISVC_OPTION_MODES,          /* a list of modes */
  ISVC_OPTION_REQUIRED_MODES, /* the same; its record exists only with one */
  ISVC_OPTION_FLAG            /* a boolean: the level can be set */
} IsvcOptionKind;

typedef struct {
  const char *name;              /* the member's path, "Exposure.Mode" */
  IsvcKind kind;
  gint32 key;                    /* setting key of the range and of a write; -1 none */
  gint32 read_key;               /* setting key the settings reader takes it from; -1 none */
  const char *enum_type;         /* enumerations: the schema's type name, else NULL */
  const char *const *enum_names; /* in schema order (value = index) */
  int enum_count;
  gboolean daemon;               /* written through the control daemon */
  const char *member;            /* its place in ImagingSettings20: "Extension.Extension.Extension.Defogging.Mode" */
  IsvcOptionKind option;
  const char *option_member;     /* its place in ImagingOptions20, or NULL */
  const char *description;       /* one line, with the units */
} IsvcField;

guint isvc_field_count(void);
const IsvcField *isvc_field(guint i);
/* The index of the field named `name` (ASCII case ignored), or -1. */
int isvc_field_find(const char *name);
/* The name of enumeration value v of field i, or NULL. */
const char *isvc_enum_name(guint i, gint32 v);

/* The value of one field in a settings tree. */
typedef struct {
  gboolean present;
  float number;     /* NUMBER, LEVEL, ECHO without enumeration */
  gint32 mode;      /* MODE, ECHO with enumeration */
  const char *text; /* STRING_MODE: borrowed from the record */
} IsvcValue;

IsvcValue isvc_field_value(guint i, const struct tt__ImagingSettings20 *s);

/* A decimal number as xs:float writes one: an optional sign, digits with at
 * most one point, an optional exponent, nothing before or after, and a
 * value a double holds (not 1e400, not 1e-400).  Refuses hexadecimal,
 * inf, nan and spaces, which strtod takes. */
gboolean isvc_parse_decimal(const char *text, double *out);

/* ---------------------------------------------------------------- one video source */

/* What GetOptions offers for one field. */
#define ISVC_MAX_CHOICES 8
typedef struct {
  const char *word;  /* the daemon's word (an arena string) */
  gint32 value;      /* MODE: the ONVIF enumeration value */
  const char *text;  /* STRING_MODE: the ONVIF mode string (an arena string) */
} IsvcChoice;

typedef struct {
  gboolean present;
  gboolean has_range;          /* NUMBER, LEVEL */
  float min, max;              /* ONVIF values (LEVEL: 0..1) */
  float daemon_min, daemon_max;/* the daemon's range */
  guint n_choices;
  IsvcChoice choices[ISVC_MAX_CHOICES];
} IsvcOffer;

/* One video source (counted from 1) in one request: its snapshot, and
 * after isvc_camera_read_options its offers. */
typedef struct IsvcCamera IsvcCamera;

IsvcCamera *isvc_camera_new(struct soap *s, gint32 source);
/* Releases the snapshot; the arena records stay. */
void isvc_camera_free(IsvcCamera *cam);
LumoProperties *isvc_camera_props(IsvcCamera *cam);

/* lumo_get_properties; false when the daemon did not answer. */
gboolean isvc_camera_read_settings(IsvcCamera *cam);
/* lumo_get_ranges and the option builders for every field. */
gboolean isvc_camera_read_options(IsvcCamera *cam);
const IsvcOffer *isvc_camera_offer(const IsvcCamera *cam, guint field);

/* Told about each record left out of the settings. */
typedef void (*IsvcLeftOut)(void *user, const char *what, const char *why);

/* The current settings (either read): lumo_get_settings into a cleared
 * record, with every record the schema would refuse left out (a required
 * mode the library could not name, a mode cell outside its enumeration).
 * left_out may be NULL. */
struct tt__ImagingSettings20 *isvc_camera_settings(IsvcCamera *cam, IsvcLeftOut left_out, void *user);

/* ImagingOptions20 from the offers (isvc_camera_read_options first).  A
 * record whose schema requires a mode is made only when one is offered. */
struct tt__ImagingOptions20 *isvc_camera_options(IsvcCamera *cam);

/* A field's entry in an ImagingOptions20 record, as the record holds it. */
typedef struct {
  gboolean present;  /* RANGE: a range; modes: at least one; FLAG: the record is there */
  float min, max;    /* RANGE */
  guint n_modes;     /* modes, up to ISVC_MAX_CHOICES */
  gint32 modes[ISVC_MAX_CHOICES];       /* MODE: the enumeration values */
  const char *texts[ISVC_MAX_CHOICES];  /* STRING_MODE: the mode strings (borrowed) */
  gboolean flag;     /* FLAG */
} IsvcOptionValue;

IsvcOptionValue isvc_option_value(guint field, const struct tt__ImagingOptions20 *options);

/* ---------------------------------------------------------------- SetImagingSettings */

typedef enum {
  ISVC_SET_OK,          /* accepted and written (or nothing to write) */
  ISVC_SET_INVALID,     /* refused by the check: nothing was sent (SettingsInvalid) */
  ISVC_SET_NOT_SENT,    /* the batch could not be made: nothing was sent */
  ISVC_SET_REFUSED,     /* the daemon refused the batch */
  ISVC_SET_NO_ANSWER    /* the daemon's settings or options could not be read */
} IsvcVerdict;

/* One member of a request: field index and value.  label, when not NULL,
 * is how the caller wrote it ("Brightness=5.5"), for the refusal text. */
typedef struct {
  guint field;
  IsvcValue value;
  const char *label;
} IsvcAssignment;

typedef struct {
  gint32 key;
  GVariant *value; /* the daemon's form; owned by the result */
  guint field;     /* the field written, or G_MAXUINT for a raw write */
} IsvcWrite;

typedef struct {
  IsvcVerdict verdict;
  char *reason;      /* why not ISVC_SET_OK: every refusal, "; "-joined */
  char **refusals;   /* ISVC_SET_INVALID: each refusal (NULL-terminated) */
  guint n_writes;    /* what was sent, in order */
  IsvcWrite *writes;
} IsvcSetResult;

void isvc_set_result_clear(IsvcSetResult *r);

/* Checks a request against the camera (read with isvc_camera_read_options)
 * as a whole, and only when every member passes sends one batch.  A member
 * equal to the current value is accepted whether or not it can be written;
 * a changed one must be writable, offered and valid for its kind.  Window
 * edges are one member: any edge given makes the four edges compared, an
 * edge left out counting as the current one (a member not named stays as
 * it is).  A member given twice is refused: which of the two was meant is
 * not for the camera to guess. */
void isvc_set_assignments(IsvcCamera *cam, const IsvcAssignment *a, guint n, IsvcSetResult *out);
/* The same for a whole ImagingSettings20 record, which besides is refused
 * when it carries members nothing here writes (open content, extensions). */
void isvc_set_settings(IsvcCamera *cam, const struct tt__ImagingSettings20 *want, IsvcSetResult *out);
/* A write does what it says or nothing: the same, where the reader of the
 * request also says which elements of it the record has no place for, and
 * so were skipped (an element in no namespace or another, a member given
 * twice, an unknown one; by name as they came).  Each refuses the whole
 * request (SettingsInvalid), as a member given twice among assignments
 * does. */
void isvc_set_settings_read(IsvcCamera *cam, const struct tt__ImagingSettings20 *want, const char *const *skipped,
                            guint n_skipped, IsvcSetResult *out);

/* Sends daemon values as they are, in one batch, once: when a key has no
 * property, nothing is sent (ISVC_SET_NOT_SENT).  The values are taken as
 * by lumo_save_properties_add (hold a reference of your own). */
void isvc_save(gint32 source, const gint32 *keys, GVariant *const *values, guint n, IsvcSetResult *out);

/* The daemon's reason for a refused save reaches a caller of the library
 * only in the library's debug lines (log domain "lumo-imaging"), so at its
 * first save the imaging layer installs a GLib handler for that domain's debug
 * level.  It reads the lines of its own save, in the saving thread, and
 * passes every line on to g_log_default_handler: GLib's writer (or the
 * host's, g_log_set_writer_func) sees them as before; a handler that the
 * host set for that domain and level itself is no longer called.
 *
 * The daemon's reasons in the library's debug lines "BUS PATH
 * INTERFACE.MEMBER failed: MESSAGE": each MESSAGE with GDBus's
 * "GDBus.Error:NAME: " prefix shown as a " [NAME]" suffix, repeats left out,
 * "; "-joined; NULL for none.  g_free the result. */
char *isvc_daemon_reasons(const char *const *lines, guint n);

/* ---------------------------------------------------------------- video sources */

/* The number of video sources that the daemon in use reports: the count
 * that the library's probe read once and that lumo_exists_video_source
 * checks tokens against (the imaging layer asks it through that function).
 * False when no daemon is present, it gave no usable answer, or it reports
 * no source. */
gboolean isvc_source_count(guint32 *count);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_IMAGING_SERVICE_H */
