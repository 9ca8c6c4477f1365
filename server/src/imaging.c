/* Imaging service (ver20): all eleven operations, through liblumo-imaging
 * exactly as a camera's SOAP server calls it.
 *
 * - GetImagingSettings: lumo_get_properties and lumo_get_settings into the
 *   request's arena; a record the library leaves incomplete for the schema
 *   is left out of the answer and logged.
 * - GetOptions: lumo_get_ranges and the option builders, assembled into
 *   ImagingOptions20.
 * - SetImagingSettings: clients read the settings, change a value and send
 *   the whole record back.  Every member present is compared with the
 *   current settings: one echoed unchanged is accepted whether or not it can
 *   be written; one that changed must be writable and allowed by GetOptions.
 *   The request is checked as a whole before anything is sent (one refusal:
 *   SettingsInvalid, nothing written), then all writes go out in one batch
 *   and one save, never clamped.  ForcePersistence is accepted: the control
 *   daemons keep every setting they accept, so all writes persist.
 * - GetMoveOptions, Move, Stop, GetStatus follow the focus service: without
 *   focus control (the reference host) GetMoveOptions answers an empty
 *   MoveOptions, the others ActionNotSupported.
 * - Presets are not served: the Presets capability is false and the three
 *   preset operations answer ActionNotSupported.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <math.h>
#include <string.h>

#include "host.h"
#include "lumo-imaging.h"
#include "server.h"

static void *zalloc(struct soap *soap, size_t size) {
  void *p = soap_malloc(soap, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

#define NEW(soap, type) ((type *)zalloc(soap, sizeof(type)))
#define NEW_N(soap, type, n) ((type *)zalloc(soap, sizeof(type) * (size_t)(n)))

/* ONVIF enumerations by name, in schema order. */
static const char *const kOffOn[] = {"OFF", "ON"};
static const char *const kAutoManual[] = {"AUTO", "MANUAL"};
static const char *const kPriority[] = {"LowNoise", "FrameRate"};
static const char *const kIrCut[] = {"ON", "OFF", "AUTO"};
static const char *const kStabilization[] = {"OFF", "ON", "AUTO", "Extended"};

typedef enum {
  KIND_NUMBER,      /* xs:float, the daemon's int32 unscaled; options: a FloatRange */
  KIND_LEVEL,       /* xs:float 0..1, the daemon's 0..100; options: a boolean */
  KIND_MODE,        /* an ONVIF enumeration; options: the enum range */
  KIND_STRING_MODE, /* an ONVIF mode string; options: the string enum range */
  KIND_ECHO,        /* reported by the library, never written */
} Kind;

typedef struct {
  gboolean present;
  float number;
  int mode;
  const char *text;
} Value;

typedef struct {
  const char *name;
  Kind kind;
  gint32 key;      /* setting key of the range and of a write; -1 for none */
  const char *const *modes;
  int n_modes;
  Value (*read)(const struct tt__ImagingSettings20 *s);
} Field;

static Value number(const float *p) {
  Value v = {p != NULL, p ? *p : 0, 0, NULL};
  return v;
}

static Value mode(const void *p) {
  /* Enumeration members are int-sized in gSOAP's C binding. */
  Value v = {p != NULL, 0, p ? *(const int *)p : 0, NULL};
  return v;
}

static Value text(const char *p) {
  Value v = {p != NULL, 0, 0, p};
  return v;
}

static const struct tt__ImagingSettingsExtension203 *ext3(const struct tt__ImagingSettings20 *s) {
  if (s->Extension == NULL || s->Extension->Extension == NULL) return NULL;
  return s->Extension->Extension->Extension;
}

static const struct tt__ImageStabilization *stab(const struct tt__ImagingSettings20 *s) {
  return s->Extension ? s->Extension->ImageStabilization : NULL;
}

#define EXPOSURE_NUMBER(fn, member) \
  static Value fn(const struct tt__ImagingSettings20 *s) { return number(s->Exposure ? s->Exposure->member : NULL); }
EXPOSURE_NUMBER(read_min_exposure, MinExposureTime)
EXPOSURE_NUMBER(read_max_exposure, MaxExposureTime)
EXPOSURE_NUMBER(read_min_gain, MinGain)
EXPOSURE_NUMBER(read_max_gain, MaxGain)
EXPOSURE_NUMBER(read_min_iris, MinIris)
EXPOSURE_NUMBER(read_max_iris, MaxIris)
EXPOSURE_NUMBER(read_exposure_time, ExposureTime)
EXPOSURE_NUMBER(read_gain, Gain)
EXPOSURE_NUMBER(read_iris, Iris)

