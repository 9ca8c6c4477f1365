// SPDX-License-Identifier: MIT
// The table of ONVIF imaging fields and the readers of a settings tree.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "map/settings-members.h"
#include "map/settings-table.h"

namespace isvc {

namespace {

IsvcValue none() { return IsvcValue{FALSE, 0, 0, nullptr}; }

// A number held as a float cell, or as a plain float (present whenever its
// record is).
IsvcValue number(const float *p) { return p ? IsvcValue{TRUE, *p, 0, nullptr} : none(); }
IsvcValue number(const float &v) { return IsvcValue{TRUE, v, 0, nullptr}; }
IsvcValue number(float *const &p) { return number(static_cast<const float *>(p)); }

// An enumeration held in the record (an enum type or a 32-bit integer).
template <typename M>
IsvcValue mode(const M &m) {
  return IsvcValue{TRUE, 0, static_cast<gint32>(m), nullptr};
}
// An optional enumeration: a pointer to a cell.
template <typename M>
IsvcValue mode_cell(const M *p) {
  return p ? mode(*p) : none();
}

IsvcValue text(const char *p) { return p ? IsvcValue{TRUE, 0, 0, p} : none(); }

// The value of a member of a settings tree, at address p (nullptr where
// its record is absent), read as the binding holds it: a float cell or a
// plain float (present whenever its record is), a string, an enumeration or
// an enumeration cell.
template <typename P>
IsvcValue value_at(P p) {
  using M = lumo::settings::MemberType<P>;
  if (p == nullptr) return none();
  if constexpr (std::is_same_v<M, float *> || std::is_same_v<M, float>)
    return number(*p);
  else if constexpr (std::is_same_v<M, char *>)
    return text(*p);
  else if constexpr (std::is_pointer_v<M>)
    return mode_cell(*p);
  else
    return mode(*p);
}

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) a++, b++;
  return *a == *b;
}

constexpr bool window_edge(const char *path) {
  return same_text(path, "Exposure.Window.bottom") || same_text(path, "Exposure.Window.top") ||
         same_text(path, "Exposure.Window.right") || same_text(path, "Exposure.Window.left");
}

// The tone compensation mode is offered and written as
// LUMO_KEY_TONE_COMPENSATION_MODES but read from LUMO_KEY_TONE_COMPENSATION
// (ON when not 0).
constexpr gint32 read_key_of(gint32 key) {
  return key == LUMO_KEY_TONE_COMPENSATION_MODES ? static_cast<gint32>(LUMO_KEY_TONE_COMPENSATION) : key;
}

// ---------------------------------------------------------------- make_valid

// Whether a mode held in the record names a value of its enumeration (a
// mode string: whether there is one).
template <typename M>
bool names_mode(const M &m, int count) {
  if constexpr (std::is_same_v<M, char *>)
    return m != nullptr;
  else
    return static_cast<gint32>(m) >= 0 && static_cast<gint32>(m) < count;
}

// The check of settings.def's column valid for one member: link, record and
// leaf reach the link to the member's record, the record and the member.
template <lumo::settings::Valid V, typename Link, typename Record, typename Leaf>
bool drop_invalid(tt__ImagingSettings20 *s, int count, Link link, Record record, Leaf leaf) {
  using lumo::settings::Valid;
  if constexpr (V == Valid::RecordMode) {
    (void)record;
    auto *l = link(s);
    if (l == nullptr || *l == nullptr || names_mode(*leaf(*l), count)) return false;
    *l = nullptr;
    return true;
  } else if constexpr (V == Valid::CellMode) {
    (void)link;
    auto *r = record(s);
    if (r == nullptr) return false;
    auto &cell = *leaf(r);
    if (cell == nullptr || names_mode(*cell, count)) return false;
    cell = nullptr;
    return true;
  } else {
    (void)s, (void)count, (void)link, (void)record, (void)leaf;
    return false;
  }
}

// ---------------------------------------------------------------- options

