/* How a SOAP server answers GetImagingSettings, GetOptions and
 * SetImagingSettings with liblumo-imaging.  docs/integrating.md walks
 * through it; the test suite builds it and runs it against the simulated
 * camera, so what the guide shows is what works.
 *
 * Here the stand-in platform library (libtresk-standin) plays the SOAP
 * runtime: tresk_soap_new() makes the arena of a request and
 * tresk_soap_end() ends it.  A real server passes its own struct soap and
 * builds the library against its own binding of the ONVIF records.
 *
 *   integrating-example [TOKEN]
 *
 * reads the settings and options of video source TOKEN (default "0"), sets
 * Brightness to 60 and the IR cut filter to OFF, and reads the settings
 * again.  Exit status 0, or 1 when a request failed. */
#include <stdio.h>

#include "lumo-imaging.h"
#include "tresk-standin.h" /* the stand-in arena; brings onvif-records.h */

/* What a request ends in; a server turns these into its SOAP faults. */
enum result {
  RESULT_OK,
  RESULT_NO_SOURCE,        /* env:Sender ter:InvalidArgVal ter:NoSource */
  RESULT_INVALID_SETTINGS, /* env:Sender ter:InvalidArgVal ter:SettingsInvalid */
  RESULT_FAILED            /* env:Receiver: the daemon did not answer */
};

static const char *result_name(enum result r)
{
  switch (r) {
  case RESULT_OK: return "ok";
  case RESULT_NO_SOURCE: return "NoSource";
  case RESULT_INVALID_SETTINGS: return "SettingsInvalid";
  case RESULT_FAILED: return "failed";
  }
  return "?";
}

/* guide: get-imaging-settings */
/* GetImagingSettings: the token names the source; everything the result
 * holds is allocated in the request's arena. */
static enum result get_imaging_settings(struct soap *soap, const char *token,
                                        struct tt__ImagingSettings20 *settings)
{
  LumoProperties props = {0};
  gint32 source = 0;
  guint32 reserved = 0;
  gboolean ok;

  if (!lumo_exists_video_source(token, &source, &reserved))
    return RESULT_NO_SOURCE;
  props.s = soap;
  props.source = source;
  ok = lumo_get_properties(&props) && lumo_get_settings(&props, settings);
  lumo_free_properties(&props); /* whatever the result */
  return ok ? RESULT_OK : RESULT_FAILED;
}
/* guide: end */

/* guide: options */
/* The FloatRange of a numeric setting, or NULL when the camera has none. */
static struct tt__FloatRange *float_option(LumoProperties *ranges, gint32 key)
{
  GVariant *range = NULL;
  struct tt__FloatRange *result;

  if (!lumo_get_range(ranges, key, &range))
    return NULL;
  result = lumo_get_float_range(ranges, range);
  g_variant_unref(range);
  return result;
}

/* The allowed modes of a mode setting: device words and ONVIF values.
 * count stays 0 when the camera does not offer the setting. */
static LumoEnumRange mode_option(LumoProperties *ranges, gint32 key)
{
  LumoEnumRange modes = {0};
  GVariant *range = NULL;

  if (lumo_get_range(ranges, key, &range)) {
    lumo_get_enum_range(ranges, key, range, &modes);
    g_variant_unref(range);
  }
  return modes;
}
/* guide: end */

/* guide: get-options */
/* GetOptions, for two of the settings.  A server fills its
 * ImagingOptions20 the same way, one setting after another. */
static enum result get_options(struct soap *soap, const char *token)
{
  LumoProperties ranges = {0};
  struct tt__FloatRange *brightness;
  LumoEnumRange ir_cut;
  gint32 source = 0;
  guint32 reserved = 0;
  guint32 i;

  if (!lumo_exists_video_source(token, &source, &reserved))
    return RESULT_NO_SOURCE;
  ranges.s = soap;
  ranges.source = source;
  if (!lumo_get_ranges(&ranges)) {
    lumo_free_properties(&ranges);
    return RESULT_FAILED;
  }
  brightness = float_option(&ranges, LUMO_KEY_BRIGHTNESS);
  ir_cut = mode_option(&ranges, LUMO_KEY_IR_CUT_FILTER);
  lumo_free_properties(&ranges); /* the results live in the arena */

  if (brightness != NULL)
    printf("options: Brightness %g..%g\n", brightness->Min, brightness->Max);
  printf("options: IrCutFilterModes");
  for (i = 0; i < ir_cut.count; i++)
    printf(" %s=%d", ir_cut.names[i], (int)ir_cut.values[i]);
  printf("\n");
  return RESULT_OK;
}
/* guide: end */