static Value read_backlight(const struct tt__ImagingSettings20 *s) {
  return mode(s->BacklightCompensation ? &s->BacklightCompensation->Mode : NULL);
}
static Value read_backlight_level(const struct tt__ImagingSettings20 *s) {
  return number(s->BacklightCompensation ? s->BacklightCompensation->Level : NULL);
}
static Value read_brightness(const struct tt__ImagingSettings20 *s) { return number(s->Brightness); }
static Value read_saturation(const struct tt__ImagingSettings20 *s) { return number(s->ColorSaturation); }
static Value read_contrast(const struct tt__ImagingSettings20 *s) { return number(s->Contrast); }
static Value read_exposure_mode(const struct tt__ImagingSettings20 *s) {
  return mode(s->Exposure ? &s->Exposure->Mode : NULL);
}
static Value read_priority(const struct tt__ImagingSettings20 *s) {
  return mode(s->Exposure ? s->Exposure->Priority : NULL);
}
static Value read_focus_mode(const struct tt__ImagingSettings20 *s) {
  return mode(s->Focus ? &s->Focus->AutoFocusMode : NULL);
}
static Value read_focus_speed(const struct tt__ImagingSettings20 *s) {
  return number(s->Focus ? s->Focus->DefaultSpeed : NULL);
}
static Value read_focus_near(const struct tt__ImagingSettings20 *s) {
  return number(s->Focus ? s->Focus->NearLimit : NULL);
}
static Value read_focus_far(const struct tt__ImagingSettings20 *s) {
  return number(s->Focus ? s->Focus->FarLimit : NULL);
}
static Value read_ircut(const struct tt__ImagingSettings20 *s) { return mode(s->IrCutFilter); }
static Value read_sharpness(const struct tt__ImagingSettings20 *s) { return number(s->Sharpness); }
static Value read_wdr(const struct tt__ImagingSettings20 *s) {
  return mode(s->WideDynamicRange ? &s->WideDynamicRange->Mode : NULL);
}
static Value read_wdr_level(const struct tt__ImagingSettings20 *s) {
  return number(s->WideDynamicRange ? s->WideDynamicRange->Level : NULL);
}
static Value read_white_balance(const struct tt__ImagingSettings20 *s) {
  return mode(s->WhiteBalance ? &s->WhiteBalance->Mode : NULL);
}
static Value read_cr_gain(const struct tt__ImagingSettings20 *s) {
  return number(s->WhiteBalance ? s->WhiteBalance->CrGain : NULL);
}
static Value read_cb_gain(const struct tt__ImagingSettings20 *s) {
  return number(s->WhiteBalance ? s->WhiteBalance->CbGain : NULL);
}
static Value read_stab_mode(const struct tt__ImagingSettings20 *s) {
  return mode(stab(s) ? &stab(s)->Mode : NULL);
}
static Value read_stab_level(const struct tt__ImagingSettings20 *s) {
  return number(stab(s) ? stab(s)->Level : NULL);
}
static Value read_tone_mode(const struct tt__ImagingSettings20 *s) {
  const struct tt__ImagingSettingsExtension203 *e = ext3(s);
  return text(e && e->ToneCompensation ? e->ToneCompensation->Mode : NULL);
}
static Value read_tone_level(const struct tt__ImagingSettings20 *s) {
  const struct tt__ImagingSettingsExtension203 *e = ext3(s);
  return number(e && e->ToneCompensation ? e->ToneCompensation->Level : NULL);
}
static Value read_defog_mode(const struct tt__ImagingSettings20 *s) {
  const struct tt__ImagingSettingsExtension203 *e = ext3(s);
  return text(e && e->Defogging ? e->Defogging->Mode : NULL);
}
static Value read_defog_level(const struct tt__ImagingSettings20 *s) {
  const struct tt__ImagingSettingsExtension203 *e = ext3(s);
  return number(e && e->Defogging ? e->Defogging->Level : NULL);
}
static Value read_noise_level(const struct tt__ImagingSettings20 *s) {
  const struct tt__ImagingSettingsExtension203 *e = ext3(s);
  return number(e && e->NoiseReduction ? &e->NoiseReduction->Level : NULL);
}

#define MODES(a) a, (int)G_N_ELEMENTS(a)

/* Every value of ImagingSettings20 that the library reports.  The tone
 * compensation mode is offered and written as its own key but read from
 * the tone compensation level (ON when not 0); the focus mode comes from the
 * focus service, which has no setter, so it is never written. */