// The record that the steps lead to from r, made (cleared, in the arena)
// wherever a link on the way is NULL.
template <typename R>
R *make_at(struct soap *, R *r) {
  return r;
}
template <typename R, typename Step, typename... Steps>
auto make_at(struct soap *s, R *r, Step step, Steps... steps) {
  auto &link = *step(r);
  using Record = std::remove_pointer_t<std::remove_reference_t<decltype(link)>>;
  if (link == nullptr) link = alloc<Record>(s);
  return make_at(s, link, steps...);
}

// The modes of an offer as an array of the binding's enumeration type, or
// of mode strings.
template <typename E>
void modes_of(struct soap *s, const IsvcOffer &o, E *&array, int &size) {
  size = static_cast<int>(o.n_choices);
  array = nullptr;
  if (o.n_choices == 0) return;
  array = alloc<E>(s, o.n_choices);
  for (guint i = 0; i < o.n_choices; i++) array[i] = static_cast<E>(o.choices[i].value);
}
void modes_of(struct soap *s, const IsvcOffer &o, char **&array, int &size) {
  size = static_cast<int>(o.n_choices);
  array = nullptr;
  if (o.n_choices == 0) return;
  array = alloc<char *>(s, o.n_choices);
  for (guint i = 0; i < o.n_choices; i++) array[i] = tresk_strdup(s, o.choices[i].text);
}

// A boolean of the binding: gSOAP's enum xsd__boolean or our gboolean.
template <typename B>
void set_boolean(B &member, bool v) {
  member = static_cast<B>(v ? 1 : 0);
}

// Puts one offer into ImagingOptions20: make, find, leaf and size reach the
// member's record (making it, or finding it), the member and its count.  A
// record whose schema requires a mode is made only by that mode's offer
// (may_make false for its other members).
template <lumo::settings::Option K, typename Make, typename Find, typename Leaf, typename Size>
void place_option(IsvcCamera *cam, const IsvcOffer &o, tt__ImagingOptions20 *root, bool may_make, Make make, Find find,
                  Leaf leaf, Size size) {
  using lumo::settings::Option;
  if (K == Option::Range ? !o.has_range : !o.present) return;
  struct soap *s = cam->props.s;
  auto *r = K == Option::RequiredModes || may_make ? make(s, root) : find(root);
  if (r == nullptr) return;
  if constexpr (K == Option::Range) {
    (void)size;
    // The daemon's range, as GetOptions states it (a level's 0..100 too).
    *leaf(r) = lumo_get_float_range_min_max(s, o.daemon_min, o.daemon_max);
  } else if constexpr (K == Option::Flag) {
    (void)size;
    set_boolean(*leaf(r), true);
  } else {
    modes_of(s, o, *leaf(r), *size(r));
  }
}

// Reads one field's entry back from ImagingOptions20.
template <lumo::settings::Option K, typename Find, typename Leaf, typename Size>
void read_option(const tt__ImagingOptions20 &root, IsvcOptionValue *out, Find find, Leaf leaf, Size size) {
  using lumo::settings::Option;
  *out = IsvcOptionValue{};
  auto *r = find(&root);
  if (r == nullptr) return;
  if constexpr (K == Option::Range) {
    (void)size;
    const tt__FloatRange *fr = *leaf(r);
    if (fr == nullptr) return;
    out->present = TRUE;
    out->min = fr->Min;
    out->max = fr->Max;
  } else if constexpr (K == Option::Flag) {
    (void)size;
    out->present = TRUE;
    out->flag = static_cast<int>(*leaf(r)) != 0 ? TRUE : FALSE;
  } else {
    auto *modes = *leaf(r);
    int n = *size(r);
    for (int i = 0; modes != nullptr && i < n && out->n_modes < ISVC_MAX_CHOICES; i++) {
      if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(modes)>>, char *>)
        out->texts[out->n_modes++] = modes[i];
      else
        out->modes[out->n_modes++] = static_cast<gint32>(modes[i]);
    }
    out->present = out->n_modes > 0;
  }
}

