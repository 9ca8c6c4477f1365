// SPDX-License-Identifier: MIT
// Our own binding of the GetOptions records (ImagingOptions20 and what it
// reaches), which the library's binding (src/platform/onvif-records.h) does
// not hold since the library fills no such record; in the style of that
// binding: members in schema order, an optional element is a pointer (NULL
// when absent), a repeated element is a count and an array, an enumeration
// is a gint32 numbered in schema order, a string is a NUL-terminated arena
// string.  Every record
// lives in the request's arena.  A build against another binding takes
// these records from that binding instead.
#ifndef LUMO_SERVICE_OPTIONS_RECORDS_H
#define LUMO_SERVICE_OPTIONS_RECORDS_H

#include <glib.h>

#include "platform/onvif-records.h"

struct tt__BacklightCompensationOptions20 {
  int __sizeMode;
  gint32 *Mode; /* tt__BacklightCompensationMode, at least one */
  struct tt__FloatRange *Level;
};

struct tt__ExposureOptions20 {
  int __sizeMode;
  gint32 *Mode; /* tt__ExposureMode, at least one */
  int __sizePriority;
  gint32 *Priority; /* tt__ExposurePriority */
  struct tt__FloatRange *MinExposureTime;
  struct tt__FloatRange *MaxExposureTime;
  struct tt__FloatRange *MinGain;
  struct tt__FloatRange *MaxGain;
  struct tt__FloatRange *MinIris;
  struct tt__FloatRange *MaxIris;
  struct tt__FloatRange *ExposureTime;
  struct tt__FloatRange *Gain;
  struct tt__FloatRange *Iris;
};

struct tt__FocusOptions20 {
  int __sizeAutoFocusModes;
  gint32 *AutoFocusModes; /* tt__AutoFocusMode */
  struct tt__FloatRange *DefaultSpeed;
  struct tt__FloatRange *NearLimit;
  struct tt__FloatRange *FarLimit;
};

struct tt__WideDynamicRangeOptions20 {
  int __sizeMode;
  gint32 *Mode; /* tt__WideDynamicMode, at least one */
  struct tt__FloatRange *Level;
};

struct tt__WhiteBalanceOptions20 {
  int __sizeMode;
  gint32 *Mode; /* tt__WhiteBalanceMode, at least one */
  struct tt__FloatRange *YrGain;
  struct tt__FloatRange *YbGain;
};

struct tt__ImageStabilizationOptions {
  int __sizeMode;
  gint32 *Mode; /* tt__ImageStabilizationMode, at least one */
  struct tt__FloatRange *Level;
};

struct tt__ToneCompensationOptions {
  int __sizeMode;
  char **Mode; /* at least one */
  gboolean Level;
};

struct tt__DefoggingOptions {
  int __sizeMode;
  char **Mode; /* at least one */
  gboolean Level;
};

struct tt__NoiseReductionOptions {
  gboolean Level;
};

struct tt__ImagingOptions20Extension3 {
  struct tt__ToneCompensationOptions *ToneCompensationOptions;
  struct tt__DefoggingOptions *DefoggingOptions;
  struct tt__NoiseReductionOptions *NoiseReductionOptions;
};

struct tt__ImagingOptions20Extension2 {
  /* IrCutFilterAutoAdjustment is not offered by these cameras. */
  struct tt__ImagingOptions20Extension3 *Extension;
};

struct tt__ImagingOptions20Extension {
  struct tt__ImageStabilizationOptions *ImageStabilization;
  struct tt__ImagingOptions20Extension2 *Extension;
};

struct tt__ImagingOptions20 {
  struct tt__BacklightCompensationOptions20 *BacklightCompensation;
  struct tt__FloatRange *Brightness;
  struct tt__FloatRange *ColorSaturation;
  struct tt__FloatRange *Contrast;
  struct tt__ExposureOptions20 *Exposure;
  struct tt__FocusOptions20 *Focus;
  int __sizeIrCutFilterModes;
  gint32 *IrCutFilterModes; /* tt__IrCutFilterMode */
  struct tt__FloatRange *Sharpness;
  struct tt__WideDynamicRangeOptions20 *WideDynamicRange;
  struct tt__WhiteBalanceOptions20 *WhiteBalance;
  struct tt__ImagingOptions20Extension *Extension;
};

#endif  // LUMO_SERVICE_OPTIONS_RECORDS_H
