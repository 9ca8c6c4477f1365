/* Media service (ver10): the video sources and one fixed profile per
 * source, enough for a client's ordinary connect sequence.  The server
 * streams nothing itself: a camera's integrator names the stream and the
 * snapshot of each source (--stream-uri, --snapshot-uri) and what they carry
 * (--stream-resolution, --stream-rate, --stream-quality).  A source with a
 * stream has an H.264 encoder configuration in its profile, read-only; a
 * source without one has none, and GetStreamUri says its profile is
 * incomplete.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <stdlib.h>
#include <string.h>

#include "server.h"

/* Nominal picture of a video source without a configured stream: the
 * control daemons do not report the sensor's size or frame rate. */
#define WIDTH 1920
#define HEIGHT 1080
#define FRAMERATE 25
/* The encoders' stated bitrate limit (kbit/s): nominal, as the stream's
 * bitrate is not part of what is configured. */
#define BITRATE 4096

/* Set once at start, before any worker runs; read-only afterwards. */
static SrvStreamConfig stream_config = {.width = WIDTH, .height = HEIGHT, .rate = FRAMERATE, .quality = 70};

void srv_media_set_streams(const SrvStreamConfig *config) { stream_config = *config; }

gboolean srv_media_streaming(void) { return stream_config.n_streams > 0; }

/* The stream URI of source i, or NULL when it has none. */
static const char *stream_of(guint i) {
  return i < stream_config.n_streams ? stream_config.stream_uris[i] : NULL;
}

static const char *snapshot_of(guint i) {
  return i < stream_config.n_snapshots ? stream_config.snapshot_uris[i] : NULL;
}

/* The memory belongs to the soap context and is released with it, so nothing in this file frees
   what it allocates. Zeroing matters because gSOAP leaves out optional elements whose pointer is
   NULL; stale bytes there would be followed as pointers. */
static void *zalloc(struct soap *soap, size_t size) {
  void *p = soap_malloc(soap, size);
  if (p != NULL) memset(p, 0, size);
  return p;
}

#define NEW(soap, type) ((type *)zalloc(soap, sizeof(type)))

/* The format must hold exactly one %u. The text is built on the stack and copied into the soap
   context, so it outlives this call. The longest token, "source_config_" with ten digits, takes 24
   characters plus the terminator, which fits the 32 bytes. */
static char *printf_arena(struct soap *soap, const char *format, guint n) {
  char text[32];
  g_snprintf(text, sizeof text, format, n);
  return soap_strdup(soap, text);
}

static struct tt__VideoResolution *resolution(struct soap *soap) {
  struct tt__VideoResolution *r = NEW(soap, struct tt__VideoResolution);
  r->Width = stream_config.width;
  r->Height = stream_config.height;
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
    v->Framerate = (float)stream_config.rate;
    v->Resolution = resolution(soap);
  }
  return SOAP_OK;
}

static void fill_encoder(struct soap *soap, struct tt__VideoEncoderConfiguration *e, guint i) {
  memset(e, 0, sizeof *e);
  e->Name = printf_arena(soap, "H.264 of video source %u", i);
  e->token = printf_arena(soap, "encoder_%u", i);
  e->UseCount = 1;
  e->Encoding = tt__VideoEncoding__H264;
  e->Resolution = resolution(soap);
  e->Quality = (float)stream_config.quality;
  e->RateControl = NEW(soap, struct tt__VideoRateControl);
  e->RateControl->FrameRateLimit = stream_config.rate;
  e->RateControl->EncodingInterval = 1;
  e->RateControl->BitrateLimit = BITRATE;
  e->H264 = NEW(soap, struct tt__H264Configuration);
  /* One key frame a second, Baseline: the simulator's encoder. */
  e->H264->GovLength = stream_config.rate;
  e->H264->H264Profile = tt__H264Profile__Baseline;
  e->Multicast = NEW(soap, struct tt__MulticastConfiguration);
  e->Multicast->Address = NEW(soap, struct tt__IPAddress);
  e->Multicast->Address->Type = tt__IPType__IPv4;
  e->Multicast->Address->IPv4Address = soap_strdup(soap, "0.0.0.0");
  e->Multicast->AutoStart = xsd__boolean__false_;
  e->SessionTimeout = soap_strdup(soap, "PT60S");
}

static struct tt__VideoEncoderConfiguration *encoder(struct soap *soap, guint i) {
  if (stream_of(i) == NULL) return NULL;
  struct tt__VideoEncoderConfiguration *e = NEW(soap, struct tt__VideoEncoderConfiguration);
  fill_encoder(soap, e, i);
  return e;
}