// Whether the record of the option at `member` ("Exposure.MinGain": the
// record "Exposure") may be made by it: not when the table gives that record
// a required mode.
constexpr bool same_record(const char *a, const char *b) {
  const char *la = nullptr, *lb = nullptr;
  for (const char *p = a; *p; p++)
    if (*p == '.') la = p;
  for (const char *p = b; *p; p++)
    if (*p == '.') lb = p;
  if (la == nullptr || lb == nullptr) return la == lb;
  if (la - a != lb - b) return false;
  for (; a != la; a++, b++)
    if (*a != *b) return false;
  return true;
}
constexpr bool may_make(const char *member) {
  for (const lumo::settings::Setting &s : lumo::settings::kSettings)
    if (s.option == lumo::settings::Option::RequiredModes && !same_text(s.option_member, member) &&
        same_record(s.option_member, member))
      return false;
  return true;
}

// The enumerations of the table, by name, in schema order.
struct Enumeration {
  const char *type;
  const char *const *names;
  int count;
};
#define LUMO_ENUMERATION(name, ...)                                   \
  constexpr const char *const kWords_##name[] = {__VA_ARGS__};        \
  constexpr Enumeration kEnumeration_##name = {#name, kWords_##name, \
                                               static_cast<int>(G_N_ELEMENTS(kWords_##name))};
#include "map/settings.def"
constexpr Enumeration kEnumeration_NONE = {nullptr, nullptr, 0};

constexpr IsvcKind kKind_NUMBER = ISVC_NUMBER;
constexpr IsvcKind kKind_LEVEL = ISVC_LEVEL;
constexpr IsvcKind kKind_MODE = ISVC_MODE;
constexpr IsvcKind kKind_STRING_MODE = ISVC_STRING_MODE;
constexpr bool kWritable_WRITABLE = true;
constexpr bool kWritable_READ_ONLY = false;
constexpr IsvcOptionKind kIsvcOption_NONE = ISVC_OPTION_NONE;
constexpr IsvcOptionKind kIsvcOption_RANGE = ISVC_OPTION_RANGE;
constexpr IsvcOptionKind kIsvcOption_MODES = ISVC_OPTION_MODES;
constexpr IsvcOptionKind kIsvcOption_REQUIRED_MODES = ISVC_OPTION_REQUIRED_MODES;
constexpr IsvcOptionKind kIsvcOption_FLAG = ISVC_OPTION_FLAG;
using lumo::settings::Option;
using lumo::settings::Valid;
constexpr Option kOption_RANGE = Option::Range;
constexpr Option kOption_MODES = Option::Modes;
constexpr Option kOption_REQUIRED_MODES = Option::RequiredModes;
constexpr Option kOption_FLAG = Option::Flag;
constexpr Valid kValid_NONE = Valid::None;
constexpr Valid kValid_RECORD_MODE = Valid::RecordMode;
constexpr Valid kValid_CELL_MODE = Valid::CellMode;
constexpr Valid kValid_BY_HAND = Valid::ByHand;

}  // namespace

#define LUMO_UNPACK(...) __VA_ARGS__
#define STEPS(...) LUMO_PP_EACH(LUMO_PP_STEP, __VA_ARGS__)
#define RECORD_STEPS(...) LUMO_PP_INIT(LUMO_PP_STEP, __VA_ARGS__)
#define LEAF(...) [](auto *r_) { return &r_->LUMO_PP_LAST(__VA_ARGS__); }

// The reader of the member at the names.
#define READER(...)                                                                 \
  [](const tt__ImagingSettings20 &s) { return value_at(lumo::settings::member_at(&s STEPS(__VA_ARGS__))); }

// make_valid's check of the member at the names.
#define DROP(valid, enumeration, ...)                                                               \
  [](tt__ImagingSettings20 *s) {                                                                    \
    return drop_invalid<kValid_##valid>(                                                            \
        s, kEnumeration_##enumeration.count,                                                        \
        [](auto *r_) { return lumo::settings::link_at(r_ RECORD_STEPS(__VA_ARGS__)); },             \
        [](auto *r_) { return lumo::settings::record_at(r_ RECORD_STEPS(__VA_ARGS__)); }, LEAF(__VA_ARGS__)); \
  }

