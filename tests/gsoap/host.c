/* A minimal ONVIF Imaging SOAP server on gSOAP's generated binding, for
 * tests: it answers GetImagingSettings and GetOptions through
 * liblumo-imaging the way a camera's server does, and faults every other
 * operation.  One request on standard input, the response on standard
 * output (gSOAP's CGI mode).  Exit status 0 when the request was answered,
 * 1 when the answer was a fault.
 *
 * It also provides the platform functions that the library leaves to its
 * host: the arena is gSOAP's own (soap_malloc), the focus service answers
 * as LUMO_IMAGING_FOCUS says (the words of the lumo-imaging tool).
 *
 * GPL-2.0-or-later: it links gSOAP and its generated code (see README.md). */
#include <stdlib.h>
#include <string.h>

#include "soapH.h"
#include "soap.nsmap"

#include "lumo-imaging.h"

/* ------------------------------------------------------------ platform */

/* soap_malloc leaves a block as malloc gives it.  Fill it with a pattern,
 * so that a member the library leaves unset is garbage every time rather
 * than a lucky zero. */
void *tresk_malloc(struct soap *s, size_t size) {
  void *p = soap_malloc(s, size);
  if (p != NULL) memset(p, 0xA5, size);
  return p;
}

void *tresk_malloc0(struct soap *s, size_t size) {
  void *p = soap_malloc(s, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

char *tresk_strdup(struct soap *s, const char *str) { return soap_strdup(s, str); }

static struct {
  gboolean focus_auto, motorized, has_mode;
  gint32 mode;
} focus;

static int set_focus(const char *word) {
  static const struct {
    const char *word;
    gboolean focus_auto, motorized, has_mode;
    gint32 mode;
  } answers[] = {
      {"none", FALSE, FALSE, FALSE, 0},       {"auto", TRUE, FALSE, TRUE, 1},
      {"manual", TRUE, FALSE, TRUE, 0},       {"motorized-auto", FALSE, TRUE, TRUE, 1},
      {"motorized-manual", FALSE, TRUE, TRUE, 0},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(answers); i++) {
    if (strcmp(answers[i].word, word) == 0) {
      focus.focus_auto = answers[i].focus_auto;
      focus.motorized = answers[i].motorized;
      focus.has_mode = answers[i].has_mode;
      focus.mode = answers[i].mode;
      return 1;
    }
  }
  return 0;
}

gboolean lumo_focus_auto(gint32 source) {
  (void)source;
  return focus.focus_auto;
}

gboolean lumo_motorized_focus_auto(gint32 source) {
  (void)source;
  return focus.motorized;
}

gboolean lumo_focus_get_auto(gint32 source, gint32 *mode) {
  (void)source;
  if (!focus.has_mode) return FALSE;
  *mode = focus.mode;
  return TRUE;
}

/* Whole decimal numbers only, within 32 bits. */
gint32 string_to_gint(const char *str, gint32 *error) {
  char *end = NULL;
  long long v = 0;
  if (str != NULL && (g_ascii_isdigit(*str) || *str == '+' || *str == '-')) v = strtoll(str, &end, 10);
  if (end == NULL || end == str || *end != '\0' || v < G_MININT32 || v > G_MAXINT32) {
    if (error != NULL) *error = 1;
    return 0;
  }
  return (gint32)v;
}

/* ------------------------------------------------------------ requests */

static int open_source(struct soap *soap, const char *token, LumoProperties *props) {
  gint32 source = 0;
  guint32 reserved = 0;
  if (token == NULL || !lumo_exists_video_source(token, &source, &reserved))
    return soap_sender_fault(soap, "no such video source", token);
  memset(props, 0, sizeof *props);
  props->s = soap;
  props->source = source;
  return SOAP_OK;
}

int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *req,
                               struct _timg__GetImagingSettingsResponse *resp) {
  LumoProperties props;
  if (open_source(soap, req->VideoSourceToken, &props) != SOAP_OK) return soap->error;
  if (!lumo_get_properties(&props)) return soap_receiver_fault(soap, "the control daemon did not answer", NULL);
  resp->ImagingSettings = soap_new_tt__ImagingSettings20(soap, 1);
  gboolean ok = lumo_get_settings(&props, resp->ImagingSettings);
  lumo_free_properties(&props);
  if (!ok) return soap_receiver_fault(soap, "the settings could not be read", NULL);
  return SOAP_OK;
}

/* GetOptions: per setting the library's builders, then the record. */

static struct tt__FloatRange *float_option(LumoProperties *p, gint32 key) {
  GVariant *range = NULL;
  if (!lumo_get_range(p, key, &range)) return NULL;
  struct tt__FloatRange *r = lumo_get_float_range(p, range);
  g_variant_unref(range);
  return r;
}

/* Modes of a setting from its range, as values of an enumeration of `count`
 * members: values outside it and repeats are left out.  The array is of
 * int-sized enumeration cells, as gSOAP binds every enumeration. */
static int *modes_from(struct soap *soap, LumoProperties *p, gint32 key, GVariant *range, int count, int *size) {
  LumoEnumRange er = {NULL, NULL, 0};
  lumo_get_enum_range(p, key, range, &er);
  int *out = er.count ? soap_malloc(soap, sizeof(int) * er.count) : NULL;
  int n = 0;
  for (guint32 i = 0; i < er.count; i++) {
    gint32 v = er.values[i];
    int seen = v < 0 || v >= count;
    for (int j = 0; j < n && !seen; j++) seen = out[j] == v;
    if (!seen) out[n++] = v;
  }
  *size = n;
  return n ? out : NULL;
}

static int *mode_option(struct soap *soap, LumoProperties *p, gint32 key, int count, int *size) {
  GVariant *range = NULL;
  *size = 0;
  if (!lumo_get_range(p, key, &range)) return NULL;
  int *modes = modes_from(soap, p, key, range, count, size);
  g_variant_unref(range);
  return modes;
}

/* The focus modes come from the focus service: a source with autofocus
 * (plain or motorised) offers both, given to the builder as the focus
 * service's values (1 autofocus on, 0 off). */
static int *focus_option(struct soap *soap, LumoProperties *p, int *size) {
  *size = 0;
  if (!lumo_focus_auto(p->source) && !lumo_motorized_focus_auto(p->source)) return NULL;
  static const gint32 values[] = {1, 0};
  GVariant *range = g_variant_ref_sink(
      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values, G_N_ELEMENTS(values), sizeof(gint32)));
  int *modes = modes_from(soap, p, LUMO_KEY_FOCUS_AUTO_FOCUS_MODE, range, 2, size);
  g_variant_unref(range);
  return modes;
}