/* The number N of a token "PREFIXN" naming one of the n sources: N in its
 * one canonical spelling (no sign, no leading zero, ASCII digits only). */
static gboolean token_number(const char *token, const char *prefix, guint n, guint *number) {
  /* A missing token is refused like an unknown one, so callers need no NULL check of their own.
     *number is written only on success. */
  if (token == NULL) return FALSE;
  gsize len = strlen(prefix);
  if (strncmp(token, prefix, len) != 0) return FALSE;
  const char *digits = token + len;
  /* Counting the digits first keeps out what strtoul alone would accept, such as leading blanks or
     a sign. */
  gsize count = strspn(digits, "0123456789");
  /* Nine digits at most keep the value below 1000000000, within a 32-bit guint, so the conversion
     cannot wrap round to a valid number. With the prefix "profile_", "profile_0" and "profile_12"
     pass, while "profile_", "profile_07" and "profile_3x" do not. */
  if (count == 0 || count > 9 || digits[count] != '\0' || (digits[0] == '0' && count > 1)) return FALSE;
  guint value = (guint)strtoul(digits, NULL, 10);
  /* Numbers run from 0 to n - 1; with no sources every token is refused. */
  if (value >= n) return FALSE;
  *number = value;
  return TRUE;
}

static void fill_source_configuration(struct soap *soap, struct tt__VideoSourceConfiguration *c, guint i) {
  memset(c, 0, sizeof *c);
  c->Name = printf_arena(soap, "Video source %u", i);
  c->token = printf_arena(soap, "source_config_%u", i);
  c->UseCount = 1;
  c->SourceToken = printf_arena(soap, "%u", i);
  c->Bounds = NEW(soap, struct tt__IntRectangle);
  c->Bounds->width = stream_config.width;
  c->Bounds->height = stream_config.height;
}

static void fill_profile(struct soap *soap, struct tt__Profile *p, guint i) {
  memset(p, 0, sizeof *p);
  p->Name = printf_arena(soap, "Video source %u", i);
  p->token = printf_arena(soap, "profile_%u", i);
  /* An optional attribute is a pointer in the gSOAP structure, so the value needs storage of its
     own. */
  p->fixed = NEW(soap, enum xsd__boolean);
  *p->fixed = xsd__boolean__true_;
  p->VideoSourceConfiguration = NEW(soap, struct tt__VideoSourceConfiguration);
  /* The same function answers the configuration queries, so the copy inside a profile cannot
     differ from the one fetched by token. */
  fill_source_configuration(soap, p->VideoSourceConfiguration, i);
  p->VideoEncoderConfiguration = encoder(soap, i);
}

int __trt__GetProfiles(struct soap *soap, struct _trt__GetProfiles *request,
                       struct _trt__GetProfilesResponse *response) {
  (void)request;
  guint n = srv_source_count();
  response->__sizeProfiles = (int)n;
  response->Profiles = n ? soap_malloc(soap, n * sizeof(struct tt__Profile)) : NULL;
  for (guint i = 0; i < n; i++) fill_profile(soap, &response->Profiles[i], i);
  return SOAP_OK;
}

static int no_profile(struct soap *soap) {
  return srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:NoProfile", "The requested profile token does not exist");
}

static int no_config(struct soap *soap) {
  return srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:NoConfig",
                   "The requested configuration token does not exist");
}

int __trt__GetProfile(struct soap *soap, struct _trt__GetProfile *request, struct _trt__GetProfileResponse *response) {
  guint i;
  /* With two sources "profile_1" sets i to 1, and "profile_2" ends in the fault; i has no value
     unless the parse succeeds. */
  if (!token_number(request->ProfileToken, "profile_", srv_source_count(), &i)) return no_profile(soap);
  response->Profile = NEW(soap, struct tt__Profile);
  fill_profile(soap, response->Profile, i);
  return SOAP_OK;
}

int __trt__GetVideoSourceConfigurations(struct soap *soap, struct _trt__GetVideoSourceConfigurations *request,
                                        struct _trt__GetVideoSourceConfigurationsResponse *response) {
  (void)request;
  guint n = srv_source_count();
  response->__sizeConfigurations = (int)n;
  response->Configurations = n ? soap_malloc(soap, n * sizeof(struct tt__VideoSourceConfiguration)) : NULL;
  for (guint i = 0; i < n; i++) fill_source_configuration(soap, &response->Configurations[i], i);
  return SOAP_OK;
}

