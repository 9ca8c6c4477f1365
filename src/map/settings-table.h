// The table of settings (settings.def) as constant C++ rows, for the
// library's map and for the programs around the library.  The columns are
// described in settings.def.
#ifndef LUMO_SETTINGS_TABLE_H
#define LUMO_SETTINGS_TABLE_H

#include <glib.h>
#include <stddef.h>

#include "lumo-imaging.h"
#include "settings-members.h"

namespace lumo::settings {

enum class Kind { Number, Level, Mode, StringMode, Word };
// How the settings reader fills the member; how GetOptions offers it; what
// make_valid checks (the columns fill, option and valid of settings.def).
enum class Fill { None, Plain, ByHand };
enum class Option { None, Range, Modes, RequiredModes, Flag };
enum class Valid { None, RecordMode, CellMode, ByHand };

// An ONVIF enumeration: its type name and its words in schema order (a
// word's index is its value).
struct Enumeration {
  const char *type;
  const char *const *words;
  size_t count;
};

namespace detail {
#define LUMO_ENUMERATION(name, ...) inline constexpr const char *k##name##Words[] = {__VA_ARGS__};
#include "settings.def"
}  // namespace detail

#define LUMO_ENUMERATION(name, ...) \
  inline constexpr Enumeration k##name = {#name, detail::k##name##Words, G_N_ELEMENTS(detail::k##name##Words)};
#include "settings.def"

// A daemon's property for a key; name NULL where the daemon has none.
struct Property {
  const char *name;
  gint32 category;
};

struct Setting {
  gint32 key;  // a LumoKey, or -1
  Property image_control;
  Property video_control;
  const char *path;  // the ONVIF member, e.g. "Exposure.Mode"; NULL for none
  Kind kind;
  Enumeration enumeration;  // Kind::Mode only; else no words (count 0)
  bool writable;
  // The member in the binding's ImagingSettings20, dotted
  // ("Extension.Extension.Extension.Defogging.Level"); NULL for a word.
  const char *member;
  Fill fill;
  Option option;
  // The member in ImagingOptions20, dotted; NULL without an option.
  const char *option_member;
  Valid valid;
  const char *description;
};

namespace detail {
inline constexpr Enumeration kEnumerationNONE = {NULL, NULL, 0};
#define LUMO_ENUMERATION(name, ...) inline constexpr Enumeration kEnumeration##name = k##name;
#include "settings.def"
}  // namespace detail

#define LUMO_SETTINGS_KIND_NUMBER Kind::Number
#define LUMO_SETTINGS_KIND_LEVEL Kind::Level
#define LUMO_SETTINGS_KIND_MODE Kind::Mode
#define LUMO_SETTINGS_KIND_STRING_MODE Kind::StringMode
#define LUMO_SETTINGS_KIND_WORD Kind::Word
#define LUMO_SETTINGS_WRITABLE_WRITABLE true
#define LUMO_SETTINGS_WRITABLE_READ_ONLY false
#define LUMO_SETTINGS_FILL_NONE Fill::None
#define LUMO_SETTINGS_FILL_PLAIN Fill::Plain
#define LUMO_SETTINGS_FILL_BY_HAND Fill::ByHand
#define LUMO_SETTINGS_OPTION_RANGE Option::Range
#define LUMO_SETTINGS_OPTION_MODES Option::Modes
#define LUMO_SETTINGS_OPTION_REQUIRED_MODES Option::RequiredModes
#define LUMO_SETTINGS_OPTION_FLAG Option::Flag
#define LUMO_SETTINGS_VALID_NONE Valid::None
#define LUMO_SETTINGS_VALID_RECORD_MODE Valid::RecordMode
#define LUMO_SETTINGS_VALID_CELL_MODE Valid::CellMode
#define LUMO_SETTINGS_VALID_BY_HAND Valid::ByHand

// Every row, in the order of settings.def.
inline constexpr Setting kSettings[] = {
#define LUMO_PROPERTY(name, category) Property{name, LUMO_CATEGORY_##category}
#define LUMO_NO_PROPERTY Property{NULL, LUMO_CATEGORY_LEGACY}
#define LUMO_AT(...) LUMO_PP_DOTTED(__VA_ARGS__)
#define LUMO_NOWHERE NULL
#define LUMO_OPTION(kind, ...) LUMO_SETTINGS_OPTION_##kind, LUMO_PP_DOTTED(__VA_ARGS__)
#define LUMO_NO_OPTION Option::None, NULL
#define LUMO_SETTING(key, image_control, video_control, path, kind, enumeration, writable, member, fill, option,  \
                     valid, description)                                                                          \
  Setting{key,                                                                                                    \
          image_control,                                                                                          \
          video_control,                                                                                          \
          path,                                                                                                   \
          LUMO_SETTINGS_KIND_##kind,                                                                              \
          detail::kEnumeration##enumeration,                                                                      \
          LUMO_SETTINGS_WRITABLE_##writable,                                                                      \
          member,                                                                                                 \
          LUMO_SETTINGS_FILL_##fill,                                                                              \
          option,                                                                                                 \
          LUMO_SETTINGS_VALID_##valid,                                                                            \
          description},
#include "settings.def"
};
inline constexpr size_t kSettingCount = G_N_ELEMENTS(kSettings);