static char **words_from(struct soap *soap, LumoProperties *p, gint32 key, GVariant *range, int *size) {
  LumoEnumStringRange er = {NULL, NULL, 0};
  lumo_get_string_enum_range(p, key, range, &er);
  char **out = er.count ? soap_malloc(soap, sizeof(char *) * er.count) : NULL;
  int n = 0;
  for (guint32 i = 0; i < er.count; i++) {
    int seen = 0;
    for (int j = 0; j < n && !seen; j++) seen = strcmp(out[j], er.values[i]) == 0;
    if (!seen) out[n++] = soap_strdup(soap, er.values[i]);
  }
  *size = n;
  return n ? out : NULL;
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *req, struct _timg__GetOptionsResponse *resp) {
  LumoProperties props;
  LumoProperties *p = &props;
  if (open_source(soap, req->VideoSourceToken, p) != SOAP_OK) return soap->error;
  if (!lumo_get_ranges(p)) return soap_receiver_fault(soap, "the control daemon did not answer", NULL);

  struct tt__ImagingOptions20 *o = resp->ImagingOptions = soap_new_tt__ImagingOptions20(soap, 1);
  int n = 0;
  int *m = mode_option(soap, p, LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, 2, &n);
  if (n) {
    o->BacklightCompensation = soap_new_tt__BacklightCompensationOptions20(soap, 1);
    o->BacklightCompensation->__sizeMode = n;
    o->BacklightCompensation->Mode = (enum tt__BacklightCompensationMode *)m;
  }
  o->Brightness = float_option(p, LUMO_KEY_BRIGHTNESS);
  o->ColorSaturation = float_option(p, LUMO_KEY_COLOR_SATURATION);
  o->Contrast = float_option(p, LUMO_KEY_CONTRAST);

  struct tt__ExposureOptions20 e;
  memset(&e, 0, sizeof e);
  e.Mode = (enum tt__ExposureMode *)mode_option(soap, p, LUMO_KEY_EXPOSURE_MODE, 2, &e.__sizeMode);
  e.Priority = (enum tt__ExposurePriority *)mode_option(soap, p, LUMO_KEY_EXPOSURE_PRIORITY, 2, &e.__sizePriority);
  e.MinExposureTime = float_option(p, LUMO_KEY_MIN_EXPOSURE_TIME);
  e.MaxExposureTime = float_option(p, LUMO_KEY_MAX_EXPOSURE_TIME);
  e.MinGain = float_option(p, LUMO_KEY_MIN_GAIN);
  e.MaxGain = float_option(p, LUMO_KEY_MAX_GAIN);
  e.ExposureTime = float_option(p, LUMO_KEY_EXPOSURE_TIME);
  if (e.__sizeMode || e.__sizePriority || e.MinExposureTime || e.MaxExposureTime || e.MinGain || e.MaxGain ||
      e.ExposureTime) {
    o->Exposure = soap_new_tt__ExposureOptions20(soap, 1);
    *o->Exposure = e;
  }

  m = focus_option(soap, p, &n);
  if (n) {
    o->Focus = soap_new_tt__FocusOptions20(soap, 1);
    o->Focus->__sizeAutoFocusModes = n;
    o->Focus->AutoFocusModes = (enum tt__AutoFocusMode *)m;
  }
  o->IrCutFilterModes =
      (enum tt__IrCutFilterMode *)mode_option(soap, p, LUMO_KEY_IR_CUT_FILTER, 3, &o->__sizeIrCutFilterModes);
  o->Sharpness = float_option(p, LUMO_KEY_SHARPNESS);
  m = mode_option(soap, p, LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, 2, &n);
  if (n) {
    o->WideDynamicRange = soap_new_tt__WideDynamicRangeOptions20(soap, 1);
    o->WideDynamicRange->__sizeMode = n;
    o->WideDynamicRange->Mode = (enum tt__WideDynamicMode *)m;
  }
  m = mode_option(soap, p, LUMO_KEY_WHITE_BALANCE_MODE, 2, &n);
  if (n) {
    o->WhiteBalance = soap_new_tt__WhiteBalanceOptions20(soap, 1);
    o->WhiteBalance->__sizeMode = n;
    o->WhiteBalance->Mode = (enum tt__WhiteBalanceMode *)m;
  }

  struct tt__ImageStabilizationOptions *stab = NULL;
  m = mode_option(soap, p, LUMO_KEY_IMAGE_STABILIZATION_MODE, 4, &n);
  struct tt__FloatRange *stab_level = float_option(p, LUMO_KEY_IMAGE_STABILIZATION_LEVEL);
  if (n || stab_level) {
    stab = soap_new_tt__ImageStabilizationOptions(soap, 1);
    stab->__sizeMode = n;
    stab->Mode = (enum tt__ImageStabilizationMode *)m;
    stab->Level = stab_level;
  }

  /* The tone compensation modes are a fixed list, offered when the daemon
   * has the tone compensation level and the mode property. */
  int tone_n = 0, defog_n = 0;
  char **tone = NULL, **defog = NULL;
  if (lumo_property_supported(p, LUMO_KEY_TONE_COMPENSATION) &&
      lumo_get_property_name(p, LUMO_KEY_TONE_COMPENSATION_MODES) != NULL)
    tone = words_from(soap, p, LUMO_KEY_TONE_COMPENSATION_MODES, NULL, &tone_n);
  GVariant *range = NULL;
  if (lumo_get_range(p, LUMO_KEY_DEFOGGING_MODE, &range)) {
    defog = words_from(soap, p, LUMO_KEY_DEFOGGING_MODE, range, &defog_n);
    g_variant_unref(range);
  }
  int tone_level = float_option(p, LUMO_KEY_TONE_COMPENSATION) != NULL;
  int defog_level = float_option(p, LUMO_KEY_DEFOGGING_LEVEL) != NULL;
  int noise_level = float_option(p, LUMO_KEY_NOISE_REDUCTION_LEVEL) != NULL;

  struct tt__ImagingOptions20Extension3 *ext3 = NULL;
  if (tone_n || tone_level || defog_n || defog_level || noise_level) ext3 = soap_new_tt__ImagingOptions20Extension3(soap, 1);
  if (tone_n || tone_level) {
    struct tt__ToneCompensationOptions *t = ext3->ToneCompensationOptions = soap_new_tt__ToneCompensationOptions(soap, 1);
    t->__sizeMode = tone_n;
    t->Mode = tone;
    t->Level = tone_level ? xsd__boolean__true_ : xsd__boolean__false_;
  }
  if (defog_n || defog_level) {
    struct tt__DefoggingOptions *d = ext3->DefoggingOptions = soap_new_tt__DefoggingOptions(soap, 1);
    d->__sizeMode = defog_n;
    d->Mode = defog;
    d->Level = defog_level ? xsd__boolean__true_ : xsd__boolean__false_;
  }
  if (noise_level) {
    ext3->NoiseReductionOptions = soap_new_tt__NoiseReductionOptions(soap, 1);
    ext3->NoiseReductionOptions->Level = xsd__boolean__true_;
  }
  if (stab != NULL || ext3 != NULL) {
    o->Extension = soap_new_tt__ImagingOptions20Extension(soap, 1);
    o->Extension->ImageStabilization = stab;
    if (ext3 != NULL) {
      o->Extension->Extension = soap_new_tt__ImagingOptions20Extension2(soap, 1);
      o->Extension->Extension->Extension = ext3;
    }
  }
  lumo_free_properties(p);
  return SOAP_OK;
}