int __trt__GetVideoSourceConfiguration(struct soap *soap, struct _trt__GetVideoSourceConfiguration *request,
                                       struct _trt__GetVideoSourceConfigurationResponse *response) {
  guint i;
  if (!token_number(request->ConfigurationToken, "source_config_", srv_source_count(), &i)) return no_config(soap);
  response->Configuration = NEW(soap, struct tt__VideoSourceConfiguration);
  fill_source_configuration(soap, response->Configuration, i);
  return SOAP_OK;
}

static struct tt__IntRange *int_range(struct soap *soap, int min, int max) {
  struct tt__IntRange *r = NEW(soap, struct tt__IntRange);
  r->Min = min;
  r->Max = max;
  return r;
}

/* The configurations are fixed, one per source: the options are the one
 * value each field has.  Without a token they cover every configuration;
 * with both, the configuration must be the profile's. */
int __trt__GetVideoSourceConfigurationOptions(struct soap *soap,
                                              struct _trt__GetVideoSourceConfigurationOptions *request,
                                              struct _trt__GetVideoSourceConfigurationOptionsResponse *response) {
  guint n = srv_source_count();
  guint config = 0, profile = 0;
  gboolean by_config = request->ConfigurationToken != NULL, by_profile = request->ProfileToken != NULL;
  if (by_config && !token_number(request->ConfigurationToken, "source_config_", n, &config)) return no_config(soap);
  if (by_profile && !token_number(request->ProfileToken, "profile_", n, &profile)) return no_profile(soap);
  if (by_config && by_profile && config != profile) return no_config(soap);
  struct tt__VideoSourceConfigurationOptions *o = response->Options =
      NEW(soap, struct tt__VideoSourceConfigurationOptions);
  o->BoundsRange = NEW(soap, struct tt__IntRectangleRange);
  o->BoundsRange->XRange = int_range(soap, 0, 0);
  o->BoundsRange->YRange = int_range(soap, 0, 0);
  o->BoundsRange->WidthRange = int_range(soap, stream_config.width, stream_config.width);
  o->BoundsRange->HeightRange = int_range(soap, stream_config.height, stream_config.height);
  o->MaximumNumberOfProfiles = NEW(soap, int);
  *o->MaximumNumberOfProfiles = 1;
  if (by_config || by_profile) {
    o->__sizeVideoSourceTokensAvailable = 1;
    o->VideoSourceTokensAvailable = soap_malloc(soap, sizeof(char *));
    o->VideoSourceTokensAvailable[0] = printf_arena(soap, "%u", by_config ? config : profile);
  } else {
    o->__sizeVideoSourceTokensAvailable = (int)n;
    o->VideoSourceTokensAvailable = n ? soap_malloc(soap, n * sizeof(char *)) : NULL;
    for (guint i = 0; i < n; i++) o->VideoSourceTokensAvailable[i] = printf_arena(soap, "%u", i);
  }
  return SOAP_OK;
}

/* ------------------------------------------------------------ streams */

/* SnapshotUri and RTP_RTSP_TCP (RTP interleaved in RTSP) as configured. */
#define CAPABILITIES(snapshot, rtsp)                                                                       \
  "<trt:Capabilities SnapshotUri=\"" snapshot "\" Rotation=\"false\" VideoSourceMode=\"false\" "           \
  "OSD=\"false\"><trt:ProfileCapabilities MaximumNumberOfProfiles=\"1\"/>"                                \
  "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"" rtsp "\"/>" \
  "</trt:Capabilities>"

int __trt__GetVideoEncoderConfigurations(struct soap *soap, struct _trt__GetVideoEncoderConfigurations *request,
                                         struct _trt__GetVideoEncoderConfigurationsResponse *response) {
  (void)request;
  guint n = srv_source_count(), with = 0;
  for (guint i = 0; i < n; i++) with += stream_of(i) != NULL;
  response->__sizeConfigurations = (int)with;
  response->Configurations = with ? soap_malloc(soap, with * sizeof(struct tt__VideoEncoderConfiguration)) : NULL;
  for (guint i = 0, k = 0; i < n; i++)
    if (stream_of(i) != NULL) fill_encoder(soap, &response->Configurations[k++], i);
  return SOAP_OK;
}

int __trt__GetVideoEncoderConfiguration(struct soap *soap, struct _trt__GetVideoEncoderConfiguration *request,
                                        struct _trt__GetVideoEncoderConfigurationResponse *response) {
  guint i;
  if (!token_number(request->ConfigurationToken, "encoder_", srv_source_count(), &i) || stream_of(i) == NULL)
    return no_config(soap);
  response->Configuration = encoder(soap, i);
  return SOAP_OK;
}

