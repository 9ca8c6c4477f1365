// A one-line text of what a SOAP server would answer, through the ONVIF
// binding that the including program is built with: our own or the test's
// open-content one (open-records.h).  The same text from both builds means the
// same values.
//
// Include it after the binding and after tresk-standin.h.  The text has the
// form of the settings tests' tree text, e.g.
//   "Brightness=50 Exposure(Mode=1 Window(bottom=-5 left=3)) IrCutFilter=2"
// Every pointer is checked against the arena before it is followed: a block
// that is not the arena's shows as "<foreign>", one of the wrong allocation
// kind or of another size than the binding's record as "<kind K size N>".
// A member of open content (__size, __any, __anyAttribute) that does not read
// 0 shows as "<__any set>" and the like.
#ifndef LUMO_TEST_BINDING_DESCRIBE_H
#define LUMO_TEST_BINDING_DESCRIBE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "settings-members.h"

namespace bindingtest {

// The shortest decimal text of f that reads back as f ("0.6", "50").
inline std::string shortest(float f) {
  char buf[64];
  for (int digits = 1; digits <= 9; digits++) {
    snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
    if (strtof(buf, nullptr) == f && strchr(buf, 'e') == nullptr)
      break;
  }
  return buf;
}

template <typename T, typename = void>
struct HasAny : std::false_type {};
template <typename T>
struct HasAny<T, std::void_t<decltype(T::__size), decltype(T::__any)>> : std::true_type {};
template <typename T, typename = void>
struct HasAnyAttribute : std::false_type {};
template <typename T>
struct HasAnyAttribute<T, std::void_t<decltype(T::__anyAttribute)>> : std::true_type {};

class Printer {
 public:
  explicit Printer(struct soap *s) : s_(s) {}
  std::string text() const { return out_.str(); }

  // False (and a note in the text) when p is not a block of the expected
  // kind and size in the arena; then it must not be followed.
  bool check(const void *p, TreskAllocKind kind, size_t size) {
    TreskAllocation rec;
    if (!tresk_soap_find(s_, p, &rec)) {
      out_ << "<foreign>";
      return false;
    }
    if (rec.kind != kind || (kind != TRESK_ALLOC_STRDUP && rec.size != size)) {
      out_ << "<kind " << rec.kind << " size " << rec.size << ">";
      return false;
    }
    return true;
  }

  // A number held in the record (a plain float) or in a float cell.
  void number(const char *name, float v) {
    sep();
    out_ << name << "=" << shortest(v);
  }
  void number(const char *name, const float *f) {
    if (f == nullptr)
      return;
    sep();
    out_ << name << "=";
    if (check(f, TRESK_ALLOC_MALLOC, sizeof(float)))
      out_ << shortest(*f);
  }

  // An enumeration held in the record, or in a cell of its own.
  template <typename E>
  void enumeration(const char *name, E v) {
    if constexpr (std::is_pointer_v<E>) {
      if (v == nullptr)
        return;
      sep();
      out_ << name << "=";
      if (check(v, TRESK_ALLOC_MALLOC0, sizeof(*v)))
        out_ << static_cast<long>(*v);
    } else {
      sep();
      out_ << name << "=" << static_cast<long>(v);
    }
  }

  void string(const char *name, const char *str) {
    if (str == nullptr)
      return;
    sep();
    out_ << name << "=";
    if (check(str, TRESK_ALLOC_STRDUP, 0))
      out_ << str;
  }

  void raw(const char *name, const void *p) {
    if (p != nullptr) {
      sep();
      out_ << name << "=<set>";
    }
  }

  // Opens "Name(" when p is set and is a record of the arena of the
  // binding's size; the caller prints the fields and calls close().
  template <typename T>
  bool open(const char *name, const T *p, TreskAllocKind kind = TRESK_ALLOC_MALLOC0) {
    if (p == nullptr)
      return false;
    sep();
    out_ << name << "(";
    first_ = true;
    if (!check(p, kind, sizeof(T))) {
      close();
      return false;
    }
    return true;
  }
  // Notes the record's open content unless it reads 0, then ")".
  template <typename T>
  void close(const T *p) {
    open_content(p);
    close();
  }
  void close() {
    out_ << ")";
    first_ = false;
  }
  template <typename T>
  void open_content(const T *p) {
    if constexpr (HasAny<T>::value) {
      if (p->__size != 0)
        note("<__size set>");
      if (p->__any != nullptr)
        note("<__any set>");
    }
    if constexpr (HasAnyAttribute<T>::value) {
      if (p->__anyAttribute != nullptr)
        note("<__anyAttribute set>");
    }
  }
  void note(const char *text) {
    sep();
    out_ << text;
  }

 private:
  void sep() {
    if (!first_)
      out_ << " ";
    first_ = false;
  }

