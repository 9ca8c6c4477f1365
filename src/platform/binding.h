// The ONVIF records as the SOAP server's data binding declares them.
//
// The library fills records that the server reads, so it must be compiled
// against the server's own binding: a .so is tied to the record layout it was
// built with.  By default that is our binding (onvif-records.h); a build for
// another server passes the server's header in with LUMO_ONVIF_BINDING_HEADER
// (CMake option of the same name, or lumo_add_binding_library).  Bindings
// differ in form: an enumeration is an enum type or a 32-bit integer,
// Rectangle's edges are float cells or plain floats (the schema made them
// required), and records may carry members of their own (open content) that
// the library never writes.
//
// Everything of the library that touches a record includes this header and no
// other binding.  It checks at compile time that the binding declares every
// record and member the library uses, in a form the library can store, and
// names the member when it does not; the helpers below store each value
// through the member's own type.  The library uses no enumerator names: ONVIF
// enumeration values are numbered in the schema's order in every binding.
#ifndef LUMO_PLATFORM_BINDING_H
#define LUMO_PLATFORM_BINDING_H

#ifdef LUMO_ONVIF_BINDING_HEADER
#include LUMO_ONVIF_BINDING_HEADER
#else
#include "platform/onvif-records.h"
#endif

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include <glib.h>

#include "platform/platform.h"

namespace lumo::binding {

#ifdef LUMO_ONVIF_BINDING_HEADER
inline constexpr bool kOwnBinding = false;
#else
inline constexpr bool kOwnBinding = true;
#endif

// ---------------------------------------------------------------- forms

// An ONVIF enumeration held in the record: the binding's enum type or a
// 32-bit integer.
template <typename M>
inline constexpr bool kEnumValue = std::is_enum_v<M> || (std::is_integral_v<M> && sizeof(M) == sizeof(gint32));
// An optional enumeration: a pointer to a cell of that form.
template <typename M>
inline constexpr bool kEnumCell = std::is_pointer_v<M> && kEnumValue<std::remove_pointer_t<M>>;
// An optional number: a pointer to a float cell.
template <typename M>
inline constexpr bool kFloatCell = std::is_same_v<M, float *>;
// A number that is a plain float in some bindings and a float cell in others.
template <typename M>
inline constexpr bool kFloatOrCell = std::is_same_v<M, float> || std::is_same_v<M, float *>;
template <typename M>
inline constexpr bool kString = std::is_same_v<M, char *>;

template <typename T, typename = void>
struct IsComplete : std::false_type {};
template <typename T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// ---------------------------------------------------------------- storing

// Stores an ONVIF enumeration value in a member held in the record.
template <typename M>
void set_enum(M &member, gint32 value) {
  member = static_cast<M>(value);
}

// Stores an ONVIF enumeration value in a new cell (cleared first, like every
// cell and record of the settings tree) and hangs it on the member.
template <typename E>
void set_enum_cell(E *&member, struct soap *s, gint32 value) {
  E *cell = static_cast<E *>(tresk_malloc0(s, sizeof(E)));
  *cell = static_cast<E>(value);
  member = cell;
}

// Stores a number in a member that is either a plain float or a float cell
// (a new cell in the arena).
inline void set_float(float &member, struct soap *, float value) {
  member = value;
}
inline void set_float(float *&member, struct soap *s, float value) {
  float *cell = static_cast<float *>(tresk_malloc(s, sizeof(float)));
  *cell = value;
  member = cell;
}

// A record from tresk_malloc whose caller writes members worth `kWritten`
// bytes.  Our binding has no other members in such records.  Another
// binding's record may be larger (members of its own, open content); it is
// then cleared whole, so that what the library does not write reads as
// NULL or 0.
template <typename T, size_t kWritten>
T *filled_record(struct soap *s) {
  T *record = static_cast<T *>(tresk_malloc(s, sizeof(T)));
  if constexpr (!kOwnBinding && sizeof(T) > kWritten)
    memset(record, 0, sizeof(T));
  return record;
}

}  // namespace lumo::binding

// ---------------------------------------------------------------- checks
//
// One check per record and per member that the library uses.  A member that
// is missing, or of a form the library cannot store, fails the build with a
// message naming it; the member's form is checked only when it exists, so
// that each fault gives one message.