static const Field kFields[] = {
    {"BacklightCompensation.Mode", KIND_MODE, LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, MODES(kOffOn), read_backlight},
    {"BacklightCompensation.Level", KIND_ECHO, -1, NULL, 0, read_backlight_level},
    {"Brightness", KIND_NUMBER, LUMO_KEY_BRIGHTNESS, NULL, 0, read_brightness},
    {"ColorSaturation", KIND_NUMBER, LUMO_KEY_COLOR_SATURATION, NULL, 0, read_saturation},
    {"Contrast", KIND_NUMBER, LUMO_KEY_CONTRAST, NULL, 0, read_contrast},
    {"Exposure.Mode", KIND_MODE, LUMO_KEY_EXPOSURE_MODE, MODES(kAutoManual), read_exposure_mode},
    {"Exposure.Priority", KIND_MODE, LUMO_KEY_EXPOSURE_PRIORITY, MODES(kPriority), read_priority},
    {"Exposure.MinExposureTime", KIND_NUMBER, LUMO_KEY_MIN_EXPOSURE_TIME, NULL, 0, read_min_exposure},
    {"Exposure.MaxExposureTime", KIND_NUMBER, LUMO_KEY_MAX_EXPOSURE_TIME, NULL, 0, read_max_exposure},
    {"Exposure.MinGain", KIND_NUMBER, LUMO_KEY_MIN_GAIN, NULL, 0, read_min_gain},
    {"Exposure.MaxGain", KIND_NUMBER, LUMO_KEY_MAX_GAIN, NULL, 0, read_max_gain},
    {"Exposure.MinIris", KIND_ECHO, -1, NULL, 0, read_min_iris},
    {"Exposure.MaxIris", KIND_ECHO, -1, NULL, 0, read_max_iris},
    {"Exposure.ExposureTime", KIND_NUMBER, LUMO_KEY_EXPOSURE_TIME, NULL, 0, read_exposure_time},
    {"Exposure.Gain", KIND_ECHO, -1, NULL, 0, read_gain},
    {"Exposure.Iris", KIND_ECHO, -1, NULL, 0, read_iris},
    {"Focus.AutoFocusMode", KIND_ECHO, LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, MODES(kAutoManual), read_focus_mode},
    {"Focus.DefaultSpeed", KIND_ECHO, -1, NULL, 0, read_focus_speed},
    {"Focus.NearLimit", KIND_ECHO, -1, NULL, 0, read_focus_near},
    {"Focus.FarLimit", KIND_ECHO, -1, NULL, 0, read_focus_far},
    {"IrCutFilter", KIND_MODE, LUMO_KEY_IR_CUT_FILTER, MODES(kIrCut), read_ircut},
    {"Sharpness", KIND_NUMBER, LUMO_KEY_SHARPNESS, NULL, 0, read_sharpness},
    {"WideDynamicRange.Mode", KIND_MODE, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, MODES(kOffOn), read_wdr},
    {"WideDynamicRange.Level", KIND_ECHO, -1, NULL, 0, read_wdr_level},
    {"WhiteBalance.Mode", KIND_MODE, LUMO_KEY_WHITE_BALANCE_MODE, MODES(kAutoManual), read_white_balance},
    {"WhiteBalance.CrGain", KIND_ECHO, -1, NULL, 0, read_cr_gain},
    {"WhiteBalance.CbGain", KIND_ECHO, -1, NULL, 0, read_cb_gain},
    {"Extension.ImageStabilization.Mode", KIND_MODE, LUMO_KEY_IMAGE_STABILIZATION_MODE, MODES(kStabilization),
     read_stab_mode},
    {"Extension.ImageStabilization.Level", KIND_NUMBER, LUMO_KEY_IMAGE_STABILIZATION_LEVEL, NULL, 0, read_stab_level},
    {"Extension.ToneCompensation.Mode", KIND_STRING_MODE, LUMO_KEY_TONE_COMPENSATION_MODES, NULL, 0, read_tone_mode},
    {"Extension.ToneCompensation.Level", KIND_LEVEL, LUMO_KEY_TONE_COMPENSATION, NULL, 0, read_tone_level},
    {"Extension.Defogging.Mode", KIND_STRING_MODE, LUMO_KEY_DEFOGGING_MODE, NULL, 0, read_defog_mode},
    {"Extension.Defogging.Level", KIND_LEVEL, LUMO_KEY_DEFOGGING_LEVEL, NULL, 0, read_defog_level},
    {"Extension.NoiseReduction.Level", KIND_LEVEL, LUMO_KEY_NOISE_REDUCTION_LEVEL, NULL, 0, read_noise_level},
};
#define N_FIELDS G_N_ELEMENTS(kFields)

static gsize field_index(const char *name) {
  for (gsize i = 0; i < N_FIELDS; i++)
    if (strcmp(kFields[i].name, name) == 0) return i;
  g_assert_not_reached();
}

/* What GetOptions offers for one row of kFields. */
#define MAX_CHOICES 8
typedef struct {
  const char *word; /* the daemon's word */
  int value;        /* KIND_MODE: the ONVIF enumeration value */
  const char *text; /* KIND_STRING_MODE: the ONVIF mode string */
} Choice;

typedef struct {
  gboolean present;
  struct tt__FloatRange *range; /* KIND_NUMBER, KIND_LEVEL: the daemon's range */
  Choice choices[MAX_CHOICES];
  int n_choices;
} Offer;

/* One video source's snapshot and offers, for GetOptions and
 * SetImagingSettings. */
typedef struct {
  LumoProperties props;
  Offer offers[N_FIELDS];
} Camera;

