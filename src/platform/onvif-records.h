/* C binding of the ONVIF records that cross the library's boundary:
 * ImagingSettings20 with every record it reaches, and FloatRange.
 *
 * Binding rules: members in the schema's element order (attributes of
 * Rectangle in the schema's attribute order); an optional element is a
 * pointer, NULL when absent; an optional number is a pointer to a float cell;
 * a required number or enumeration is held in the record; an enumeration is a
 * signed 32-bit value numbered from 0 in the schema's order; a string is a
 * NUL-terminated arena string; a repeated element is a count and an array.
 * Open content (xs:any) and anyAttribute are not bound.
 */
#ifndef LUMO_ONVIF_RECORDS_H
#define LUMO_ONVIF_RECORDS_H

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Enumerations, numbered in schema order. */
enum tt__BacklightCompensationMode { tt__BacklightCompensationMode__OFF = 0, tt__BacklightCompensationMode__ON = 1 };
enum tt__ExposureMode { tt__ExposureMode__AUTO = 0, tt__ExposureMode__MANUAL = 1 };
enum tt__ExposurePriority { tt__ExposurePriority__LowNoise = 0, tt__ExposurePriority__FrameRate = 1 };
enum tt__AutoFocusMode { tt__AutoFocusMode__AUTO = 0, tt__AutoFocusMode__MANUAL = 1 };
enum tt__IrCutFilterMode { tt__IrCutFilterMode__ON = 0, tt__IrCutFilterMode__OFF = 1, tt__IrCutFilterMode__AUTO = 2 };
enum tt__WideDynamicMode { tt__WideDynamicMode__OFF = 0, tt__WideDynamicMode__ON = 1 };
enum tt__WhiteBalanceMode { tt__WhiteBalanceMode__AUTO = 0, tt__WhiteBalanceMode__MANUAL = 1 };
enum tt__ImageStabilizationMode {
  tt__ImageStabilizationMode__OFF = 0,
  tt__ImageStabilizationMode__ON = 1,
  tt__ImageStabilizationMode__AUTO = 2,
  tt__ImageStabilizationMode__Extended = 3
};

/* Enumeration members are held as gint32 so that the layout is fixed. */

struct tt__FloatRange {
  float Min;
  float Max;
};

struct tt__Rectangle {
  float *bottom;
  float *top;
  float *right;
  float *left;
};

struct tt__BacklightCompensation20 {
  gint32 Mode; /* tt__BacklightCompensationMode */
  float *Level;
};

struct tt__Exposure20 {
  gint32 Mode; /* tt__ExposureMode */
  gint32 *Priority; /* tt__ExposurePriority */
  struct tt__Rectangle *Window;
  float *MinExposureTime;
  float *MaxExposureTime;
  float *MinGain;
  float *MaxGain;
  float *MinIris;
  float *MaxIris;
  float *ExposureTime;
  float *Gain;
  float *Iris;
};

struct tt__FocusConfiguration20Extension;

struct tt__FocusConfiguration20 {
  gint32 AutoFocusMode; /* tt__AutoFocusMode */
  float *DefaultSpeed;
  float *NearLimit;
  float *FarLimit;
  struct tt__FocusConfiguration20Extension *Extension;
  char *AFMode; /* attribute, list of strings */
};

struct tt__WideDynamicRange20 {
  gint32 Mode; /* tt__WideDynamicMode */
  float *Level;
};

struct tt__WhiteBalance20Extension;

struct tt__WhiteBalance20 {
  gint32 Mode; /* tt__WhiteBalanceMode */
  float *CrGain;
  float *CbGain;
  struct tt__WhiteBalance20Extension *Extension;
};

struct tt__ImageStabilizationExtension;

struct tt__ImageStabilization {
  gint32 Mode; /* tt__ImageStabilizationMode */
  float *Level;
  struct tt__ImageStabilizationExtension *Extension;
};

struct tt__IrCutFilterAutoAdjustmentExtension;

struct tt__IrCutFilterAutoAdjustment {
  char *BoundaryType;
  float *BoundaryOffset;
  char *ResponseTime; /* xs:duration */
  struct tt__IrCutFilterAutoAdjustmentExtension *Extension;
};

struct tt__ToneCompensationExtension;

struct tt__ToneCompensation {
  char *Mode;
  float *Level;
  struct tt__ToneCompensationExtension *Extension;
};

struct tt__DefoggingExtension;

struct tt__Defogging {
  char *Mode;
  float *Level;
  struct tt__DefoggingExtension *Extension;
};

struct tt__NoiseReduction {
  float Level;
};

struct tt__ImagingSettingsExtension204;

struct tt__ImagingSettingsExtension203 {
  struct tt__ToneCompensation *ToneCompensation;
  struct tt__Defogging *Defogging;
  struct tt__NoiseReduction *NoiseReduction;
  struct tt__ImagingSettingsExtension204 *Extension;
};

struct tt__ImagingSettingsExtension202 {
  int __sizeIrCutFilterAutoAdjustment;
  struct tt__IrCutFilterAutoAdjustment *IrCutFilterAutoAdjustment;
  struct tt__ImagingSettingsExtension203 *Extension;
};

struct tt__ImagingSettingsExtension20 {
  struct tt__ImageStabilization *ImageStabilization;
  struct tt__ImagingSettingsExtension202 *Extension;
};

struct tt__ImagingSettings20 {
  struct tt__BacklightCompensation20 *BacklightCompensation;
  float *Brightness;
  float *ColorSaturation;
  float *Contrast;
  struct tt__Exposure20 *Exposure;
  struct tt__FocusConfiguration20 *Focus;
  gint32 *IrCutFilter; /* tt__IrCutFilterMode */
  float *Sharpness;
  struct tt__WideDynamicRange20 *WideDynamicRange;
  struct tt__WhiteBalance20 *WhiteBalance;
  struct tt__ImagingSettingsExtension20 *Extension;
};

#ifdef __cplusplus
}
#endif

#endif /* LUMO_ONVIF_RECORDS_H */