// The option's kind and place in ImagingOptions20 (OPTION_FIELD), and its
// two functions (OPTION_FUNCTIONS): from (KIND, names...) or (NONE, NONE).
#define OPTION_FIELD(kind, ...) OPTION_FIELD_##kind(kind, __VA_ARGS__)
#define OPTION_FIELD_NONE(...) kIsvcOption_NONE, nullptr
#define OPTION_FIELD_SOME(kind, ...) kIsvcOption_##kind, LUMO_PP_DOTTED(__VA_ARGS__)
#define OPTION_FIELD_RANGE OPTION_FIELD_SOME
#define OPTION_FIELD_MODES OPTION_FIELD_SOME
#define OPTION_FIELD_REQUIRED_MODES OPTION_FIELD_SOME
#define OPTION_FIELD_FLAG OPTION_FIELD_SOME
#define SIZE(...) [](auto *r_) { return &r_->LUMO_PP_CAT(__size, LUMO_PP_LAST(__VA_ARGS__)); }
#define FIND(...) [](auto *r_) { return lumo::settings::record_at(r_ RECORD_STEPS(__VA_ARGS__)); }
#define OPTION_FUNCTIONS(kind, ...) OPTION_FUNCTIONS_##kind(kind, __VA_ARGS__)
#define OPTION_FUNCTIONS_NONE(...) nullptr, nullptr
#define OPTION_FUNCTIONS_SOME(kind, ...)                                                                         \
  [](IsvcCamera *cam, const IsvcOffer &o, tt__ImagingOptions20 *options) {                                      \
    place_option<kOption_##kind>(                                                                               \
        cam, o, options, may_make(LUMO_PP_DOTTED(__VA_ARGS__)),                                                 \
        [](struct soap *s_, auto *r_) { return make_at(s_, r_ RECORD_STEPS(__VA_ARGS__)); }, FIND(__VA_ARGS__), \
        LEAF(__VA_ARGS__), SIZE(__VA_ARGS__));                                                                  \
  },                                                                                                            \
      [](const tt__ImagingOptions20 &options, IsvcOptionValue *out) {                                           \
        read_option<kOption_##kind>(options, out, FIND(__VA_ARGS__), LEAF(__VA_ARGS__), SIZE(__VA_ARGS__));     \
      }
#define OPTION_FUNCTIONS_RANGE OPTION_FUNCTIONS_SOME
#define OPTION_FUNCTIONS_MODES OPTION_FUNCTIONS_SOME
#define OPTION_FUNCTIONS_REQUIRED_MODES OPTION_FUNCTIONS_SOME
#define OPTION_FUNCTIONS_FLAG OPTION_FUNCTIONS_SOME

// One row per setting of the table that has an ONVIF member (a daemon word
// without one, kind WORD, is no field), everything about it from the row's
// columns.  A member that cannot be written is an echo: a request may only
// repeat it.
#define FIELD_ROW(key, path, kind, enumeration, writable, member, option, valid, description)                     \
  {{path, kWritable_##writable ? kKind_##kind : ISVC_ECHO, key, read_key_of(key), kEnumeration_##enumeration.type,  \
    kEnumeration_##enumeration.names, kEnumeration_##enumeration.count, kWritable_##writable ? TRUE : FALSE,        \
    LUMO_PP_DOTTED member, OPTION_FIELD option, description},                                                      \
   READER member,                                                                                                  \
   window_edge(path),                                                                                              \
   DROP(valid, enumeration, LUMO_UNPACK member),                                                                   \
   kValid_##valid,                                                                                                 \
   OPTION_FUNCTIONS option},