static void add_choice(Offer *o, const char *word, int value, const char *txt) {
  for (int i = 0; i < o->n_choices; i++) /* a word the range lists twice */
    if (txt ? g_ascii_strcasecmp(o->choices[i].text, txt) == 0 : o->choices[i].value == value) return;
  if (o->n_choices == MAX_CHOICES) return;
  Choice c = {word, value, txt};
  o->choices[o->n_choices++] = c;
  o->present = TRUE;
}

static void mode_offer(LumoProperties *p, const Field *f, GVariant *range, Offer *o) {
  LumoEnumRange er = {0};
  lumo_get_enum_range(p, f->key, range, &er);
  for (guint32 i = 0; i < er.count; i++)
    if (er.values[i] >= 0 && er.values[i] < f->n_modes) add_choice(o, er.names[i], er.values[i], NULL);
}

static void string_mode_offer(LumoProperties *p, const Field *f, GVariant *range, Offer *o) {
  LumoEnumStringRange er = {0};
  lumo_get_string_enum_range(p, f->key, range, &er);
  for (guint32 i = 0; i < er.count; i++)
    if (er.values[i] != NULL) add_choice(o, er.names[i], 0, er.values[i]);
}

/* lumo_get_ranges and the builders for every row; the snapshot stays
 * filled for the caller, who releases it with lumo_free_properties. */
static gboolean camera_read(struct soap *soap, gint32 source, Camera *cam) {
  memset(cam, 0, sizeof *cam);
  cam->props.s = soap;
  cam->props.source = source;
  if (!lumo_get_ranges(&cam->props)) return FALSE;
  LumoProperties *p = &cam->props;
  for (gsize i = 0; i < N_FIELDS; i++) {
    const Field *f = &kFields[i];
    Offer *o = &cam->offers[i];
    if (f->key < 0 || f->kind == KIND_ECHO) continue;
    g_autoptr(GVariant) range = NULL;
    switch (f->kind) {
      case KIND_NUMBER:
      case KIND_LEVEL:
        if (lumo_get_range(p, f->key, &range)) {
          o->range = lumo_get_float_range(p, range);
          o->present = o->range != NULL;
        }
        break;
      case KIND_MODE:
        if (lumo_get_range(p, f->key, &range)) mode_offer(p, f, range, o);
        break;
      case KIND_STRING_MODE:
        if (f->key == LUMO_KEY_TONE_COMPENSATION_MODES) {
          /* A fixed list, offered when the daemon has the tone compensation
           * level and the mode property. */
          if (lumo_property_supported(p, LUMO_KEY_TONE_COMPENSATION) && lumo_get_property_name(p, f->key) != NULL)
            string_mode_offer(p, f, NULL, o);
        } else if (lumo_get_range(p, f->key, &range)) {
          string_mode_offer(p, f, range, o);
        }
        break;
      case KIND_ECHO:
        break;
    }
  }
  return TRUE;
}

static const Offer *offer(const Camera *cam, const char *name) { return &cam->offers[field_index(name)]; }

static struct tt__FloatRange *range_of(const Camera *cam, const char *name) { return offer(cam, name)->range; }

static int *modes_of(struct soap *soap, const Offer *o, int *size) {
  *size = o->n_choices;
  if (o->n_choices == 0) return NULL;
  int *a = NEW_N(soap, int, o->n_choices);
  for (int i = 0; i < o->n_choices; i++) a[i] = o->choices[i].value;
  return a;
}

static char **words_of(struct soap *soap, const Offer *o, int *size) {
  *size = o->n_choices;
  if (o->n_choices == 0) return NULL;
  char **a = NEW_N(soap, char *, o->n_choices);
  for (int i = 0; i < o->n_choices; i++) a[i] = soap_strdup(soap, o->choices[i].text);
  return a;
}

/* ImagingOptions20 from the offers.  A record whose schema needs at least
 * one mode is made only when the camera offers one. */
