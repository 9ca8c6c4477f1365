/* Imaging presets of the imaging service: the daemon's scene profile
 * ("SceneProfile") as ONVIF imaging presets, one rule for the reference
 * server and the lumo-imaging tool.
 *
 * A video source has presets when its daemon reports SceneProfile with an
 * enumerated range (a list of words): one preset per word, the word as its
 * token and name, its type the ONVIF ImagingPresetType that the word names
 * (indoor: Indoor, fog: Fog, sodium: Sodium(Natrium) ...; ASCII case,
 * spaces, '-' and '_' ignored), Custom for any other word.  The current
 * preset is the daemon's current word.  Choosing one writes SceneProfile
 * through the library's writer in one batch.
 *
 * C99 and C++, like imaging-service.h.
 *
 * SPDX-License-Identifier: MIT
 */
#ifndef LUMO_IMAGING_SERVICE_PRESETS_H
#define LUMO_IMAGING_SERVICE_PRESETS_H

#include "imaging-service.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Words a range may list; more are left out. */
#define ISVC_MAX_PRESETS 32
/* The longest word taken as a preset: ONVIF's tokens and names hold 64. */
#define ISVC_MAX_PRESET_WORD 64

typedef struct {
  const char *token; /* the daemon's word: token and Name (an arena string) */
  const char *type;  /* an ImagingPresetType value (static) */
} IsvcPreset;

typedef enum {
  ISVC_PRESETS_OK,       /* presets listed (current may still be -1) */
  ISVC_PRESETS_NONE,     /* no SceneProfile with an enumerated range */
  ISVC_PRESETS_NO_ANSWER /* the daemon's properties or ranges could not be read */
} IsvcPresetsVerdict;

typedef struct {
  IsvcPresetsVerdict verdict;
  guint n;
  IsvcPreset presets[ISVC_MAX_PRESETS];
  int current; /* index of the daemon's current word, -1 when it lists none */
} IsvcPresets;

/* The ImagingPresetType that fits a word, "Custom" when none does. */
const char *isvc_preset_type(const char *word);

/* Reads the source's properties and ranges (unless the camera holds them
 * already) and lists its presets. */
void isvc_camera_presets(IsvcCamera *cam, IsvcPresets *out);

/* Writes the preset whose token is `token` (ASCII case ignored) as the
 * daemon's SceneProfile, in one batch, presets being what
 * isvc_camera_presets listed (verdict ISVC_PRESETS_OK).  A token that names
 * no preset: ISVC_SET_INVALID with the presets in the reason, nothing
 * sent; otherwise as isvc_save.  Clear *out with isvc_set_result_clear. */
void isvc_camera_set_preset(IsvcCamera *cam, const IsvcPresets *presets, const char *token, IsvcSetResult *out);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_IMAGING_SERVICE_PRESETS_H */