#define ROW_NUMBER(...) FIELD_ROW(__VA_ARGS__)
#define ROW_LEVEL(...) FIELD_ROW(__VA_ARGS__)
#define ROW_MODE(...) FIELD_ROW(__VA_ARGS__)
#define ROW_STRING_MODE(...) FIELD_ROW(__VA_ARGS__)
#define ROW_WORD(...)
#define LUMO_AT(...) (__VA_ARGS__)
#define LUMO_NOWHERE ()
#define LUMO_OPTION(kind, ...) (kind, __VA_ARGS__)
#define LUMO_NO_OPTION (NONE, NONE)
#define LUMO_SETTING(key, image_control, video_control, path, kind, enumeration, writable, member, fill, option, \
                     valid, description)                                                                         \
  ROW_##kind(key, path, kind, enumeration, writable, member, option, valid, description)
constexpr FieldRow kRowTable[] = {
#include "map/settings.def"
};

const FieldRow *const kRows = kRowTable;
const guint kRowCount = G_N_ELEMENTS(kRowTable);

guint row(const char *name) {
  for (guint i = 0; i < kRowCount; i++)
    if (strcmp(kRows[i].field.name, name) == 0) return i;
  g_error("imaging layer: no field %s", name);
}

std::string format_float(float v) {
  if (isnan(v)) return "NaN";
  if (isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  int precision = 1;
  for (; precision <= 9; precision++) {
    char fmt[8];
    g_snprintf(fmt, sizeof fmt, "%%.%dg", precision);
    g_ascii_formatd(buf, sizeof buf, fmt, v);
    if (static_cast<float>(g_ascii_strtod(buf, nullptr)) == v) break;
  }
  if (strchr(buf, 'e') != nullptr) {
    // Fixed notation with as many decimals as the digits need.
    int exponent = static_cast<int>(floor(log10(fabs(static_cast<double>(v)))));
    int decimals = MAX(0, precision - 1 - exponent);
    char fmt[8];
    g_snprintf(fmt, sizeof fmt, "%%.%df", decimals);
    g_ascii_formatd(buf, sizeof buf, fmt, v);
  }
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace isvc

using isvc::kRowCount;
using isvc::kRows;

extern "C" {

guint isvc_field_count(void) { return kRowCount; }

const IsvcField *isvc_field(guint i) { return i < kRowCount ? &kRows[i].field : nullptr; }

int isvc_field_find(const char *name) {
  if (name == nullptr) return -1;
  for (guint i = 0; i < kRowCount; i++)
    if (g_ascii_strcasecmp(kRows[i].field.name, name) == 0) return static_cast<int>(i);
  return -1;
}

const char *isvc_enum_name(guint i, gint32 v) {
  if (i >= kRowCount) return nullptr;
  const IsvcField &f = kRows[i].field;
  return v >= 0 && v < f.enum_count ? f.enum_names[v] : nullptr;
}

IsvcOptionValue isvc_option_value(guint i, const struct tt__ImagingOptions20 *options) {
  IsvcOptionValue v{};
  if (i < kRowCount && options != nullptr && kRows[i].read_option != nullptr) kRows[i].read_option(*options, &v);
  return v;
}

IsvcValue isvc_field_value(guint i, const struct tt__ImagingSettings20 *s) {
  if (i >= kRowCount || s == nullptr) return IsvcValue{FALSE, 0, 0, nullptr};
  return kRows[i].read(*s);
}

gboolean isvc_parse_decimal(const char *text, double *out) {
  if (text == nullptr) return FALSE;
  const char *p = text;
  size_t digits = 0;
  if (*p == '+' || *p == '-') p++;
  for (; g_ascii_isdigit(*p); p++) digits++;
  if (*p == '.') {
    p++;
    for (; g_ascii_isdigit(*p); p++) digits++;
  }
  if (digits == 0) return FALSE;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    size_t exponent = 0;
    for (; g_ascii_isdigit(*p); p++) exponent++;
    if (exponent == 0) return FALSE;
  }
  if (*p != '\0') return FALSE;
  char *end = nullptr;
  double v = g_ascii_strtod(text, &end);  // resets errno first
  if (errno == ERANGE || end != p || !isfinite(v)) return FALSE;
  if (out != nullptr) *out = v;
  return TRUE;
}

}  // extern "C"