static struct tt__ImagingOptions20 *options_record(struct soap *soap, const Camera *cam) {
  struct tt__ImagingOptions20 *r = NEW(soap, struct tt__ImagingOptions20);
  const Offer *o = offer(cam, "BacklightCompensation.Mode");
  if (o->present) {
    r->BacklightCompensation = NEW(soap, struct tt__BacklightCompensationOptions20);
    r->BacklightCompensation->Mode =
        (enum tt__BacklightCompensationMode *)modes_of(soap, o, &r->BacklightCompensation->__sizeMode);
  }
  r->Brightness = range_of(cam, "Brightness");
  r->ColorSaturation = range_of(cam, "ColorSaturation");
  r->Contrast = range_of(cam, "Contrast");
  if (offer(cam, "Exposure.Mode")->present) {
    struct tt__ExposureOptions20 *e = r->Exposure = NEW(soap, struct tt__ExposureOptions20);
    e->Mode = (enum tt__ExposureMode *)modes_of(soap, offer(cam, "Exposure.Mode"), &e->__sizeMode);
    e->Priority = (enum tt__ExposurePriority *)modes_of(soap, offer(cam, "Exposure.Priority"), &e->__sizePriority);
    e->MinExposureTime = range_of(cam, "Exposure.MinExposureTime");
    e->MaxExposureTime = range_of(cam, "Exposure.MaxExposureTime");
    e->MinGain = range_of(cam, "Exposure.MinGain");
    e->MaxGain = range_of(cam, "Exposure.MaxGain");
    e->ExposureTime = range_of(cam, "Exposure.ExposureTime");
  }
  /* Focus modes come from the focus service: a source with autofocus
   * offers both. */
  if (lumo_focus_auto(cam->props.source) || lumo_motorized_focus_auto(cam->props.source)) {
    r->Focus = NEW(soap, struct tt__FocusOptions20);
    r->Focus->__sizeAutoFocusModes = 2;
    r->Focus->AutoFocusModes = NEW_N(soap, enum tt__AutoFocusMode, 2);
    r->Focus->AutoFocusModes[0] = tt__AutoFocusMode__AUTO;
    r->Focus->AutoFocusModes[1] = tt__AutoFocusMode__MANUAL;
  }
  r->IrCutFilterModes = (enum tt__IrCutFilterMode *)modes_of(soap, offer(cam, "IrCutFilter"), &r->__sizeIrCutFilterModes);
  r->Sharpness = range_of(cam, "Sharpness");
  if ((o = offer(cam, "WideDynamicRange.Mode"))->present) {
    r->WideDynamicRange = NEW(soap, struct tt__WideDynamicRangeOptions20);
    r->WideDynamicRange->Mode = (enum tt__WideDynamicMode *)modes_of(soap, o, &r->WideDynamicRange->__sizeMode);
  }
  if ((o = offer(cam, "WhiteBalance.Mode"))->present) {
    r->WhiteBalance = NEW(soap, struct tt__WhiteBalanceOptions20);
    r->WhiteBalance->Mode = (enum tt__WhiteBalanceMode *)modes_of(soap, o, &r->WhiteBalance->__sizeMode);
  }
  struct tt__ImageStabilizationOptions *stab_options = NULL;
  if ((o = offer(cam, "Extension.ImageStabilization.Mode"))->present) {
    stab_options = NEW(soap, struct tt__ImageStabilizationOptions);
    stab_options->Mode = (enum tt__ImageStabilizationMode *)modes_of(soap, o, &stab_options->__sizeMode);
    stab_options->Level = range_of(cam, "Extension.ImageStabilization.Level");
  }
  struct tt__ImagingOptions20Extension3 *e3 = NULL;
  const Offer *tone_mode = offer(cam, "Extension.ToneCompensation.Mode");
  if (tone_mode->present) {
    e3 = NEW(soap, struct tt__ImagingOptions20Extension3);
    struct tt__ToneCompensationOptions *t = e3->ToneCompensationOptions = NEW(soap, struct tt__ToneCompensationOptions);
    t->Mode = words_of(soap, tone_mode, &t->__sizeMode);
    t->Level = offer(cam, "Extension.ToneCompensation.Level")->present ? xsd__boolean__true_ : xsd__boolean__false_;
  }
  const Offer *defog_mode = offer(cam, "Extension.Defogging.Mode");
  if (defog_mode->present) {
    if (e3 == NULL) e3 = NEW(soap, struct tt__ImagingOptions20Extension3);
    struct tt__DefoggingOptions *d = e3->DefoggingOptions = NEW(soap, struct tt__DefoggingOptions);
    d->Mode = words_of(soap, defog_mode, &d->__sizeMode);
    d->Level = offer(cam, "Extension.Defogging.Level")->present ? xsd__boolean__true_ : xsd__boolean__false_;
  }
  if (offer(cam, "Extension.NoiseReduction.Level")->present) {
    if (e3 == NULL) e3 = NEW(soap, struct tt__ImagingOptions20Extension3);
    e3->NoiseReductionOptions = NEW(soap, struct tt__NoiseReductionOptions);
    e3->NoiseReductionOptions->Level = xsd__boolean__true_;
  }
  if (stab_options != NULL || e3 != NULL) {
    r->Extension = NEW(soap, struct tt__ImagingOptions20Extension);
    r->Extension->ImageStabilization = stab_options;
    if (e3 != NULL) {
      r->Extension->Extension = NEW(soap, struct tt__ImagingOptions20Extension2);
      r->Extension->Extension->Extension = e3;
    }
  }
  return r;
}

static gboolean in_enum(int v, int n) { return v >= 0 && v < n; }

static void left_out(const char *token, const char *what, const char *why) {
  srv_log("video source %s: %s left out of the answer: %s", token, what, why);
}

/* Leaves out what the schema would refuse: a record whose required mode
 * the library could not name (an enumeration value out of range, a NULL
 * mode string), and a mode cell out of range. */