/* As with the source configurations: the one value of each field. */
int __trt__GetVideoEncoderConfigurationOptions(struct soap *soap,
                                               struct _trt__GetVideoEncoderConfigurationOptions *request,
                                               struct _trt__GetVideoEncoderConfigurationOptionsResponse *response) {
  guint n = srv_source_count();
  guint config = 0, profile = 0;
  gboolean by_config = request->ConfigurationToken != NULL, by_profile = request->ProfileToken != NULL;
  if (by_config && (!token_number(request->ConfigurationToken, "encoder_", n, &config) || stream_of(config) == NULL))
    return no_config(soap);
  if (by_profile && !token_number(request->ProfileToken, "profile_", n, &profile)) return no_profile(soap);
  if (by_config && by_profile && config != profile) return no_config(soap);
  if (!by_config && (by_profile ? stream_of(profile) == NULL : !srv_media_streaming())) return no_config(soap);
  struct tt__VideoEncoderConfigurationOptions *o = response->Options =
      NEW(soap, struct tt__VideoEncoderConfigurationOptions);
  int quality = stream_config.quality, rate = stream_config.rate;
  o->QualityRange = int_range(soap, quality, quality);
  struct tt__H264Options *h = o->H264 = NEW(soap, struct tt__H264Options);
  h->__sizeResolutionsAvailable = 1;
  h->ResolutionsAvailable = resolution(soap);
  h->GovLengthRange = int_range(soap, rate, rate);
  h->FrameRateRange = int_range(soap, rate, rate);
  h->EncodingIntervalRange = int_range(soap, 1, 1);
  h->__sizeH264ProfilesSupported = 1;
  h->H264ProfilesSupported = NEW(soap, enum tt__H264Profile);
  *h->H264ProfilesSupported = tt__H264Profile__Baseline;
  return SOAP_OK;
}

static struct tt__MediaUri *media_uri(struct soap *soap, const char *uri) {
  struct tt__MediaUri *m = NEW(soap, struct tt__MediaUri);
  m->Uri = soap_strdup(soap, uri);
  m->InvalidAfterConnect = xsd__boolean__false_;
  m->InvalidAfterReboot = xsd__boolean__false_;
  m->Timeout = soap_strdup(soap, "PT0S");
  return m;
}

/* RTP unicast, over UDP or interleaved in RTSP (TCP): both are what an RTSP
 * server offers at one URI.  Multicast and HTTP tunnels are not served. */
int __trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *request,
                        struct _trt__GetStreamUriResponse *response) {
  guint i;
  if (!token_number(request->ProfileToken, "profile_", srv_source_count(), &i)) return no_profile(soap);
  const struct tt__StreamSetup *setup = request->StreamSetup;
  if (setup != NULL) {
    const struct tt__Transport *t = setup->Transport;
    gboolean served_transport = t == NULL || (t->Tunnel == NULL && t->Protocol != tt__TransportProtocol__HTTP);
    if (setup->Stream != tt__StreamType__RTP_Unicast || !served_transport)
      return srv_fault(soap, TRUE, "ter:InvalidArgVal", "ter:InvalidStreamSetup",
                       "Only RTP unicast over UDP or RTSP is served");
  }
  if (stream_of(i) == NULL)
    return srv_fault(soap, FALSE, "ter:Action", "ter:IncompleteConfiguration",
                     "The profile has no video encoder configuration: no stream is configured for its source");
  response->MediaUri = media_uri(soap, stream_of(i));
  return SOAP_OK;
}

int __trt__GetSnapshotUri(struct soap *soap, struct _trt__GetSnapshotUri *request,
                          struct _trt__GetSnapshotUriResponse *response) {
  guint i;
  if (!token_number(request->ProfileToken, "profile_", srv_source_count(), &i)) return no_profile(soap);
  if (snapshot_of(i) == NULL)
    return srv_fault_not_supported(soap, NULL, "No snapshot is configured for this profile's source");
  response->MediaUri = media_uri(soap, snapshot_of(i));
  return SOAP_OK;
}

char *srv_media_capabilities_xml(struct soap *soap) {
  return soap_strdup(soap, stream_config.n_snapshots > 0 ? CAPABILITIES("true", "true") :
                           srv_media_streaming() ? CAPABILITIES("false", "true") : CAPABILITIES("false", "false"));
}