#undef LUMO_SETTINGS_KIND_NUMBER
#undef LUMO_SETTINGS_KIND_LEVEL
#undef LUMO_SETTINGS_KIND_MODE
#undef LUMO_SETTINGS_KIND_STRING_MODE
#undef LUMO_SETTINGS_KIND_WORD
#undef LUMO_SETTINGS_WRITABLE_WRITABLE
#undef LUMO_SETTINGS_WRITABLE_READ_ONLY
#undef LUMO_SETTINGS_FILL_NONE
#undef LUMO_SETTINGS_FILL_PLAIN
#undef LUMO_SETTINGS_FILL_BY_HAND
#undef LUMO_SETTINGS_OPTION_RANGE
#undef LUMO_SETTINGS_OPTION_MODES
#undef LUMO_SETTINGS_OPTION_REQUIRED_MODES
#undef LUMO_SETTINGS_OPTION_FLAG
#undef LUMO_SETTINGS_VALID_NONE
#undef LUMO_SETTINGS_VALID_RECORD_MODE
#undef LUMO_SETTINGS_VALID_CELL_MODE
#undef LUMO_SETTINGS_VALID_BY_HAND

namespace detail {

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// Every key is one of 0..LUMO_KEY_LAST and occurs once, or is -1 (an ONVIF
// member without a key), which no daemon property can have.
constexpr bool keys_valid() {
  for (size_t i = 0; i < kSettingCount; i++) {
    const Setting &s = kSettings[i];
    if (s.key == -1) {
      if (s.image_control.name != NULL || s.video_control.name != NULL) return false;
      continue;
    }
    if (s.key < 0 || s.key > LUMO_KEY_LAST) return false;
    for (size_t j = i + 1; j < kSettingCount; j++)
      if (kSettings[j].key == s.key) return false;
  }
  return true;
}

// A mode has an enumeration and nothing else has; a row without an ONVIF
// member is a read-only word; no two rows name the same member.
constexpr bool columns_valid() {
  for (size_t i = 0; i < kSettingCount; i++) {
    const Setting &s = kSettings[i];
    if ((s.kind == Kind::Mode) != (s.enumeration.count != 0)) return false;
    if ((s.path == NULL) != (s.kind == Kind::Word)) return false;
    if (s.path == NULL && s.writable) return false;
    for (size_t j = i + 1; j < kSettingCount && s.path != NULL; j++)
      if (kSettings[j].path != NULL && same_text(kSettings[j].path, s.path)) return false;
  }
  return true;
}

// Whether GetOptions asks the library for the setting's allowed values:
// every writable member with a key, and the modes (the focus mode is read
// only, its modes come from the focus functions).
constexpr bool asked(const Setting &s) {
  return s.key >= 0 && s.path != NULL && (s.writable || s.kind == Kind::Mode);
}

// The option's kind suits the setting's: a range for a number, a boolean
// for a level, modes for a mode.
constexpr bool option_fits(const Setting &s) {
  switch (s.option) {
    case Option::None:
      return true;
    case Option::Range:
      return s.kind == Kind::Number;
    case Option::Flag:
      return s.kind == Kind::Level;
    case Option::Modes:
    case Option::RequiredModes:
      return s.kind == Kind::Mode || s.kind == Kind::StringMode;
  }
  return false;
}

// A member of the records for every path and none for a word; a key's
// member is filled (plainly or by hand), a member without key is not; a mode
// check only on a mode (an enumeration cell only of an enumeration).
constexpr bool members_valid() {
  for (size_t i = 0; i < kSettingCount; i++) {
    const Setting &s = kSettings[i];
    if ((s.member == NULL) != (s.path == NULL)) return false;
    if (s.path != NULL && (s.fill == Fill::None) != (s.key < 0)) return false;
    if (s.path == NULL && s.fill != Fill::None) return false;
    if (s.valid == Valid::RecordMode && s.kind != Kind::Mode && s.kind != Kind::StringMode) return false;
    if (s.valid == Valid::CellMode && s.kind != Kind::Mode) return false;
  }
  return true;
}

// Every setting that GetOptions asks about has an option of a fitting kind,
// and no other has one.
constexpr bool options_valid() {
  for (size_t i = 0; i < kSettingCount; i++) {
    const Setting &s = kSettings[i];
    if (asked(s) != (s.option != Option::None) || !option_fits(s)) return false;
    if ((s.option == Option::None) != (s.option_member == NULL)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::members_valid(),
              "settings.def: a row's member is LUMO_NOWHERE against its path (or the reverse), a key without a "
              "fill (or a fill without a key), or a mode check on a row that is no mode");
static_assert(detail::options_valid(),
              "settings.def: a setting that GetOptions offers (writable with a key, or a mode) lacks its "
              "LUMO_OPTION, another has one, or its option kind does not fit (RANGE: NUMBER, FLAG: LEVEL, "
              "MODES and REQUIRED_MODES: a mode)");
static_assert(detail::keys_valid(), "settings.def: a key out of range, twice, or -1 with a daemon property");
static_assert(detail::columns_valid(),
              "settings.def: a MODE without enumeration (or another kind with one), a path missing or given "
              "against the kind WORD, a writable WORD, or a path twice");

// Whether GetOptions asks the library for the setting's allowed values.
constexpr bool offered(const Setting &s) { return s.option != Option::None; }

// The number of rows with a property of the image-control daemon (or of the
// video-control daemon): the size of that daemon's map table.
constexpr size_t property_count(bool image_control) {
  size_t n = 0;
  for (const Setting &s : kSettings) n += (image_control ? s.image_control.name : s.video_control.name) != NULL;
  return n;
}

// A key that no row has: the first after LUMO_KEY_LAST.
inline constexpr gint32 kNoKey = LUMO_KEY_LAST + 1;

// Whether a daemon's property holds an int32 (else a string).
constexpr bool holds_int32(Kind kind) { return kind == Kind::Number || kind == Kind::Level; }

}  // namespace lumo::settings

#endif  // LUMO_SETTINGS_TABLE_H