static void make_valid(struct tt__ImagingSettings20 *s, const char *token) {
  if (s->BacklightCompensation && !in_enum((int)s->BacklightCompensation->Mode, 2)) {
    left_out(token, "BacklightCompensation", "its mode is no BacklightCompensationMode");
    s->BacklightCompensation = NULL;
  }
  if (s->Exposure && !in_enum((int)s->Exposure->Mode, 2)) {
    left_out(token, "Exposure", "its mode is no ExposureMode");
    s->Exposure = NULL;
  }
  if (s->Exposure && s->Exposure->Priority && !in_enum((int)*s->Exposure->Priority, 2)) {
    left_out(token, "Exposure.Priority", "it is no ExposurePriority");
    s->Exposure->Priority = NULL;
  }
  if (s->Focus && !in_enum((int)s->Focus->AutoFocusMode, 2)) {
    left_out(token, "Focus", "its mode is no AutoFocusMode");
    s->Focus = NULL;
  }
  if (s->IrCutFilter && !in_enum((int)*s->IrCutFilter, 3)) {
    left_out(token, "IrCutFilter", "it is no IrCutFilterMode");
    s->IrCutFilter = NULL;
  }
  if (s->WideDynamicRange && !in_enum((int)s->WideDynamicRange->Mode, 2)) {
    left_out(token, "WideDynamicRange", "its mode is no WideDynamicMode");
    s->WideDynamicRange = NULL;
  }
  if (s->WhiteBalance && !in_enum((int)s->WhiteBalance->Mode, 2)) {
    left_out(token, "WhiteBalance", "its mode is no WhiteBalanceMode");
    s->WhiteBalance = NULL;
  }
  if (s->Extension && s->Extension->ImageStabilization && !in_enum((int)s->Extension->ImageStabilization->Mode, 4)) {
    left_out(token, "Extension.ImageStabilization", "its mode is no ImageStabilizationMode");
    s->Extension->ImageStabilization = NULL;
  }
  struct tt__ImagingSettingsExtension203 *e3 =
      s->Extension && s->Extension->Extension ? s->Extension->Extension->Extension : NULL;
  if (e3 && e3->ToneCompensation && e3->ToneCompensation->Mode == NULL) {
    left_out(token, "Extension.ToneCompensation", "the camera's tone compensation maps to no ONVIF mode");
    e3->ToneCompensation = NULL;
  }
  if (e3 && e3->Defogging && e3->Defogging->Mode == NULL) {
    left_out(token, "Extension.Defogging", "the camera's defogging word maps to no ONVIF mode");
    e3->Defogging = NULL;
  }
}

/* The current settings of a source, schema-valid, in the request's arena.
 * props must be filled (lumo_get_properties or lumo_get_ranges). */
static struct tt__ImagingSettings20 *current_settings(struct soap *soap, LumoProperties *props, const char *token) {
  struct tt__ImagingSettings20 *s = NEW(soap, struct tt__ImagingSettings20);
  lumo_get_settings(props, s);
  make_valid(s, token);
  return s;
}

static int daemon_failed(struct soap *soap) {
  return srv_fault(soap, FALSE, "ter:Action", NULL, "The camera's imaging control daemon did not answer");
}

int __timg__GetServiceCapabilities(struct soap *soap, struct _timg__GetServiceCapabilities *request,
                                   struct _timg__GetServiceCapabilitiesResponse *response) {
  (void)request;
  struct timg__Capabilities *c = response->Capabilities = NEW(soap, struct timg__Capabilities);
  c->ImageStabilization = NEW(soap, enum xsd__boolean);
  *c->ImageStabilization = lumo_image_stabilization_supported() ? xsd__boolean__true_ : xsd__boolean__false_;
  c->Presets = NEW(soap, enum xsd__boolean);
  *c->Presets = xsd__boolean__false_;
  c->AdaptablePreset = NEW(soap, enum xsd__boolean);
  *c->AdaptablePreset = xsd__boolean__false_;
  return SOAP_OK;
}

char *srv_imaging_capabilities_xml(struct soap *soap) {
  g_autofree char *xml = g_strdup_printf(
      "<timg:Capabilities ImageStabilization=\"%s\" Presets=\"false\" AdaptablePreset=\"false\"/>",
      lumo_image_stabilization_supported() ? "true" : "false");
  return soap_strdup(soap, xml);
}

int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *request,
                               struct _timg__GetImagingSettingsResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  LumoProperties props = {.s = soap, .source = source};
  if (!lumo_get_properties(&props)) {
    lumo_free_properties(&props);
    return daemon_failed(soap);
  }
  response->ImagingSettings = current_settings(soap, &props, request->VideoSourceToken);
  lumo_free_properties(&props);
  return SOAP_OK;
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *request,
                       struct _timg__GetOptionsResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  Camera cam;
  gboolean ok = camera_read(soap, source, &cam);
  if (ok) response->ImagingOptions = options_record(soap, &cam);
  lumo_free_properties(&cam.props);
  return ok ? SOAP_OK : daemon_failed(soap);
}

/* Refusals of one SetImagingSettings, joined for the fault's reason. */
typedef struct {
  GString *text;
  guint count;
} Refusals;

