// SPDX-License-Identifier: MIT
// Imaging presets from the daemon's scene profile (presets.h).
#include "presets.h"

#include <string.h>

#include <string>

#include "internal.h"

using namespace isvc;

namespace {

// ImagingPresetType, in the schema's order.
constexpr const char *kPresetTypes[] = {
    "Custom",       "ClearWeather",    "Cloudy",           "Fog",           "Rain",       "Snowing",
    "Snow",         "WDR",             "Shade",            "Night",         "Indoor",     "Fluorescent",
    "Incandescent", "Sodium(Natrium)", "Sunrise(Horizon)", "Sunset(Rear)",  "ExtremeHot", "ExtremeCold",
    "Underwater",   "CloseUp",         "Motion",           "FlickerFree50", "FlickerFree60",
};

// A word folded for comparison: ASCII letters in lower case and digits,
// everything else left out ("Clear-Weather" and "clear_weather" fold alike).
std::string folded(const char *text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && text[i] != '\0'; i++)
    if (g_ascii_isalnum(text[i])) out += g_ascii_tolower(text[i]);
  return out;
}

bool usable_word(const char *word) {
  size_t n = strlen(word);
  return n > 0 && n <= ISVC_MAX_PRESET_WORD && g_utf8_validate(word, -1, nullptr);
}

}  // namespace

extern "C" {

const char *isvc_preset_type(const char *word) {
  if (word == nullptr) return kPresetTypes[0];
  const std::string w = folded(word, strlen(word));
  if (w.empty()) return kPresetTypes[0];
  for (const char *type : kPresetTypes) {
    // The whole type, or its name before the parenthesis ("Sodium").
    if (w == folded(type, strlen(type)) || w == folded(type, strcspn(type, "("))) return type;
  }
  return kPresetTypes[0];
}

void isvc_camera_presets(IsvcCamera *cam, IsvcPresets *out) {
  *out = IsvcPresets{};
  out->current = -1;
  out->verdict = ISVC_PRESETS_NO_ANSWER;
  if (cam == nullptr) return;
  LumoProperties *p = &cam->props;
  if (p->legacy_ranges == nullptr) {
    cam->filled = true;
    if (!lumo_get_ranges(p)) return;
  }
  out->verdict = ISVC_PRESETS_NONE;
  g_autoptr(GVariant) range = nullptr;
  if (!lumo_get_range(p, LUMO_KEY_SCENE_PROFILE, &range) || range == nullptr ||
      !g_variant_is_of_type(range, G_VARIANT_TYPE_STRING_ARRAY))
    return;
  gsize n = 0;
  g_autofree const char **words = g_variant_get_strv(range, &n);
  for (gsize i = 0; i < n && out->n < ISVC_MAX_PRESETS; i++) {
    if (!usable_word(words[i])) continue;
    bool repeat = false;  // a word the range lists twice
    for (guint k = 0; k < out->n && !repeat; k++) repeat = g_ascii_strcasecmp(out->presets[k].token, words[i]) == 0;
    if (repeat) continue;
    out->presets[out->n++] = IsvcPreset{tresk_strdup(p->s, words[i]), isvc_preset_type(words[i])};
  }
  if (out->n == 0) return;
  out->verdict = ISVC_PRESETS_OK;
  g_autoptr(GVariant) now = nullptr;
  if (lumo_lookup_value(p, LUMO_KEY_SCENE_PROFILE, &now) && now != nullptr &&
      g_variant_is_of_type(now, G_VARIANT_TYPE_STRING)) {
    const char *word = g_variant_get_string(now, nullptr);
    for (guint k = 0; k < out->n && out->current < 0; k++)
      if (g_ascii_strcasecmp(out->presets[k].token, word) == 0) out->current = static_cast<int>(k);
  }
}

void isvc_camera_set_preset(IsvcCamera *cam, const IsvcPresets *presets, const char *token, IsvcSetResult *out) {
  *out = IsvcSetResult{};
  const IsvcPreset *chosen = nullptr;
  for (guint k = 0; presets != nullptr && token != nullptr && k < presets->n && chosen == nullptr; k++)
    if (g_ascii_strcasecmp(presets->presets[k].token, token) == 0) chosen = &presets->presets[k];
  if (cam == nullptr || chosen == nullptr) {
    std::string reason = "no imaging preset '" + std::string(token ? token : "").substr(0, ISVC_MAX_PRESET_WORD) +
                         "'; presets:";
    for (guint k = 0; presets != nullptr && k < presets->n; k++)
      reason += std::string(k ? ", " : " ") + presets->presets[k].token;
    out->verdict = ISVC_SET_INVALID;
    out->reason = g_strdup(reason.c_str());
    out->refusals = g_new0(char *, 2);
    out->refusals[0] = g_strdup(reason.c_str());
    return;
  }
  const gint32 key = LUMO_KEY_SCENE_PROFILE;
  GVariant *value = g_variant_new_string(chosen->token);
  isvc_save(cam->props.source, &key, &value, 1, out);
}

}  // extern "C"
