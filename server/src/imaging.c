/* Imaging service (ver20): all eleven operations, through liblumo-imaging
 * and the imaging service layer (service/), which holds what a SOAP server
 * does with the library; this file is the gSOAP glue around it.
 *
 * - GetImagingSettings: the current settings, with every record the schema
 *   would refuse left out (and logged).
 * - GetOptions: ImagingOptions20 from the library's ranges and builders.
 * - SetImagingSettings: clients read the settings, change a value and send
 *   the whole record back.  The service checks the request as a whole
 *   before anything is sent (a member echoed unchanged is accepted whether
 *   or not it can be written; one that changed must be writable and allowed
 *   by GetOptions; one refusal: SettingsInvalid, nothing written), then
 *   sends all writes in one batch and one save, never clamped.
 *   ForcePersistence is accepted: the control daemons keep every setting
 *   they accept, so all writes persist.
 * - GetMoveOptions, Move, Stop, GetStatus follow the focus service: without
 *   focus control (the reference host) GetMoveOptions answers an empty
 *   MoveOptions, the others ActionNotSupported.
 * - GetPresets, GetCurrentPreset and SetCurrentPreset serve the daemon's
 *   scene profile as imaging presets, by the service layer's rule
 *   (service/presets.h); a source without one answers ActionNotSupported,
 *   and the Presets capability says whether the first source has them.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <math.h>
#include <string.h>

#include "host.h"
#include "imaging-service.h"
#include "lumo-imaging.h"
#include "presets.h"
#include "server.h"

static void *zalloc(struct soap *soap, size_t size) {
  void *p = soap_malloc(soap, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

#define NEW(soap, type) ((type *)zalloc(soap, sizeof(type)))

/* xs:float as the schema writes it.  gSOAP's own reading (strtod) also
 * takes hexadecimal ("0x10" as 16), "inf" and "nan" in any case and other
 * forms that are no xs:float; this one, which replaces it for the whole
 * process, takes the schema's lexical forms only: a decimal (the imaging
 * service's rule, which the lumo-imaging tool applies too), INF, +INF, -INF
 * and NaN, around which whitespace is collapsed.  The non-finite ones are
 * valid xs:float values; the imaging service refuses them as settings. */
int soap_s2float(struct soap *soap, const char *s, float *p) {
  if (s == NULL) return soap->error;
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') s++;
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r')) n--;
  if (n == 0) return soap->error = SOAP_EMPTY;
  char text[64];
  if (n >= sizeof text) return soap->error = SOAP_TYPE;
  memcpy(text, s, n);
  text[n] = '\0';
  double d = 0;
  if (strcmp(text, "INF") == 0 || strcmp(text, "+INF") == 0)
    *p = INFINITY;
  else if (strcmp(text, "-INF") == 0)
    *p = -INFINITY;
  else if (strcmp(text, "NaN") == 0)
    *p = NAN;
  else if (isvc_parse_decimal(text, &d))
    *p = (float)d;
  else
    return soap->error = SOAP_TYPE;
  return soap->error;
}

static void left_out(void *user, const char *what, const char *why) {
  srv_log("video source %s: %s left out of the answer: %s", (const char *)user, what, why);
}

static int daemon_failed(struct soap *soap) {
  return srv_fault(soap, FALSE, "ter:Action", NULL, "The camera's imaging control daemon did not answer");
}

/* How long the Presets capability is answered from the last reading. */
#define PRESETS_KEEP_US (10 * G_USEC_PER_SEC)

/* Presets of the first source: what the capability reports, the same
 * answer as its GetPresets.  Only when the library's probe finds a scene
 * profile at all are its ranges read.  GetServices asks for it without
 * credentials, so a reading is kept for PRESETS_KEEP_US: no client makes
 * the daemon answer a GetAll and a GetRanges for each of its requests
 * (workers that find the reading due wait for the one that makes it). */