static void refuse(Refusals *r, const char *format, ...) G_GNUC_PRINTF(2, 3);
static void refuse(Refusals *r, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (r->count++ > 0) g_string_append(r->text, "; ");
  g_string_append_vprintf(r->text, format, args);
  va_end(args);
}

static gboolean same_float(float a, float b) { return a == b || fabsf(a - b) <= 1e-6f * fmaxf(1.0f, fabsf(b)); }

static gboolean same(const Field *f, const Value *a, const Value *b) {
  switch (f->kind) {
    case KIND_MODE:
      return a->mode == b->mode;
    case KIND_STRING_MODE:
      return g_ascii_strcasecmp(a->text, b->text) == 0;
    case KIND_ECHO:
      if (f->modes != NULL) return a->mode == b->mode;
      return same_float(a->number, b->number);
    case KIND_NUMBER:
    case KIND_LEVEL:
      return same_float(a->number, b->number);
  }
  return FALSE;
}

/* The daemon's value for a changed member, or NULL with a refusal. */
static GVariant *to_daemon(const Field *f, const Offer *o, const Value *v, Refusals *r) {
  switch (f->kind) {
    case KIND_NUMBER: {
      double x = v->number;
      if (x != floor(x) || x < G_MININT32 || x > G_MAXINT32) {
        refuse(r, "%s: the camera takes whole numbers", f->name);
      } else if (x < o->range->Min || x > o->range->Max) {
        refuse(r, "%s: %g is outside %g .. %g", f->name, x, (double)o->range->Min, (double)o->range->Max);
      } else {
        return g_variant_new_int32((gint32)x);
      }
      return NULL;
    }
    case KIND_LEVEL: {
      double daemon = (double)v->number * 100.0;
      double step = nearbyint(daemon);
      if (fabs(daemon - step) > 1e-4 * fmax(1.0, fabs(daemon)) || step < G_MININT32 || step > G_MAXINT32) {
        refuse(r, "%s: the camera takes levels in steps of 0.01", f->name);
      } else if (step < o->range->Min || step > o->range->Max) {
        refuse(r, "%s: %g is outside %g .. %g", f->name, (double)v->number, (double)o->range->Min / 100.0,
               (double)o->range->Max / 100.0);
      } else {
        return g_variant_new_int32((gint32)step);
      }
      return NULL;
    }
    case KIND_MODE:
      for (int i = 0; i < o->n_choices; i++)
        if (o->choices[i].value == v->mode) return g_variant_new_string(o->choices[i].word);
      refuse(r, "%s: %s is not a mode the camera offers", f->name,
             in_enum(v->mode, f->n_modes) ? f->modes[v->mode] : "the value");
      return NULL;
    case KIND_STRING_MODE:
      for (int i = 0; i < o->n_choices; i++)
        if (g_ascii_strcasecmp(o->choices[i].text, v->text) == 0) return g_variant_new_string(o->choices[i].word);
      refuse(r, "%s: %.32s is not a mode the camera offers", f->name, v->text);
      return NULL;
    case KIND_ECHO:
      break;
  }
  return NULL;
}

static gboolean same_window(const struct tt__Rectangle *a, const struct tt__Rectangle *b) {
  return b != NULL && same_float(a->bottom, b->bottom) && same_float(a->top, b->top) &&
         same_float(a->right, b->right) && same_float(a->left, b->left);
}

/* Members of the request that the library never reports (so any of them
 * present is a change) and that the server cannot write. */
static void refuse_unknown_members(const struct tt__ImagingSettings20 *s, const struct tt__ImagingSettings20 *now,
                                   Refusals *r) {
  if (s->Exposure && s->Exposure->Window && !(now->Exposure && same_window(s->Exposure->Window, now->Exposure->Window)))
    refuse(r, "Exposure.Window cannot be written");
  if (s->Focus && (s->Focus->Extension || s->Focus->AFMode)) refuse(r, "Focus.AFMode cannot be written");
  if (s->WhiteBalance && s->WhiteBalance->Extension) refuse(r, "WhiteBalance.Extension cannot be written");
  const struct tt__ImagingSettingsExtension20 *e = s->Extension;
  if (e == NULL) return;
  /* Elements of the schema's open content: nothing here writes them. */
  if (e->__size > 0) refuse(r, "Extension: unknown elements cannot be written");
  if (e->ImageStabilization && e->ImageStabilization->Extension)
    refuse(r, "Extension.ImageStabilization.Extension cannot be written");
  if (e->Extension && e->Extension->__sizeIrCutFilterAutoAdjustment > 0)
    refuse(r, "Extension.IrCutFilterAutoAdjustment cannot be written");
  const struct tt__ImagingSettingsExtension203 *e3 = e->Extension ? e->Extension->Extension : NULL;
  if (e3 == NULL) return;
  if (e3->ToneCompensation && e3->ToneCompensation->Extension)
    refuse(r, "Extension.ToneCompensation.Extension cannot be written");
  if (e3->Defogging && e3->Defogging->Extension) refuse(r, "Extension.Defogging.Extension cannot be written");
  if (e3->Extension) refuse(r, "Extension.Extension.Extension.Extension cannot be written");
}

