/* Media service (ver10): the video sources and one fixed profile per
 * source, enough for a client's ordinary connect sequence.  The reference
 * server streams nothing; the encoder configuration describes a nominal
 * H.264 stream because clients expect every profile to carry one.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <stdlib.h>
#include <string.h>

#include "server.h"

/* Nominal picture of a video source: the control daemons do not report the
 * sensor's size or frame rate, so the reference server states a fixed one. */
#define WIDTH 1920
/* Resolution, bounds and the ranges of the configuration options all take their numbers from these
   macros, so a change here keeps the answers of the different operations consistent. */
#define HEIGHT 1080
/* Also used as the GOP length in encoder(): 25 frames at 25 frames per second make one key frame a
   second. */
#define FRAMERATE 25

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
  r->Width = WIDTH;
  r->Height = HEIGHT;
  return r;
}

int __trt__GetVideoSources(struct soap *soap, struct _trt__GetVideoSources *request,
                           struct _trt__GetVideoSourcesResponse *response) {
  (void)request;
  /* Read once, so that the announced size, the allocation and the loop all use the same count. */
  guint n = srv_source_count();
  response->__sizeVideoSources = (int)n;
  /* With no sources the response is an empty list: size 0 and a NULL array. */
  response->VideoSources = n ? soap_malloc(soap, n * sizeof(struct tt__VideoSource)) : NULL;
  for (guint i = 0; i < n; i++) {
    struct tt__VideoSource *v = &response->VideoSources[i];
    /* soap_malloc does not clear the array, so each element is zeroed before its fields are set;
       the optional members left alone stay NULL. */
    memset(v, 0, sizeof *v);
    /* Tokens as the library takes them: the source number counted from 0. */
    v->token = printf_arena(soap, "%u", i);
    v->Framerate = FRAMERATE;
    v->Resolution = resolution(soap);
  }
  return SOAP_OK;
}

/* The token number is the source's number, so encoder_N always belongs to profile_N. */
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
  /* A placeholder address: together with AutoStart false it announces no multicast stream. */
  e->Multicast->Address->IPv4Address = soap_strdup(soap, "0.0.0.0");
  e->Multicast->AutoStart = xsd__boolean__false_;
  /* An XML Schema duration of sixty seconds. */
  e->SessionTimeout = soap_strdup(soap, "PT60S");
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
  /* Needed for callers that pass an element of an uncleared array, as GetVideoSourceConfigurations
     does. */
  memset(c, 0, sizeof *c);
  c->Name = printf_arena(soap, "Video source %u", i);
  c->token = printf_arena(soap, "source_config_%u", i);
  c->UseCount = 1;
  /* Must be spelled as GetVideoSources spells its tokens, since a client matches the two. */
  c->SourceToken = printf_arena(soap, "%u", i);
  /* x and y stay 0 from the zeroed allocation, which agrees with the 0 to 0 ranges given in the
     options. */
  c->Bounds = NEW(soap, struct tt__IntRectangle);
  c->Bounds->width = WIDTH;
  c->Bounds->height = HEIGHT;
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
  /* Only the tokens present are parsed, so each number is meaningful only together with its by_
     flag. */
  guint config = 0, profile = 0;
  gboolean by_config = request->ConfigurationToken != NULL, by_profile = request->ProfileToken != NULL;
  /* The configuration is checked first: when both tokens are unknown, the client gets the NoConfig
     fault. */
  if (by_config && !token_number(request->ConfigurationToken, "source_config_", n, &config)) return no_config(soap);
  if (by_profile && !token_number(request->ProfileToken, "profile_", n, &profile)) return no_profile(soap);
  /* fill_profile() puts source_config_N into profile_N, so equal numbers mean they belong
     together; "source_config_1" with "profile_0" is refused. */
  if (by_config && by_profile && config != profile) return no_config(soap);
  struct tt__VideoSourceConfigurationOptions *o = response->Options =
      NEW(soap, struct tt__VideoSourceConfigurationOptions);
  o->BoundsRange = NEW(soap, struct tt__IntRectangleRange);
  o->BoundsRange->XRange = int_range(soap, 0, 0);
  o->BoundsRange->YRange = int_range(soap, 0, 0);
  o->BoundsRange->WidthRange = int_range(soap, WIDTH, WIDTH);
  o->BoundsRange->HeightRange = int_range(soap, HEIGHT, HEIGHT);
  o->MaximumNumberOfProfiles = NEW(soap, int);
  *o->MaximumNumberOfProfiles = 1;
  /* When both tokens were given, their numbers are equal by now, so either would do. A request
     with only "profile_2" lists the single source token "2". */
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

/* The fragment uses the trt prefix without declaring it, so it has to be placed inside an element
   where that prefix is bound. The copy lives in the soap context. */
char *srv_media_capabilities_xml(struct soap *soap) {
  return soap_strdup(soap,
                     "<trt:Capabilities SnapshotUri=\"false\" Rotation=\"false\" VideoSourceMode=\"false\" "
                     "OSD=\"false\"><trt:ProfileCapabilities MaximumNumberOfProfiles=\"1\"/>"
                     "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" RTP_RTSP_TCP=\"false\"/>"
                     "</trt:Capabilities>");
}
