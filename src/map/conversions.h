// Conversion rules between daemon words and ONVIF values, as data.
//
// The conversions (conversions.cpp) walk the rule tables when a current
// setting is read; the option builders (api/lumo-options.cpp) walk the
// candidate lists when the allowed modes of a setting are listed.  The two
// run in opposite directions and must agree: every candidate word converts
// to the value of its candidate pair.  Tests include this header to check
// exactly that.
#ifndef LUMO_MAP_CONVERSIONS_H
#define LUMO_MAP_CONVERSIONS_H

#include <stddef.h>

#include <glib.h>

#include "lumo-imaging.h"

namespace lumo {

// ---------------------------------------------------------------- word rules

// One step of a word rule: a word compared ignoring ASCII case, or any truth
// word ("yes", "true", "on") when `word` is NULL, and the ONVIF value that a
// match gives.
struct WordStep {
  const char *word;
  gint32 value;
};

inline constexpr const char *kTruthWords[] = {"yes", "true", "on"};

// The rule of one setting key: its steps tried in order, then `fallback`
// for any other word.
struct EnumRule {
  gint32 key;
  const WordStep *steps;
  size_t n_steps;
  gint32 fallback;
};

inline constexpr WordStep kTruthIsOn[] = {{NULL, 1}};                        // OFF 0, ON 1
inline constexpr WordStep kAutoIsZero[] = {{"auto", 0}};                     // AUTO 0, MANUAL 1
inline constexpr WordStep kPriorityLowNoise[] = {{"50", 0}, {"0", 0}};       // LowNoise 0, FrameRate 1
inline constexpr WordStep kIrCut[] = {{"auto", 2}, {NULL, 0}};               // ON 0, OFF 1, AUTO 2

inline constexpr EnumRule kEnumRules[] = {
    {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, kTruthIsOn, G_N_ELEMENTS(kTruthIsOn), 0},
    {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, kTruthIsOn, G_N_ELEMENTS(kTruthIsOn), 0},
    {LUMO_KEY_IMAGE_STABILIZATION_MODE, kTruthIsOn, G_N_ELEMENTS(kTruthIsOn), 0},
    {LUMO_KEY_EXPOSURE_MODE, kAutoIsZero, G_N_ELEMENTS(kAutoIsZero), 1},
    {LUMO_KEY_WHITE_BALANCE_MODE, kAutoIsZero, G_N_ELEMENTS(kAutoIsZero), 1},
    {LUMO_KEY_EXPOSURE_PRIORITY, kPriorityLowNoise, G_N_ELEMENTS(kPriorityLowNoise), 1},
    {LUMO_KEY_IR_CUT_FILTER, kIrCut, G_N_ELEMENTS(kIrCut), 1},
};

// AutoFocusMode is read as an int32: 1 (autofocus on) gives AUTO 0, any
// other number MANUAL 1.
inline constexpr gint32 kAutoFocusKey = LUMO_KEY_FOCUS_AUTO_FOCUS_MODE;
inline constexpr gint32 kAutoFocusOn = 1;

// Defogging words to the mode strings of the ONVIF Defogging record.
struct WordString {
  const char *word;
  const char *onvif;
};
inline constexpr gint32 kDefogKey = LUMO_KEY_DEFOGGING_MODE;
inline constexpr WordString kDefogModes[] = {{"on", "ON"}, {"off", "OFF"}, {"auto", "AUTO"}};

// ---------------------------------------------------------------- candidates

// Allowed modes: the candidate pairs of a key, in the order tried.  The
// number of pairs is the capacity of the arrays of an enum range.
struct EnumCandidate {
  const char *word;
  gint32 value;
};

struct EnumCandidates {
  gint32 key;
  const EnumCandidate *pairs;
  guint32 n_pairs;
};

inline constexpr EnumCandidate kOffOnCandidates[] = {{"off", 0}, {"on", 1}};
inline constexpr EnumCandidate kExposureCandidates[] = {{"auto", 0}, {"hold", 1}};
inline constexpr EnumCandidate kPriorityCandidates[] = {{"100", 1}, {"0", 0}};
inline constexpr EnumCandidate kIrCutCandidates[] = {{"yes", 0}, {"no", 1}, {"auto", 2}};
inline constexpr EnumCandidate kWhiteBalanceCandidates[] = {{"auto", 0}, {"manual", 1}};
// AutoFocusMode ranges are int32 lists: a candidate's word read as a decimal
// number is the integer it matches.
inline constexpr EnumCandidate kAutoFocusCandidates[] = {{"1", 0}, {"0", 1}};

inline constexpr EnumCandidates kEnumCandidates[] = {
    {LUMO_KEY_BACKLIGHT_COMPENSATION_MODE, kOffOnCandidates, G_N_ELEMENTS(kOffOnCandidates)},
    {LUMO_KEY_EXPOSURE_MODE, kExposureCandidates, G_N_ELEMENTS(kExposureCandidates)},
    {LUMO_KEY_EXPOSURE_PRIORITY, kPriorityCandidates, G_N_ELEMENTS(kPriorityCandidates)},
    {LUMO_KEY_IR_CUT_FILTER, kIrCutCandidates, G_N_ELEMENTS(kIrCutCandidates)},
    {LUMO_KEY_WHITE_BALANCE_MODE, kWhiteBalanceCandidates, G_N_ELEMENTS(kWhiteBalanceCandidates)},
    {LUMO_KEY_WIDE_DYNAMIC_RANGE_MODE, kOffOnCandidates, G_N_ELEMENTS(kOffOnCandidates)},
    {LUMO_KEY_IMAGE_STABILIZATION_MODE, kOffOnCandidates, G_N_ELEMENTS(kOffOnCandidates)},
    {kAutoFocusKey, kAutoFocusCandidates, G_N_ELEMENTS(kAutoFocusCandidates)},
};

// String candidates: defogging modes matched against their range, tone
// compensation modes a fixed list.
inline constexpr WordString kDefogCandidates[] = {{"off", "OFF"}, {"on", "ON"}, {"auto", "AUTO"}};
inline constexpr gint32 kToneCompensationModesKey = LUMO_KEY_TONE_COMPENSATION_MODES;
inline constexpr WordString kToneCompensationModes[] = {{"off", "OFF"}, {"on", "ON"}};

// ---------------------------------------------------------------- helpers

// 1 when `word` is a truth word, ignoring ASCII case; NULL is none.
gboolean is_truth_word(const char *word);

// The string held by `value`, or NULL when it holds anything but a string
// (type "s").  Daemon values are checked with this before they are compared:
// g_variant_get_string on another type logs a critical and yields NULL, which
// g_ascii_strcasecmp would then take as equal to anything.
const char *variant_string(GVariant *value);

// Stores the int32 held by `value` in *out and returns TRUE, or returns
// FALSE when `value` is NULL or of another type.
gboolean variant_int32(GVariant *value, gint32 *out);

}  // namespace lumo

#endif  // LUMO_MAP_CONVERSIONS_H
