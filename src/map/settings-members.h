// Reaching a member of the ONVIF records from the member column of the
// table of settings (settings.def): LUMO_AT(Exposure, Window, left) names the
// links from the root record and the member.  The preprocessor turns such a
// list into steps, one generic lambda per name ([](auto *p) { return
// &p->Window; }), and member_at follows them.  Nothing here names a record
// type, so the same code serves every binding.
#ifndef LUMO_SETTINGS_MEMBERS_H
#define LUMO_SETTINGS_MEMBERS_H

#include <type_traits>

// ---------------------------------------------------------------- lists of names
// Up to six names: the deepest member of ImagingSettings20 and
// ImagingOptions20 is five links down.

#define LUMO_PP_NTH(_1, _2, _3, _4, _5, _6, N, ...) N
#define LUMO_PP_CAT_(a, b) a##b
#define LUMO_PP_CAT(a, b) LUMO_PP_CAT_(a, b)

// f(name) for every name.
#define LUMO_PP_EACH(f, ...) \
  LUMO_PP_NTH(__VA_ARGS__, LUMO_PP_E6, LUMO_PP_E5, LUMO_PP_E4, LUMO_PP_E3, LUMO_PP_E2, LUMO_PP_E1)(f, __VA_ARGS__)
#define LUMO_PP_E1(f, a) f(a)
#define LUMO_PP_E2(f, a, ...) f(a) LUMO_PP_E1(f, __VA_ARGS__)
#define LUMO_PP_E3(f, a, ...) f(a) LUMO_PP_E2(f, __VA_ARGS__)
#define LUMO_PP_E4(f, a, ...) f(a) LUMO_PP_E3(f, __VA_ARGS__)
#define LUMO_PP_E5(f, a, ...) f(a) LUMO_PP_E4(f, __VA_ARGS__)
#define LUMO_PP_E6(f, a, ...) f(a) LUMO_PP_E5(f, __VA_ARGS__)

// f(name) for every name but the last.
#define LUMO_PP_INIT(f, ...) \
  LUMO_PP_NTH(__VA_ARGS__, LUMO_PP_I6, LUMO_PP_I5, LUMO_PP_I4, LUMO_PP_I3, LUMO_PP_I2, LUMO_PP_I1)(f, __VA_ARGS__)
#define LUMO_PP_I1(f, a)
#define LUMO_PP_I2(f, a, ...) f(a) LUMO_PP_I1(f, __VA_ARGS__)
#define LUMO_PP_I3(f, a, ...) f(a) LUMO_PP_I2(f, __VA_ARGS__)
#define LUMO_PP_I4(f, a, ...) f(a) LUMO_PP_I3(f, __VA_ARGS__)
#define LUMO_PP_I5(f, a, ...) f(a) LUMO_PP_I4(f, __VA_ARGS__)
#define LUMO_PP_I6(f, a, ...) f(a) LUMO_PP_I5(f, __VA_ARGS__)

// The last name.
#define LUMO_PP_LAST(...) \
  LUMO_PP_NTH(__VA_ARGS__, LUMO_PP_L6, LUMO_PP_L5, LUMO_PP_L4, LUMO_PP_L3, LUMO_PP_L2, LUMO_PP_L1)(__VA_ARGS__)
#define LUMO_PP_L1(a) a
#define LUMO_PP_L2(a, ...) LUMO_PP_L1(__VA_ARGS__)
#define LUMO_PP_L3(a, ...) LUMO_PP_L2(__VA_ARGS__)
#define LUMO_PP_L4(a, ...) LUMO_PP_L3(__VA_ARGS__)
#define LUMO_PP_L5(a, ...) LUMO_PP_L4(__VA_ARGS__)
#define LUMO_PP_L6(a, ...) LUMO_PP_L5(__VA_ARGS__)

// ", step" for one name: a step gives the address of the member it names.
#define LUMO_PP_STEP(name) , [](auto *p_) { return &p_->name; }
// "Exposure.Window.left": the dotted path as one string (".Exposure"
// ".Window" ".left" without its first point).
#define LUMO_PP_DOT(name) "." #name
#define LUMO_PP_DOTTED(...) (&(LUMO_PP_EACH(LUMO_PP_DOT, __VA_ARGS__))[1])

namespace lumo::settings {

// The address of the member that the last step names, following the links
// of the steps before it from record r; nullptr where r or a link on the way
// is NULL.
template <typename R, typename Step>
auto member_at(R *r, Step step) -> decltype(step(r)) {
  return r != nullptr ? step(r) : nullptr;
}
template <typename R, typename Step, typename Next, typename... Steps>
auto member_at(R *r, Step step, Next next, Steps... steps) {
  return member_at(r != nullptr ? *step(r) : nullptr, next, steps...);
}

// The record that the steps lead to (r itself without steps), or nullptr
// where a link on the way is NULL.
template <typename R>
R *record_at(R *r) {
  return r;
}
template <typename R, typename Step, typename... Steps>
auto record_at(R *r, Step step, Steps... steps) {
  return record_at(r != nullptr ? *step(r) : nullptr, steps...);
}

// The address of the link to the record that the steps lead to (the last
// step's member), nullptr where a link before it is NULL; without steps
// (the root itself) no link: nullptr.
template <typename R>
R **link_at(R *) {
  return nullptr;
}
template <typename R, typename... Steps>
auto link_at(R *r, Steps... steps) {
  return member_at(r, steps...);
}

// The member's type, without the const that a const record adds.
template <typename P>
using MemberType = std::remove_cv_t<std::remove_pointer_t<P>>;

}  // namespace lumo::settings

#endif  // LUMO_SETTINGS_MEMBERS_H
