#include "tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace lumotest {

std::string shortest(float f) {
  char buf[64];
  for (int digits = 1; digits <= 9; digits++) {
    snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
    if (strtof(buf, nullptr) == f && strchr(buf, 'e') == nullptr)
      break;
  }
  return buf;
}

namespace {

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

  void cell(const char *name, const float *f) {
    if (f == nullptr)
      return;
    sep();
    out_ << name << "=";
    if (check(f, TRESK_ALLOC_MALLOC, sizeof(float)))
      out_ << shortest(*f);
  }

  void enum_cell(const char *name, const gint32 *v) {
    if (v == nullptr)
      return;
    sep();
    out_ << name << "=";
    if (check(v, TRESK_ALLOC_MALLOC0, sizeof(gint32)))
      out_ << *v;
  }

  void string(const char *name, const char *str) {
    if (str == nullptr)
      return;
    sep();
    out_ << name << "=";
    if (check(str, TRESK_ALLOC_STRDUP, 0))
      out_ << str;
  }

  void value(const char *name, long v) { sep(); out_ << name << "=" << v; }
  void real(const char *name, float v) { sep(); out_ << name << "=" << shortest(v); }

  // Opens "Name(" when p is set and is a record of the arena; the caller
  // prints the fields and calls close().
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
  void close() {
    out_ << ")";
    first_ = false;
  }
  void raw(const char *name, const void *p) {
    if (p != nullptr) {
      sep();
      out_ << name << "=<set>";
    }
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
}  // namespace

std::string describe(struct soap *s, const struct tt__ImagingSettings20 *st) {
  Printer p(s);
  if (p.open("BacklightCompensation", st->BacklightCompensation, TRESK_ALLOC_MALLOC)) {
    p.value("Mode", st->BacklightCompensation->Mode);
    p.cell("Level", st->BacklightCompensation->Level);
    p.close();
  }
  p.cell("Brightness", st->Brightness);
  p.cell("ColorSaturation", st->ColorSaturation);
  p.cell("Contrast", st->Contrast);
  if (p.open("Exposure", st->Exposure)) {
    const struct tt__Exposure20 *e = st->Exposure;
    p.value("Mode", e->Mode);
    p.enum_cell("Priority", e->Priority);
    if (p.open("Window", e->Window)) {
      p.cell("bottom", e->Window->bottom);
      p.cell("top", e->Window->top);
      p.cell("right", e->Window->right);
      p.cell("left", e->Window->left);
      p.close();
    }
    p.cell("MinExposureTime", e->MinExposureTime);
    p.cell("MaxExposureTime", e->MaxExposureTime);
    p.cell("MinGain", e->MinGain);
    p.cell("MaxGain", e->MaxGain);
    p.cell("MinIris", e->MinIris);
    p.cell("MaxIris", e->MaxIris);
    p.cell("ExposureTime", e->ExposureTime);
    p.cell("Gain", e->Gain);
    p.cell("Iris", e->Iris);
    p.close();
  }
  if (p.open("Focus", st->Focus)) {
    const struct tt__FocusConfiguration20 *f = st->Focus;
    p.value("AutoFocusMode", f->AutoFocusMode);
    p.cell("DefaultSpeed", f->DefaultSpeed);
    p.cell("NearLimit", f->NearLimit);
    p.cell("FarLimit", f->FarLimit);
    p.raw("Extension", f->Extension);
    p.raw("AFMode", f->AFMode);
    p.close();
  }
  p.enum_cell("IrCutFilter", st->IrCutFilter);
  p.cell("Sharpness", st->Sharpness);
  if (p.open("WideDynamicRange", st->WideDynamicRange)) {
    p.value("Mode", st->WideDynamicRange->Mode);
    p.cell("Level", st->WideDynamicRange->Level);
    p.close();
  }
  if (p.open("WhiteBalance", st->WhiteBalance)) {
    p.value("Mode", st->WhiteBalance->Mode);
    p.cell("CrGain", st->WhiteBalance->CrGain);
    p.cell("CbGain", st->WhiteBalance->CbGain);
    p.raw("Extension", st->WhiteBalance->Extension);
    p.close();
  }
  if (p.open("Extension", st->Extension)) {
    const struct tt__ImagingSettingsExtension20 *x = st->Extension;
    if (p.open("ImageStabilization", x->ImageStabilization)) {
      p.value("Mode", x->ImageStabilization->Mode);
      p.cell("Level", x->ImageStabilization->Level);
      p.raw("Extension", x->ImageStabilization->Extension);
      p.close();
    }
    if (p.open("Extension", x->Extension)) {
      const struct tt__ImagingSettingsExtension202 *x2 = x->Extension;
      if (x2->__sizeIrCutFilterAutoAdjustment != 0)
        p.value("sizeIrCutFilterAutoAdjustment", x2->__sizeIrCutFilterAutoAdjustment);
      p.raw("IrCutFilterAutoAdjustment", x2->IrCutFilterAutoAdjustment);
      if (p.open("Extension", x2->Extension)) {
        const struct tt__ImagingSettingsExtension203 *x3 = x2->Extension;
        if (p.open("ToneCompensation", x3->ToneCompensation)) {
          p.string("Mode", x3->ToneCompensation->Mode);
          p.cell("Level", x3->ToneCompensation->Level);
          p.raw("Extension", x3->ToneCompensation->Extension);
          p.close();
        }
        if (p.open("Defogging", x3->Defogging)) {
          p.string("Mode", x3->Defogging->Mode);
          p.cell("Level", x3->Defogging->Level);
          p.raw("Extension", x3->Defogging->Extension);
          p.close();
        }
        if (p.open("NoiseReduction", x3->NoiseReduction)) {
          p.real("Level", x3->NoiseReduction->Level);
          p.close();
        }
        p.raw("Extension", x3->Extension);
        p.close();
      }
      p.close();
    }
    p.close();
  }
  return p.text();
}

}  // namespace lumotest
