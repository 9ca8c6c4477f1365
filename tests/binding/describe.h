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
#include <sstream>
#include <string>
#include <type_traits>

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

// The edges of a Window, as float cells or plain floats.
template <typename Rect>
void window(Printer &p, const Rect *w) {
  if (!p.open("Window", w))
    return;
  p.number("bottom", w->bottom);
  p.number("top", w->top);
  p.number("right", w->right);
  p.number("left", w->left);
  p.close(w);
}

template <typename Settings>
std::string describe(struct soap *s, const Settings *st) {
  Printer p(s);
  if (p.open("BacklightCompensation", st->BacklightCompensation, TRESK_ALLOC_MALLOC)) {
    p.enumeration("Mode", st->BacklightCompensation->Mode);
    p.number("Level", st->BacklightCompensation->Level);
    p.close(st->BacklightCompensation);
  }
  p.number("Brightness", st->Brightness);
  p.number("ColorSaturation", st->ColorSaturation);
  p.number("Contrast", st->Contrast);
  if (p.open("Exposure", st->Exposure)) {
    const auto *e = st->Exposure;
    p.enumeration("Mode", e->Mode);
    p.enumeration("Priority", e->Priority);
    window(p, e->Window);
    p.number("MinExposureTime", e->MinExposureTime);
    p.number("MaxExposureTime", e->MaxExposureTime);
    p.number("MinGain", e->MinGain);
    p.number("MaxGain", e->MaxGain);
    p.number("MinIris", e->MinIris);
    p.number("MaxIris", e->MaxIris);
    p.number("ExposureTime", e->ExposureTime);
    p.number("Gain", e->Gain);
    p.number("Iris", e->Iris);
    p.close(e);
  }
  if (p.open("Focus", st->Focus)) {
    const auto *f = st->Focus;
    p.enumeration("AutoFocusMode", f->AutoFocusMode);
    p.number("DefaultSpeed", f->DefaultSpeed);
    p.number("NearLimit", f->NearLimit);
    p.number("FarLimit", f->FarLimit);
    p.raw("Extension", f->Extension);
    p.raw("AFMode", f->AFMode);
    p.close(f);
  }
  p.enumeration("IrCutFilter", st->IrCutFilter);
  p.number("Sharpness", st->Sharpness);
  if (p.open("WideDynamicRange", st->WideDynamicRange)) {
    p.enumeration("Mode", st->WideDynamicRange->Mode);
    p.number("Level", st->WideDynamicRange->Level);
    p.close(st->WideDynamicRange);
  }
  if (p.open("WhiteBalance", st->WhiteBalance)) {
    p.enumeration("Mode", st->WhiteBalance->Mode);
    p.number("CrGain", st->WhiteBalance->CrGain);
    p.number("CbGain", st->WhiteBalance->CbGain);
    p.raw("Extension", st->WhiteBalance->Extension);
    p.close(st->WhiteBalance);
  }
  if (p.open("Extension", st->Extension)) {
    const auto *x = st->Extension;
    if (p.open("ImageStabilization", x->ImageStabilization)) {
      p.enumeration("Mode", x->ImageStabilization->Mode);
      p.number("Level", x->ImageStabilization->Level);
      p.raw("Extension", x->ImageStabilization->Extension);
      p.close(x->ImageStabilization);
    }
    if (p.open("Extension", x->Extension)) {
      const auto *x2 = x->Extension;
      if (x2->__sizeIrCutFilterAutoAdjustment != 0)
        p.note("<__sizeIrCutFilterAutoAdjustment set>");
      p.raw("IrCutFilterAutoAdjustment", x2->IrCutFilterAutoAdjustment);
      if (p.open("Extension", x2->Extension)) {
        const auto *x3 = x2->Extension;
        if (p.open("ToneCompensation", x3->ToneCompensation)) {
          p.string("Mode", x3->ToneCompensation->Mode);
          p.number("Level", x3->ToneCompensation->Level);
          p.raw("Extension", x3->ToneCompensation->Extension);
          p.close(x3->ToneCompensation);
        }
        if (p.open("Defogging", x3->Defogging)) {
          p.string("Mode", x3->Defogging->Mode);
          p.number("Level", x3->Defogging->Level);
          p.raw("Extension", x3->Defogging->Extension);
          p.close(x3->Defogging);
        }
        if (p.open("NoiseReduction", x3->NoiseReduction)) {
          p.number("Level", x3->NoiseReduction->Level);
          p.close(x3->NoiseReduction);
        }
        p.raw("Extension", x3->Extension);
        p.close(x3);
      }
      p.close(x2);
    }
    p.close(x);
  }
  p.open_content(st);
  return p.text();
}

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