#define LUMO_BINDING_RECORD(record)                                              \
  static_assert(lumo::binding::IsComplete<struct tt__##record>::value,          \
                "ONVIF binding: struct tt__" #record " is not defined")

// The form is an expression over M, the member's declared type.
#define LUMO_BINDING_MEMBER(record, member, what, ...)                           \
  namespace lumo::binding {                                                      \
  template <typename T, typename = void>                                         \
  struct Has_##record##_##member : std::false_type {};                           \
  template <typename T>                                                          \
  struct Has_##record##_##member<T, std::void_t<decltype(T::member)>> : std::true_type {}; \
  template <typename T, typename = void>                                         \
  struct Form_##record##_##member : std::true_type {};                           \
  template <typename T>                                                          \
  struct Form_##record##_##member<T, std::void_t<decltype(T::member)>> {         \
    using M = decltype(T::member);                                               \
    static constexpr bool value = (__VA_ARGS__);                                 \
  };                                                                             \
  }                                                                              \
  static_assert(lumo::binding::Has_##record##_##member<struct tt__##record>::value, \
                "ONVIF binding: struct tt__" #record " has no member " #member); \
  static_assert(lumo::binding::Form_##record##_##member<struct tt__##record>::value, \
                "ONVIF binding: tt__" #record "::" #member " must be " what)

#define LUMO_BINDING_ENUM(record, member) \
  LUMO_BINDING_MEMBER(record, member, "an enum or a 32-bit integer", kEnumValue<M>)
#define LUMO_BINDING_ENUM_CELL(record, member) \
  LUMO_BINDING_MEMBER(record, member, "a pointer to an enum or to a 32-bit integer", kEnumCell<M>)
#define LUMO_BINDING_FLOAT_CELL(record, member) \
  LUMO_BINDING_MEMBER(record, member, "float *", kFloatCell<M>)
#define LUMO_BINDING_FLOAT(record, member) \
  LUMO_BINDING_MEMBER(record, member, "float or float *", kFloatOrCell<M>)
#define LUMO_BINDING_STRING(record, member) \
  LUMO_BINDING_MEMBER(record, member, "char *", kString<M>)
#define LUMO_BINDING_LINK(record, member, target) \
  LUMO_BINDING_MEMBER(record, member, "struct tt__" #target " *", std::is_same_v<M, struct tt__##target *>)

LUMO_BINDING_RECORD(ImagingSettings20);
LUMO_BINDING_RECORD(BacklightCompensation20);
LUMO_BINDING_RECORD(Exposure20);
LUMO_BINDING_RECORD(Rectangle);
LUMO_BINDING_RECORD(FocusConfiguration20);
LUMO_BINDING_RECORD(WideDynamicRange20);
LUMO_BINDING_RECORD(WhiteBalance20);
LUMO_BINDING_RECORD(ImagingSettingsExtension20);
LUMO_BINDING_RECORD(ImageStabilization);
LUMO_BINDING_RECORD(ImagingSettingsExtension202);
LUMO_BINDING_RECORD(ImagingSettingsExtension203);
LUMO_BINDING_RECORD(ToneCompensation);
LUMO_BINDING_RECORD(Defogging);
LUMO_BINDING_RECORD(NoiseReduction);
LUMO_BINDING_RECORD(FloatRange);

LUMO_BINDING_LINK(ImagingSettings20, BacklightCompensation, BacklightCompensation20);
LUMO_BINDING_FLOAT_CELL(ImagingSettings20, Brightness);
LUMO_BINDING_FLOAT_CELL(ImagingSettings20, ColorSaturation);
LUMO_BINDING_FLOAT_CELL(ImagingSettings20, Contrast);
LUMO_BINDING_LINK(ImagingSettings20, Exposure, Exposure20);
LUMO_BINDING_LINK(ImagingSettings20, Focus, FocusConfiguration20);
LUMO_BINDING_ENUM_CELL(ImagingSettings20, IrCutFilter);
LUMO_BINDING_FLOAT_CELL(ImagingSettings20, Sharpness);
LUMO_BINDING_LINK(ImagingSettings20, WideDynamicRange, WideDynamicRange20);
LUMO_BINDING_LINK(ImagingSettings20, WhiteBalance, WhiteBalance20);
LUMO_BINDING_LINK(ImagingSettings20, Extension, ImagingSettingsExtension20);

LUMO_BINDING_ENUM(BacklightCompensation20, Mode);
LUMO_BINDING_FLOAT_CELL(BacklightCompensation20, Level);

LUMO_BINDING_ENUM(Exposure20, Mode);
LUMO_BINDING_ENUM_CELL(Exposure20, Priority);
LUMO_BINDING_LINK(Exposure20, Window, Rectangle);
LUMO_BINDING_FLOAT_CELL(Exposure20, MinExposureTime);
LUMO_BINDING_FLOAT_CELL(Exposure20, MaxExposureTime);
LUMO_BINDING_FLOAT_CELL(Exposure20, MinGain);
LUMO_BINDING_FLOAT_CELL(Exposure20, MaxGain);
LUMO_BINDING_FLOAT_CELL(Exposure20, MinIris);
LUMO_BINDING_FLOAT_CELL(Exposure20, MaxIris);
LUMO_BINDING_FLOAT_CELL(Exposure20, ExposureTime);
LUMO_BINDING_FLOAT_CELL(Exposure20, Gain);
LUMO_BINDING_FLOAT_CELL(Exposure20, Iris);

// The reader makes a Window either from float cells (each edge optional) or
// from plain floats (all four or none), so the four must share one form.
LUMO_BINDING_FLOAT(Rectangle, bottom);
LUMO_BINDING_FLOAT(Rectangle, top);
LUMO_BINDING_FLOAT(Rectangle, right);
LUMO_BINDING_FLOAT(Rectangle, left);
namespace lumo::binding {
template <typename T, typename = void>
struct EdgesAgree : std::true_type {};
template <typename T>
struct EdgesAgree<T, std::void_t<decltype(T::bottom), decltype(T::top), decltype(T::right), decltype(T::left)>>
    : std::bool_constant<std::is_same_v<decltype(T::bottom), decltype(T::left)> &&
                         std::is_same_v<decltype(T::top), decltype(T::left)> &&
                         std::is_same_v<decltype(T::right), decltype(T::left)>> {};
}  // namespace lumo::binding
static_assert(lumo::binding::EdgesAgree<struct tt__Rectangle>::value,
              "ONVIF binding: the four edges of tt__Rectangle must have one type");

LUMO_BINDING_ENUM(FocusConfiguration20, AutoFocusMode);
LUMO_BINDING_FLOAT_CELL(FocusConfiguration20, DefaultSpeed);
LUMO_BINDING_FLOAT_CELL(FocusConfiguration20, NearLimit);
LUMO_BINDING_FLOAT_CELL(FocusConfiguration20, FarLimit);

LUMO_BINDING_ENUM(WideDynamicRange20, Mode);
LUMO_BINDING_ENUM(WhiteBalance20, Mode);

LUMO_BINDING_LINK(ImagingSettingsExtension20, ImageStabilization, ImageStabilization);
LUMO_BINDING_LINK(ImagingSettingsExtension20, Extension, ImagingSettingsExtension202);
LUMO_BINDING_ENUM(ImageStabilization, Mode);
LUMO_BINDING_FLOAT_CELL(ImageStabilization, Level);
LUMO_BINDING_LINK(ImagingSettingsExtension202, Extension, ImagingSettingsExtension203);
LUMO_BINDING_LINK(ImagingSettingsExtension203, ToneCompensation, ToneCompensation);
LUMO_BINDING_LINK(ImagingSettingsExtension203, Defogging, Defogging);
LUMO_BINDING_LINK(ImagingSettingsExtension203, NoiseReduction, NoiseReduction);

LUMO_BINDING_STRING(ToneCompensation, Mode);
LUMO_BINDING_FLOAT_CELL(ToneCompensation, Level);
LUMO_BINDING_STRING(Defogging, Mode);
LUMO_BINDING_FLOAT_CELL(Defogging, Level);
LUMO_BINDING_FLOAT(NoiseReduction, Level);

LUMO_BINDING_MEMBER(FloatRange, Min, "float", std::is_same_v<M, float>);
LUMO_BINDING_MEMBER(FloatRange, Max, "float", std::is_same_v<M, float>);

#undef LUMO_BINDING_LINK
#undef LUMO_BINDING_STRING
#undef LUMO_BINDING_FLOAT
#undef LUMO_BINDING_FLOAT_CELL
#undef LUMO_BINDING_ENUM_CELL
#undef LUMO_BINDING_ENUM
#undef LUMO_BINDING_MEMBER
#undef LUMO_BINDING_RECORD

#endif  // LUMO_PLATFORM_BINDING_H
