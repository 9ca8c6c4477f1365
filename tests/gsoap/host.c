/* A minimal ONVIF Imaging SOAP server on gSOAP's generated binding, for
 * tests: it answers GetImagingSettings, GetOptions and SetImagingSettings
 * through the imaging service (service/) and liblumo-imaging, both built
 * against this binding, and faults every other operation.  One request on standard input, the response on standard
 * output (gSOAP's CGI mode).  Exit status 0 when the request was answered,
 * 1 when the answer was a fault.
 *
 * It also provides the platform functions that the library leaves to its
 * host: the arena is gSOAP's own (soap_malloc), the focus service answers
 * as LUMO_IMAGING_FOCUS says (the words of the lumo-imaging tool).
 *
 * GPL-2.0-or-later: it links gSOAP and its generated code (see README.md). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "soapH.h"
#include "soap.nsmap"

#include "imaging-service.h"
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

static int open_source(struct soap *soap, const char *token, IsvcCamera **cam) {
  gint32 source = 0;
  guint32 reserved = 0;
  if (token == NULL || !lumo_exists_video_source(token, &source, &reserved))
    return soap_sender_fault(soap, "no such video source", token);
  *cam = isvc_camera_new(soap, source);
  return SOAP_OK;
}

static void left_out(void *user, const char *what, const char *why) {
  (void)user;
  fprintf(stderr, "lumo-gsoap-host: %s left out: %s\n", what, why);
}

/* The three answers are the imaging service's, built against this
 * binding: the host is only their gSOAP glue. */
int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *req,
                               struct _timg__GetImagingSettingsResponse *resp) {
  IsvcCamera *cam = NULL;
  if (open_source(soap, req->VideoSourceToken, &cam) != SOAP_OK) return soap->error;
  int rc = SOAP_OK;
  if (isvc_camera_read_settings(cam))
    resp->ImagingSettings = isvc_camera_settings(cam, left_out, NULL);
  else
    rc = soap_receiver_fault(soap, "the control daemon did not answer", NULL);
  isvc_camera_free(cam);
  return rc;
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *req, struct _timg__GetOptionsResponse *resp) {
  IsvcCamera *cam = NULL;
  if (open_source(soap, req->VideoSourceToken, &cam) != SOAP_OK) return soap->error;
  int rc = SOAP_OK;
  if (isvc_camera_read_options(cam))
    resp->ImagingOptions = isvc_camera_options(cam);
  else
    rc = soap_receiver_fault(soap, "the control daemon did not answer", NULL);
  isvc_camera_free(cam);
  return rc;
}

int __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *req,
                               struct _timg__SetImagingSettingsResponse *resp) {
  (void)resp;
  IsvcCamera *cam = NULL;
  if (open_source(soap, req->VideoSourceToken, &cam) != SOAP_OK) return soap->error;
  int rc = SOAP_OK;
  if (isvc_camera_read_options(cam)) {
    IsvcSetResult result;
    isvc_set_settings(cam, req->ImagingSettings, &result);
    if (result.verdict == ISVC_SET_INVALID)
      rc = soap_sender_fault(soap, "SettingsInvalid", soap_strdup(soap, result.reason));
    else if (result.verdict != ISVC_SET_OK)
      rc = soap_receiver_fault(soap, "the settings were not written", soap_strdup(soap, result.reason));
    isvc_set_result_clear(&result);
  } else {
    rc = soap_receiver_fault(soap, "the control daemon did not answer", NULL);
  }
  isvc_camera_free(cam);
  return rc;
}

/* The operations this host does not answer. */
#define NOT_ANSWERED(op)                                                                  \
  int __timg__##op(struct soap *soap, struct _timg__##op *req, struct _timg__##op##Response *resp) { \
    (void)req;                                                                            \
    (void)resp;                                                                           \
    return soap_receiver_fault(soap, "not answered by this test host", #op);              \
  }
NOT_ANSWERED(GetServiceCapabilities)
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
