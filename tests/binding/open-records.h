/* A binding of the ONVIF records in the forms that a SOAP server's own binding
 * may take where ours differs, for the tests of a library built against
 * another binding (lumo_add_binding_library):
 *
 * - enumerations are enum types, in the records and in their cells;
 * - Rectangle's edges are plain floats (the schema makes them required);
 * - open content: `int __size; char **__any;` for an xs:any element,
 *   `char *__anyAttribute` for an xs:anyAttribute, in the records whose schema
 *   type has them (ImagingSettingsExtension20 starts with __size/__any, so
 *   every later member moves);
 * - BacklightCompensation20 and FloatRange, which the library allocates with
 *   tresk_malloc, end with a member of their own too, so that the tests see
 *   whether the library clears what it does not write in such records.
 *
 * The library must never write a member of open content; the tests check that
 * each of them reads 0 in every record of a result.
 */
#ifndef LUMO_TEST_OPEN_RECORDS_H
#define LUMO_TEST_OPEN_RECORDS_H

#ifdef __cplusplus
extern "C" {
#endif

enum tt__BacklightCompensationMode { tt__BacklightCompensationMode__OFF, tt__BacklightCompensationMode__ON };
enum tt__ExposureMode { tt__ExposureMode__AUTO, tt__ExposureMode__MANUAL };
enum tt__ExposurePriority { tt__ExposurePriority__LowNoise, tt__ExposurePriority__FrameRate };
enum tt__AutoFocusMode { tt__AutoFocusMode__AUTO, tt__AutoFocusMode__MANUAL };
enum tt__IrCutFilterMode { tt__IrCutFilterMode__ON, tt__IrCutFilterMode__OFF, tt__IrCutFilterMode__AUTO };
enum tt__WideDynamicMode { tt__WideDynamicMode__OFF, tt__WideDynamicMode__ON };
enum tt__WhiteBalanceMode { tt__WhiteBalanceMode__AUTO, tt__WhiteBalanceMode__MANUAL };
enum tt__ImageStabilizationMode {
  tt__ImageStabilizationMode__OFF,
  tt__ImageStabilizationMode__ON,
  tt__ImageStabilizationMode__AUTO,
  tt__ImageStabilizationMode__Extended
};

struct tt__FloatRange {
  float Min;
  float Max;
  char *__anyAttribute; /* not in the schema: see above */
};

struct tt__Rectangle {
  float bottom;
  float top;
  float right;
  float left;
};

struct tt__BacklightCompensation20 {
  enum tt__BacklightCompensationMode Mode;
  float *Level;
  char *__anyAttribute; /* not in the schema: see above */
};

struct tt__Exposure20 {
  enum tt__ExposureMode Mode;
  enum tt__ExposurePriority *Priority;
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
  enum tt__AutoFocusMode AutoFocusMode;
  float *DefaultSpeed;
  float *NearLimit;
  float *FarLimit;
  struct tt__FocusConfiguration20Extension *Extension;
  char *AFMode;
  char *__anyAttribute;
};

struct tt__WideDynamicRange20 {
  enum tt__WideDynamicMode Mode;
  float *Level;
};

struct tt__WhiteBalance20Extension;

struct tt__WhiteBalance20 {
  enum tt__WhiteBalanceMode Mode;
  float *CrGain;
  float *CbGain;
  struct tt__WhiteBalance20Extension *Extension;
  char *__anyAttribute;
};

struct tt__ImageStabilizationExtension;

struct tt__ImageStabilization {
  enum tt__ImageStabilizationMode Mode;
  float *Level;
  struct tt__ImageStabilizationExtension *Extension;
  char *__anyAttribute;
};

struct tt__IrCutFilterAutoAdjustment;

struct tt__ToneCompensationExtension;

struct tt__ToneCompensation {
  char *Mode;
  float *Level;
  struct tt__ToneCompensationExtension *Extension;
  char *__anyAttribute;
};

struct tt__DefoggingExtension;

struct tt__Defogging {
  char *Mode;
  float *Level;
  struct tt__DefoggingExtension *Extension;
  char *__anyAttribute;
};

struct tt__NoiseReduction {
  float Level;
  int __size;
  char **__any;
  char *__anyAttribute;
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
  int __size;
  char **__any;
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
  enum tt__IrCutFilterMode *IrCutFilter;
  float *Sharpness;
  struct tt__WideDynamicRange20 *WideDynamicRange;
  struct tt__WhiteBalance20 *WhiteBalance;
  struct tt__ImagingSettingsExtension20 *Extension;
  char *__anyAttribute;
};

#ifdef __cplusplus
}
#endif

#endif /* LUMO_TEST_OPEN_RECORDS_H */
