/* Media service (ver10): the video sources and one fixed profile per
 * source, enough for a client's ordinary connect sequence.  The reference
 * server streams nothing; the encoder configuration describes a nominal
 * H.264 stream because clients expect every profile to carry one.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include "server.h"

/* Nominal picture of a video source: the control daemons do not report the
 * sensor's size or frame rate, so the reference server states a fixed one. */
#define WIDTH 1920
#define HEIGHT 1080
#define FRAMERATE 25

static void *zalloc(struct soap *soap, size_t size) {
  void *p = soap_malloc(soap, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

#define NEW(soap, type) ((type *)zalloc(soap, sizeof(type)))

static char *printf_arena(struct soap *soap, const char *format, guint n) {
  char text[32];
  g_snprintf(text, sizeof text, format, n);
  return soap_strdup(soap, text);
}

static struct tt__VideoResolution *resolution(struct soap *soap) {
  struct tt__VideoResolution *r = NEW(soap, struct tt__VideoResolution);
  r->Width = WIDTH;
  r->Height = HEIGHT;
  return r;
}

int __trt__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *request,
                           struct _trt__GetVideoSourcesResponse *response) {
  (void)request;
  guint n = srv_source_count();
  response->__sizeVideoSources = (int)n;
  response->VideoSources = n ? soap_malloc(soap, n * sizeof(struct tt__VideoSource)) : NULL;
  for (guint i = 0; i < n; i++) {
    struct tt__VideoSource *v = &response->VideoSources[i];
    memset(v, 0, sizeof *v);
    /* Tokens as the library takes them: the source number counted from 0. */
    v->token = printf_arena(soap, "%u", i);
    v->Framerate = FRAMERATE;
    v->Resolution = resolution(soap);
  }
  return SOAP_OK;
}

static struct tt__VideoEncoderConfiguration *encoder(struct soap *soap, guint i) {
  struct tt__VideoEncoderConfiguration *e = NEW(soap, struct tt__VideoEncoderConfiguration);
  e->Name = printf_arena(soap, "H.264 of video source %u", i);
  e->token = printf_arena(soap, "encoder_%u", i);
  e->UseCount = 1;
  e->Encoding = tt__VideoEncoding__H264;
  e->Resolution = resolution(soap);
  e->Quality = 5;
  e->RateControl = NEW(soap, struct tt__VideoRateControl);
  e->RateControl->FrameRateLimit = FRAMERATE;
  e->RateControl->EncodingInterval = 1;
  e->RateControl->BitrateLimit = 4096;
  e->H264 = NEW(soap, struct tt__H264Configuration);
  e->H264->GovLength = FRAMERATE;
  e->H264->H264Profile = tt__H264Profile__Main;
  e->Multicast = NEW(soap, struct tt__MulticastConfiguration);
  e->Multicast->Address = NEW(soap, struct tt__IPAddress);
  e->Multicast->Address->Type = tt__IPType__IPv4;
  e->Multicast->Address->IPv4Address = soap_strdup(soap, "0.0.0.0");
  e->Multicast->AutoStart = xsd__boolean__false_;
  e->SessionTimeout = soap_strdup(soap, "PT60S");
  return e;
}

int __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *request,
                       struct _trt__GetProfilesResponse *response) {
  (void)request;
  guint n = srv_source_count();
  response->__sizeProfiles = (int)n;
  response->Profiles = n ? soap_malloc(soap, n * sizeof(struct tt__Profile)) : NULL;
  for (guint i = 0; i < n; i++) {
    struct tt__Profile *p = &response->Profiles[i];
    memset(p, 0, sizeof *p);
    p->Name = printf_arena(soap, "Video source %u", i);
    p->token = printf_arena(soap, "profile_%u", i);
    p->fixed = NEW(soap, enum xsd__boolean);
    *p->fixed = xsd__boolean__true_;
    struct tt__VideoSourceConfiguration *c = p->VideoSourceConfiguration =
        NEW(soap, struct tt__VideoSourceConfiguration);
    c->Name = printf_arena(soap, "Video source %u", i);
    c->token = printf_arena(soap, "source_config_%u", i);
    c->UseCount = 1;
    c->SourceToken = printf_arena(soap, "%u", i);
    c->Bounds = NEW(soap, struct tt__IntRectangle);
    c->Bounds->width = WIDTH;
    c->Bounds->height = HEIGHT;
    p->VideoEncoderConfiguration = encoder(soap, i);
  }
  return SOAP_OK;
}

char *srv_media_capabilities_xml(struct soap *soap) {
  return soap_strdup(soap,
                     "<trt:Capabilities SnapshotUri=\"false\" Rotation=\"false\" VideoSourceMode=\"false\" "
                     "OSD=\"false\"><trt:ProfileCapabilities MaximumNumberOfProfiles=\"1\"/>"
                     "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"false\"/>"
                     "</trt:Capabilities>");
}
