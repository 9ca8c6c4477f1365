/* SPDX-License-Identifier: MIT */
/* A firmware SOAP server's Imaging handlers as calls of the imaging layer
 * (lumo_add_imaging_service, imaging-service.h), compiled against the
 * firmware's own binding; and the platform functions on gSOAP's arena, as
 * such a server provides them.  docs/integrating.md shows the handlers.
 * Built by the firmware-tree test; run, it answers from its table of fields
 * (there is no camera to ask). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "binding.h"
#include "imaging-service.h"

enum result { RESULT_OK, RESULT_INVALID_SETTINGS, RESULT_FAILED };

/* guide: service-get-options */
/* GetOptions of video source `source` (counted from 1): the imaging layer
 * reads the ranges and assembles the binding's ImagingOptions20 in the
 * request's arena, every record the schema requires a mode of only with
 * one. */
static enum result get_options(struct soap *soap, gint32 source, struct tt__ImagingOptions20 **options)
{
  IsvcCamera *cam = isvc_camera_new(soap, source);
  enum result result = RESULT_FAILED;

  if (isvc_camera_read_options(cam)) {
    *options = isvc_camera_options(cam);
    result = RESULT_OK;
  }
  isvc_camera_free(cam); /* the records stay in the arena */
  return result;
}
/* guide: end */

/* guide: service-set-imaging-settings */
/* SetImagingSettings: checked as a whole against the camera's options (the
 * echo rule for members that cannot be written, the level steps, the
 * Window's edges, the refusal of open content) and sent as one batch, or
 * not at all.  *reason (g_free) says why not. */
static enum result set_imaging_settings(struct soap *soap, gint32 source,
                                        const struct tt__ImagingSettings20 *request, char **reason)
{
  IsvcCamera *cam = isvc_camera_new(soap, source);
  IsvcSetResult r;
  enum result result;

  if (!isvc_camera_read_options(cam)) {
    isvc_camera_free(cam);
    return RESULT_FAILED;
  }
  isvc_set_settings(cam, request, &r);
  isvc_camera_free(cam);
  switch (r.verdict) {
  case ISVC_SET_OK:
    result = RESULT_OK;
    break;
  case ISVC_SET_INVALID: /* ter:InvalidArgVal/ter:SettingsInvalid */
    result = RESULT_INVALID_SETTINGS;
    break;
  default: /* nothing sent, or the daemon refused or did not answer */
    result = RESULT_FAILED;
    break;
  }
  *reason = g_strdup(r.reason);
  isvc_set_result_clear(&r);
  return result;
}
/* guide: end */

/* The platform functions, on gSOAP's arena of the request. */
void *tresk_malloc(struct soap *s, size_t size) { return soap_malloc(s, size); }
void *tresk_malloc0(struct soap *s, size_t size)
{
  void *p = soap_malloc(s, size);
  if (p != NULL)
    memset(p, 0, size);
  return p;
}
char *tresk_strdup(struct soap *s, const char *str) { return soap_strdup(s, str); }
/* This toy camera has no focus functions. */
gboolean lumo_focus_auto(gint32 source) { (void)source; return FALSE; }
gboolean lumo_motorized_focus_auto(gint32 source) { (void)source; return FALSE; }
gboolean lumo_focus_get_auto(gint32 source, gint32 *mode) { (void)source; (void)mode; return FALSE; }
gint32 string_to_gint(const char *str, gint32 *error)
{
  char *end = NULL;
  long v = strtol(str, &end, 10);
  if (end == str || *end != '\0' || v < G_MININT32 || v > G_MAXINT32)
    *error = 1;
  return (gint32)v;
}

/* gSOAP's namespace table; this toy serves no request. */
struct Namespace namespaces[] = {{NULL, NULL, NULL, NULL}};

int main(int argc, char **argv)
{
  struct soap *soap = soap_new();
  struct tt__ImagingOptions20 *options = NULL;
  struct tt__ImagingSettings20 request;
  char *reason = NULL;

  (void)argv;
  memset(&request, 0, sizeof request);
  /* With an argument, the handlers ask the camera on the system bus. */
  if (argc > 1) {
    printf("GetOptions: %s\n", get_options(soap, 1, &options) == RESULT_OK ? "answered" : "no answer");
    printf("SetImagingSettings: %d %s\n", (int)set_imaging_settings(soap, 1, &request, &reason),
           reason ? reason : "");
    g_free(reason);
  }
  printf("fields: %u\n", isvc_field_count());
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return isvc_field_count() > 0 ? 0 : 1;
}