/* The operations this host does not answer. */
#define NOT_ANSWERED(op)                                                                  \
  int __timg__##op(struct soap *soap, struct _timg__##op *req, struct _timg__##op##Response *resp) { \
    (void)req;                                                                            \
    (void)resp;                                                                           \
    return soap_receiver_fault(soap, "not answered by this test host", #op);              \
  }
NOT_ANSWERED(GetServiceCapabilities)
NOT_ANSWERED(SetImagingSettings)
NOT_ANSWERED(Move)
NOT_ANSWERED(Stop)
NOT_ANSWERED(GetStatus)
NOT_ANSWERED(GetMoveOptions)
NOT_ANSWERED(GetPresets)
NOT_ANSWERED(GetCurrentPreset)
NOT_ANSWERED(SetCurrentPreset)

int main(void) {
  const char *word = getenv("LUMO_IMAGING_FOCUS");
  if (word != NULL && !set_focus(word)) {
    fprintf(stderr, "lumo-gsoap-host: LUMO_IMAGING_FOCUS=%s is not a focus mode\n", word);
    return 2;
  }
  struct soap *soap = soap_new1(SOAP_XML_INDENT);
  soap_set_namespaces(soap, namespaces);
  int rc = soap_serve(soap);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return rc == SOAP_OK ? 0 : 1;
}