  struct soap *s_;
  std::ostringstream out_;
  bool first_ = true;
};

// The members of the records that no row of the table names and the
// library never writes: shown when they are not NULL (or 0), at the end of
// their record.
template <typename T>
void rest_of(Printer &, const T *) {}
inline void rest_of(Printer &p, const struct tt__FocusConfiguration20 *f) {
  p.raw("Extension", f->Extension);
  p.raw("AFMode", f->AFMode);
}
inline void rest_of(Printer &p, const struct tt__WhiteBalance20 *w) { p.raw("Extension", w->Extension); }
inline void rest_of(Printer &p, const struct tt__ImageStabilization *i) { p.raw("Extension", i->Extension); }
inline void rest_of(Printer &p, const struct tt__ImagingSettingsExtension202 *x2) {
  if (x2->__sizeIrCutFilterAutoAdjustment != 0)
    p.note("<__sizeIrCutFilterAutoAdjustment set>");
  p.raw("IrCutFilterAutoAdjustment", x2->IrCutFilterAutoAdjustment);
}
inline void rest_of(Printer &p, const struct tt__ImagingSettingsExtension203 *x3) { p.raw("Extension", x3->Extension); }
inline void rest_of(Printer &p, const struct tt__ToneCompensation *t) { p.raw("Extension", t->Extension); }
inline void rest_of(Printer &p, const struct tt__Defogging *d) { p.raw("Extension", d->Extension); }

// The records open around the member being printed, as the table of
// settings (settings.def) leads from ImagingSettings20 to each member: a
// record is opened at the first row inside it, whenever it is set (so that
// a record the library made without members shows as "Name()"), and closed
// when a row leaves it.
class Nest {
 public:
  explicit Nest(Printer &p) : p_(p) {}
  ~Nest() { close_to(0); }
  Printer &printer() { return p_; }

  bool is_open(size_t depth, const char *name, const void *record) const {
    return depth < open_.size() && open_[depth].name == name && open_[depth].record == record;
  }
  template <typename T>
  bool open(const char *name, const T *record) {
    // A BacklightCompensation20 comes from tresk_malloc, every other record
    // cleared from tresk_malloc0.
    const bool plain = std::is_same_v<T, struct tt__BacklightCompensation20>;
    if (!p_.open(name, record, plain ? TRESK_ALLOC_MALLOC : TRESK_ALLOC_MALLOC0))
      return false;
    open_.push_back({name, record, [this, record] {
                       rest_of(p_, record);
                       p_.close(record);
                     }});
    return true;
  }
  void close_to(size_t depth) {
    while (open_.size() > depth) {
      open_.back().close();
      open_.pop_back();
    }
  }

 private:
  struct Level {
    std::string name;
    const void *record;
    std::function<void()> close;
  };
  Printer &p_;
  std::vector<Level> open_;
};

// A member of the record, printed by its type in the binding.
template <typename M>
void member(Printer &p, const char *name, const M &m) {
  using T = std::remove_cv_t<M>;
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, float *>)
    p.number(name, m);
  else if constexpr (std::is_same_v<T, char *>)
    p.string(name, m);
  else
    p.enumeration(name, m);
}

// Follows one row's names from `record`: the records on the way, opened in
// `nest`, then the member.
template <typename R, typename Step>
void visit(Nest &nest, size_t depth, const R *record, const char *name, Step step) {
  nest.close_to(depth);
  member(nest.printer(), name, *step(record));
}
template <typename R, typename Step, typename... Rest>
void visit(Nest &nest, size_t depth, const R *record, const char *name, Step step, Rest... rest) {
  const auto *child = *step(record);
  if (!nest.is_open(depth, name, child)) {
    nest.close_to(depth);
    if (child == nullptr || !nest.open(name, child))
      return;
  }
  visit(nest, depth + 1, child, rest...);
}

// The Window's edges are attributes of one record, printed as its members.
#define LUMO_DESCRIBE_STEP(name) , #name, [](const auto *p_) { return &p_->name; }

template <typename Settings>
std::string describe(struct soap *s, const Settings *st) {
  Printer p(s);
  {
    Nest nest(p);
    // One visit per row with a member, in table order.
#define LUMO_AT(...) visit(nest, 0, st LUMO_PP_EACH(LUMO_DESCRIBE_STEP, __VA_ARGS__));
#define LUMO_NOWHERE
#define LUMO_SETTING(key, image_control, video_control, path, kind, enumeration, writable, member, fill, option, \
                     valid, description)                                                                         \
  member
#include "settings.def"
  }
  p.open_content(st);
  return p.text();
}
#undef LUMO_DESCRIBE_STEP

// A float range: "Min=-20 Max=80".
template <typename Range>
std::string describe_range(struct soap *s, const Range *r) {
  Printer p(s);
  if (!p.check(r, TRESK_ALLOC_MALLOC, sizeof(Range)))
    return p.text();
  p.number("Min", r->Min);
  p.number("Max", r->Max);
  p.open_content(r);
  return p.text();
}

}  // namespace bindingtest

#endif  // LUMO_TEST_BINDING_DESCRIBE_H