static gboolean presets_supported(struct soap *soap) {
  static GMutex lock;
  static gboolean known, answer;
  static gint64 read_at;
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&lock);
  gint64 now = g_get_monotonic_time();
  if (known && now - read_at < PRESETS_KEEP_US) return answer;
  answer = FALSE;
  if (lumo_image_presets_supported()) {
    IsvcCamera *cam = isvc_camera_new(soap, 1);
    IsvcPresets presets;
    isvc_camera_presets(cam, &presets);
    isvc_camera_free(cam);
    answer = presets.verdict == ISVC_PRESETS_OK;
  }
  known = TRUE;
  read_at = g_get_monotonic_time();
  return answer;
}

int __timg__GetServiceCapabilities(struct soap *soap, struct _timg__GetServiceCapabilities *request,
                                   struct _timg__GetServiceCapabilitiesResponse *response) {
  (void)request;
  struct timg__Capabilities *c = response->Capabilities = NEW(soap, struct timg__Capabilities);
  c->ImageStabilization = NEW(soap, enum xsd__boolean);
  *c->ImageStabilization = lumo_image_stabilization_supported() ? xsd__boolean__true_ : xsd__boolean__false_;
  c->Presets = NEW(soap, enum xsd__boolean);
  *c->Presets = presets_supported(soap) ? xsd__boolean__true_ : xsd__boolean__false_;
  c->AdaptablePreset = NEW(soap, enum xsd__boolean);
  *c->AdaptablePreset = xsd__boolean__false_;
  return SOAP_OK;
}

char *srv_imaging_capabilities_xml(struct soap *soap) {
  g_autofree char *xml = g_strdup_printf(
      "<timg:Capabilities ImageStabilization=\"%s\" Presets=\"%s\" AdaptablePreset=\"false\"/>",
      lumo_image_stabilization_supported() ? "true" : "false", presets_supported(soap) ? "true" : "false");
  return soap_strdup(soap, xml);
}

int __timg__GetImagingSettings(struct soap *soap, struct _timg__GetImagingSettings *request,
                               struct _timg__GetImagingSettingsResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  IsvcCamera *cam = isvc_camera_new(soap, source);
  int rc = SOAP_OK;
  if (isvc_camera_read_settings(cam))
    response->ImagingSettings = isvc_camera_settings(cam, left_out, request->VideoSourceToken);
  else
    rc = daemon_failed(soap);
  isvc_camera_free(cam);
  return rc;
}

int __timg__GetOptions(struct soap *soap, struct _timg__GetOptions *request,
                       struct _timg__GetOptionsResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  IsvcCamera *cam = isvc_camera_new(soap, source);
  int rc = SOAP_OK;
  if (isvc_camera_read_options(cam))
    response->ImagingOptions = isvc_camera_options(cam);
  else
    rc = daemon_failed(soap);
  isvc_camera_free(cam);
  return rc;
}