int __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *request,
                               struct _timg__SetImagingSettingsResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  if (request->ImagingSettings == NULL)
    return srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:SettingsInvalid", "No ImagingSettings");
  Camera cam;
  if (!camera_read(soap, source, &cam)) {
    lumo_free_properties(&cam.props);
    return daemon_failed(soap);
  }
  const struct tt__ImagingSettings20 *want = request->ImagingSettings;
  const struct tt__ImagingSettings20 *now = current_settings(soap, &cam.props, request->VideoSourceToken);

  Refusals refusals = {g_string_new(NULL), 0};
  GVariant *values[N_FIELDS] = {NULL};
  gsize n_values = 0;
  for (gsize i = 0; i < N_FIELDS; i++) {
    const Field *f = &kFields[i];
    Value w = f->read(want), c = f->read(now);
    if (!w.present || (c.present && same(f, &w, &c))) continue;
    const Offer *o = &cam.offers[i];
    if (f->kind == KIND_ECHO || !o->present || lumo_get_property_name(&cam.props, f->key) == NULL) {
      refuse(&refusals, "%s cannot be written on this camera", f->name);
      continue;
    }
    values[i] = to_daemon(f, o, &w, &refusals);
    if (values[i] != NULL) {
      g_variant_ref_sink(values[i]);
      n_values++;
    }
  }
  refuse_unknown_members(want, now, &refusals);

  int rc = SOAP_OK;
  if (refusals.count > 0) {
    /* The reason is bounded: a client may send many members. */
    if (refusals.text->len > 512) g_string_truncate(refusals.text, 512);
    rc = srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:SettingsInvalid", refusals.text->str);
  } else if (n_values > 0) {
    LumoSaveProperties set = {0};
    gboolean added = TRUE;
    for (gsize i = 0; i < N_FIELDS; i++)
      if (values[i] != NULL) added = lumo_save_properties_add(&set, kFields[i].key, values[i]) && added;
    if (!added) {
      /* Never send part of a request. */
      if (set.legacy_builder != NULL) g_variant_builder_unref(set.legacy_builder);
      if (set.stream_builder != NULL) g_variant_builder_unref(set.stream_builder);
      rc = srv_fault(soap, FALSE, "ter:Action", NULL, "A setting has no property on this camera; nothing was sent");
    } else if (!lumo_save_properties(&set, source)) {
      rc = srv_fault(soap, FALSE, "ter:Action", NULL, "The camera's imaging control daemon refused the settings");
    }
  }
  for (gsize i = 0; i < N_FIELDS; i++)
    if (values[i] != NULL) g_variant_unref(values[i]);
  g_string_free(refusals.text, TRUE);
  lumo_free_properties(&cam.props);
  return rc;
}

static gboolean has_focus_control(gint32 source) {
  return lumo_focus_auto(source) || lumo_motorized_focus_auto(source);
}

/* Without focus control ONVIF answers ActionNotSupported.  The reference
 * host drives no focus motor either; a focus service that does implements
 * Move, Stop and GetStatus here. */
static int no_focus(struct soap *soap, gint32 source) {
  return srv_fault_not_supported(soap, NULL,
                                  has_focus_control(source) ? "This server drives no focus motor"
                                                            : "The video source has no focus control");
}

int __timg__GetMoveOptions(struct soap *soap, struct _timg__GetMoveOptions *request,
                           struct _timg__GetMoveOptionsResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  /* Empty MoveOptions: how ONVIF says that focus cannot be moved.  A focus
   * service that drives a motor lists its moves here. */
  response->MoveOptions = NEW(soap, struct tt__MoveOptions20);
  return SOAP_OK;
}

int __timg__Move(struct soap *soap, struct _timg__Move *request, struct _timg__MoveResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  return no_focus(soap, source);
}

int __timg__Stop(struct soap *soap, struct _timg__Stop *request, struct _timg__StopResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  return no_focus(soap, source);
}

int __timg__GetStatus(struct soap *soap, struct _timg__GetStatus *request, struct _timg__GetStatusResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  return no_focus(soap, source);
}

static int no_presets(struct soap *soap) {
  return srv_fault_not_supported(soap, NULL, "Imaging presets are not supported");
}

int __timg__GetPresets(struct soap *soap, struct _timg__GetPresets *request, struct _timg__GetPresetsResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  return no_presets(soap);
}

int __timg__GetCurrentPreset(struct soap *soap, struct _timg__GetCurrentPreset *request,
                             struct _timg__GetCurrentPresetResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  return no_presets(soap);
}

int __timg__SetCurrentPreset(struct soap *soap, struct _timg__SetCurrentPreset *request,
                             struct _timg__SetCurrentPresetResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  return no_presets(soap);
}