/* guide: set-imaging-settings */
/* Adds one write; the batch takes its own reference, so the value is
 * released here whether or not it was added. */
static gboolean add_write(LumoSaveProperties *set, gint32 key, GVariant *value)
{
  gboolean added;

  g_variant_ref_sink(value);
  added = lumo_save_properties_add(set, key, value);
  g_variant_unref(value);
  return added;
}

/* SetImagingSettings for Brightness and IrCutFilter.  The request is
 * checked against the options first and completely: a batch is released
 * only by lumo_save_properties, which sends it. */
static enum result set_imaging_settings(struct soap *soap, const char *token,
                                        const struct tt__ImagingSettings20 *request)
{
  LumoProperties ranges = {0};
  LumoSaveProperties set = {0};
  struct tt__FloatRange *brightness = NULL;
  LumoEnumRange ir_cut = {0};
  const char *ir_cut_word = NULL;
  gint32 source = 0;
  guint32 reserved = 0;
  guint32 i;

  if (!lumo_exists_video_source(token, &source, &reserved))
    return RESULT_NO_SOURCE;
  ranges.s = soap;
  ranges.source = source;
  if (!lumo_get_ranges(&ranges)) {
    lumo_free_properties(&ranges);
    return RESULT_FAILED;
  }
  brightness = float_option(&ranges, LUMO_KEY_BRIGHTNESS);
  ir_cut = mode_option(&ranges, LUMO_KEY_IR_CUT_FILTER);
  lumo_free_properties(&ranges);

  if (request->Brightness != NULL &&
      (brightness == NULL || *request->Brightness < brightness->Min ||
       *request->Brightness > brightness->Max))
    return RESULT_INVALID_SETTINGS;
  if (request->IrCutFilter != NULL) {
    /* The device word of the requested mode, from the allowed modes. */
    for (i = 0; i < ir_cut.count; i++)
      if (ir_cut.values[i] == *request->IrCutFilter)
        ir_cut_word = ir_cut.names[i];
    if (ir_cut_word == NULL)
      return RESULT_INVALID_SETTINGS;
  }

  /* Numbers go to the daemon as int32, modes as device words. */
  if (request->Brightness != NULL)
    add_write(&set, LUMO_KEY_BRIGHTNESS, g_variant_new_int32((gint32)*request->Brightness));
  if (ir_cut_word != NULL)
    add_write(&set, LUMO_KEY_IR_CUT_FILTER, g_variant_new_string(ir_cut_word));
  return lumo_save_properties(&set, source) ? RESULT_OK : RESULT_FAILED;
}
/* guide: end */

static enum result print_settings(struct soap *soap, const char *token)
{
  struct tt__ImagingSettings20 settings = {0};
  enum result r = get_imaging_settings(soap, token, &settings);

  if (r != RESULT_OK)
    return r;
  printf("settings:");
  if (settings.Brightness != NULL)
    printf(" Brightness=%g", *settings.Brightness);
  if (settings.IrCutFilter != NULL)
    printf(" IrCutFilter=%d", (int)*settings.IrCutFilter);
  if (settings.Exposure != NULL)
    printf(" Exposure.Mode=%d", (int)settings.Exposure->Mode);
  printf("\n");
  return RESULT_OK;
}

int main(int argc, char **argv)
{
  const char *token = argc > 1 ? argv[1] : "0";
  struct soap *soap = tresk_soap_new();
  struct tt__ImagingSettings20 request = {0};
  float brightness = 60.0f;
  gint32 ir_cut = tt__IrCutFilterMode__OFF;
  enum result r;

  /* One arena per request, ended when its answer has been sent. */
  r = print_settings(soap, token);
  tresk_soap_end(soap);
  if (r == RESULT_OK) {
    r = get_options(soap, token);
    tresk_soap_end(soap);
  }
  if (r == RESULT_OK) {
    request.Brightness = &brightness;
    request.IrCutFilter = &ir_cut;
    r = set_imaging_settings(soap, token, &request);
    printf("set: %s\n", result_name(r));
    tresk_soap_end(soap);
  }
  if (r == RESULT_OK) {
    r = print_settings(soap, token);
    tresk_soap_end(soap);
  }
  if (r != RESULT_OK)
    printf("error: %s\n", result_name(r));
  tresk_soap_free(soap);
  return r == RESULT_OK ? 0 : 1;
}