int __timg__SetImagingSettings(struct soap *soap, struct _timg__SetImagingSettings *request,
                               struct _timg__SetImagingSettingsResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  if (request->ImagingSettings == NULL)
    return srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:SettingsInvalid", "No ImagingSettings");
  IsvcCamera *cam = isvc_camera_new(soap, source);
  if (!isvc_camera_read_options(cam)) {
    isvc_camera_free(cam);
    return daemon_failed(soap);
  }
  /* What gSOAP skipped in the Body (auth.c notes it) refuses the write. */
  SrvRequest *req = srv_request(soap);
  const char *skipped[G_N_ELEMENTS(req->skipped_names) + 1];
  guint n_skipped = 0;
  for (guint i = 0; req != NULL && i < MIN(req->skipped, G_N_ELEMENTS(req->skipped_names)); i++)
    skipped[n_skipped++] = req->skipped_names[i];
  if (req != NULL && req->skipped > G_N_ELEMENTS(req->skipped_names)) skipped[n_skipped++] = "and more";
  IsvcSetResult result;
  isvc_set_settings_read(cam, request->ImagingSettings, skipped, n_skipped, &result);
  isvc_camera_free(cam);
  /* The reason is bounded: a client may send many members. */
  char reason[513];
  g_strlcpy(reason, result.reason ? result.reason : "", sizeof reason);
  int rc = SOAP_OK;
  switch (result.verdict) {
    case ISVC_SET_OK:
      break;
    case ISVC_SET_INVALID:
      rc = srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:SettingsInvalid", reason);
      break;
    case ISVC_SET_NOT_SENT:
      rc = srv_fault(soap, FALSE, "ter:Action", NULL, "A setting has no property on this camera; nothing was sent");
      break;
    case ISVC_SET_REFUSED:
      rc = srv_fault(soap, FALSE, "ter:Action", NULL, "The camera's imaging control daemon refused the settings");
      break;
    case ISVC_SET_NO_ANSWER:
      rc = daemon_failed(soap);
      break;
  }
  isvc_set_result_clear(&result);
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

static struct timg__ImagingPreset preset_record(struct soap *soap, const IsvcPreset *p) {
  struct timg__ImagingPreset r;
  memset(&r, 0, sizeof r);
  r.token = soap_strdup(soap, p->token);
  r.Name = soap_strdup(soap, p->token);
  r.type = soap_strdup(soap, p->type);
  return r;
}

/* The presets of a source, or the fault (SOAP_FAULT) when it has none or
 * the daemon does not answer. */
static int read_presets(struct soap *soap, IsvcCamera *cam, IsvcPresets *presets) {
  isvc_camera_presets(cam, presets);
  if (presets->verdict == ISVC_PRESETS_NO_ANSWER) return daemon_failed(soap);
  if (presets->verdict == ISVC_PRESETS_NONE)
    return srv_fault_not_supported(soap, NULL, "The video source has no scene profile to serve as imaging presets");
  return SOAP_OK;
}

int __timg__GetPresets(struct soap *soap, struct _timg__GetPresets *request, struct _timg__GetPresetsResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  IsvcCamera *cam = isvc_camera_new(soap, source);
  IsvcPresets presets;
  int rc = read_presets(soap, cam, &presets);
  if (rc == SOAP_OK) {
    response->__sizePreset = (int)presets.n;
    response->Preset = soap_malloc(soap, presets.n * sizeof *response->Preset);
    for (guint i = 0; i < presets.n; i++) response->Preset[i] = preset_record(soap, &presets.presets[i]);
  }
  isvc_camera_free(cam);
  return rc;
}

int __timg__GetCurrentPreset(struct soap *soap, struct _timg__GetCurrentPreset *request,
                             struct _timg__GetCurrentPresetResponse *response) {
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  IsvcCamera *cam = isvc_camera_new(soap, source);
  IsvcPresets presets;
  int rc = read_presets(soap, cam, &presets);
  /* A current word that is none of the presets: no preset in use. */
  if (rc == SOAP_OK && presets.current >= 0) {
    response->Preset = NEW(soap, struct timg__ImagingPreset);
    *response->Preset = preset_record(soap, &presets.presets[presets.current]);
  }
  isvc_camera_free(cam);
  return rc;
}

int __timg__SetCurrentPreset(struct soap *soap, struct _timg__SetCurrentPreset *request,
                             struct _timg__SetCurrentPresetResponse *response) {
  (void)response;
  gint32 source = 0;
  if (!srv_resolve_source(soap, request->VideoSourceToken, &source)) return SOAP_FAULT;
  IsvcCamera *cam = isvc_camera_new(soap, source);
  IsvcPresets presets;
  int rc = read_presets(soap, cam, &presets);
  if (rc == SOAP_OK) {
    IsvcSetResult result;
    isvc_camera_set_preset(cam, &presets, request->PresetToken, &result);
    char reason[513];
    g_strlcpy(reason, result.reason ? result.reason : "", sizeof reason);
    switch (result.verdict) {
      case ISVC_SET_OK:
        break;
      case ISVC_SET_INVALID:
        rc = srv_fault(soap, TRUE, "ter:InvalidArgVal", NULL, reason);
        break;
      case ISVC_SET_NOT_SENT:
      case ISVC_SET_REFUSED:
        rc = srv_fault(soap, FALSE, "ter:Action", NULL, reason);
        break;
      case ISVC_SET_NO_ANSWER:
        rc = daemon_failed(soap);
        break;
    }
    isvc_set_result_clear(&result);
  }
  isvc_camera_free(cam);
  return rc;
}
