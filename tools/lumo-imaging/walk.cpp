/*
 * Turns the nested ONVIF settings and options records into a sequence of calls on an Emitter, so
 * that one traversal serves every output format. A Walker stands between the two: it skips absent
 * members, translates enumeration values to words and tracks the open elements so that notes can
 * name what was left out. The order of the calls is the order of the output, and each begin must
 * be matched by an end. make_emitter picks the writer that receives the calls.
 */
#include "emitter.h"

#include "fields.h"
#include "messages.h"

namespace tool {

namespace {

// Keeps the dotted path of the element being walked, for notes.
class Walker {
 public:
  // With quiet set, leave_out prints nothing; what is emitted stays the same.
  Walker(Emitter &e, bool quiet) : e_(e), quiet_(quiet) {}

  // Stores the pointer, not a copy, so the name must live until the matching end; the callers pass
  // string literals. Path and emitter move together here, which is why elements are opened through
  // the Walker and not through e().
  void begin(const char *name) {
    path_.push_back(name);
    e_.begin(name);
  }
  void end() {
    path_.pop_back();
    e_.end();
  }
  // A null pointer means the record lacks the member, and the output then lacks it too. Zero is a
  // value like any other and is written.
  void number(const char *name, const float *v) {
    if (v != nullptr) e_.number(name, *v);
  }
  void range(const char *name, const tt__FloatRange *r) {
    if (r != nullptr) e_.range(name, r->Min, r->Max);
  }
  // An enumeration value held in the record; false when it has no name.
  bool has_name(const Enumeration &en, gint32 v, const char *name) {
    if (enum_name(en, v) != nullptr) return true;
    // The joined message is a temporary that lives until this call returns, long enough for
    // leave_out to print it. A value of 9 without a name reads "its value 9 is no " followed by
    // the enumeration's type.
    leave_out(name, ("its value " + std::to_string(v) + " is no " + en.type).c_str());
    return false;
  }
  // Takes a pointer so that required members (passed by address) and optional ones (passed as they
  // are) share one path. has_name runs first, so the emitter is not handed a null word.
  void mode(const char *name, const Enumeration &en, const gint32 *v) {
    if (v != nullptr && has_name(en, *v, name)) e_.word(name, enum_name(en, *v));
  }
  // Values without a name are dropped without a note, unlike in mode. If none is left, no element
  // is written. With n at 0 the array is not read, so v may be null then.
  void modes(const char *name, const Enumeration &en, const gint32 *v, int n) {
    std::vector<std::string> items;
    for (int i = 0; i < n; i++) {
      const char *w = enum_name(en, v[i]);
      if (w != nullptr) items.push_back(w);
    }
    if (!items.empty()) e_.words(name, items);
  }
  // The counterpart of modes for lists that already hold words: null entries are skipped, while
  // empty strings are kept.
  void strings(const char *name, char *const *v, int n) {
    std::vector<std::string> items;
    for (int i = 0; i < n; i++)
      if (v[i] != nullptr) items.push_back(v[i]);
    if (!items.empty()) e_.words(name, items);
  }
  // The caller must not have opened the element yet, because name is appended to the path here.
  // Each Extension level is spelled out, so a note can read
  // "Extension.Extension.Extension.DefoggingOptions left out: ...", where the text output shows a
  // single Extension.
  void leave_out(const char *name, const char *why) {
    if (quiet_) return;
    std::string path;
    for (const char *p : path_) path += std::string(p) + ".";
    note("%s%s left out: %s", path.c_str(), name, why);
  }
  // For values that need no null or name check by the Walker, or that the caller has checked
  // already.
  Emitter &e() { return e_; }

 private:
  Emitter &e_;
  bool quiet_;
  std::vector<const char *> path_;
};

// Each comparison adds 1 or 0, so three values of which one has no name count as 2.
int count_modes(const Enumeration &en, const gint32 *v, int n) {
  int k = 0;
  for (int i = 0; i < n; i++) k += enum_name(en, v[i]) != nullptr;
  return k;
}

// The settings come from the imaging service (read_settings), which has
// left out every record the schema would refuse and said so; the walker
// prints what it is given, skipping only what it could not print.
void walk_settings_in(const tt__ImagingSettings20 &s, Walker &w) {
  if (const tt__BacklightCompensation20 *b = s.BacklightCompensation) {
    w.begin("BacklightCompensation");
    w.mode("Mode", kBacklightCompensationMode, &b->Mode);
    w.number("Level", b->Level);
    w.end();
  }
  w.number("Brightness", s.Brightness);
  w.number("ColorSaturation", s.ColorSaturation);
  w.number("Contrast", s.Contrast);
  if (const tt__Exposure20 *x = s.Exposure) {
    w.begin("Exposure");
    w.mode("Mode", kExposureMode, &x->Mode);
    w.mode("Priority", kExposurePriority, x->Priority);
    const tt__Rectangle *r = x->Window;
    // The window is written only when all four edges are there, as rectangle takes them by value
    // and has no way to show a missing one.
    if (r != nullptr && r->bottom && r->top && r->right && r->left)
      w.e().rectangle("Window", *r->bottom, *r->top, *r->right, *r->left);
    w.number("MinExposureTime", x->MinExposureTime);
    w.number("MaxExposureTime", x->MaxExposureTime);
    w.number("MinGain", x->MinGain);
    w.number("MaxGain", x->MaxGain);
    w.number("MinIris", x->MinIris);
    w.number("MaxIris", x->MaxIris);
    w.number("ExposureTime", x->ExposureTime);
    w.number("Gain", x->Gain);
    w.number("Iris", x->Iris);
    w.end();
  }
  if (const tt__FocusConfiguration20 *f = s.Focus) {
    w.begin("Focus");
    w.mode("AutoFocusMode", kAutoFocusMode, &f->AutoFocusMode);
    w.number("DefaultSpeed", f->DefaultSpeed);
    w.number("NearLimit", f->NearLimit);
    w.number("FarLimit", f->FarLimit);
    w.end();
  }
  w.mode("IrCutFilter", kIrCutFilterMode, s.IrCutFilter);
  w.number("Sharpness", s.Sharpness);
  if (const tt__WideDynamicRange20 *d = s.WideDynamicRange) {
    w.begin("WideDynamicRange");
    w.mode("Mode", kWideDynamicMode, &d->Mode);
    w.number("Level", d->Level);
    w.end();
  }
  if (const tt__WhiteBalance20 *b = s.WhiteBalance) {
    w.begin("WhiteBalance");
    w.mode("Mode", kWhiteBalanceMode, &b->Mode);
    w.number("CrGain", b->CrGain);
    w.number("CbGain", b->CbGain);
    w.end();
  }
  const tt__ImagingSettingsExtension20 *x = s.Extension;
  // Returns from the whole function, so members outside Extension have to be walked above this
  // point.
  if (x == nullptr) return;
  w.begin("Extension");
  if (const tt__ImageStabilization *is = x->ImageStabilization) {
    w.begin("ImageStabilization");
    w.mode("Mode", kImageStabilizationMode, &is->Mode);
    w.number("Level", is->Level);
    w.end();
  }
  if (const tt__ImagingSettingsExtension202 *x2 = x->Extension) {
    w.begin("Extension");
    // The array pointer is tested along with the count, so a count without an array walks nothing.
    // Each entry with a boundary type becomes an element of its own with the same name.
    for (int i = 0; i < x2->__sizeIrCutFilterAutoAdjustment && x2->IrCutFilterAutoAdjustment; i++) {
      const tt__IrCutFilterAutoAdjustment &a = x2->IrCutFilterAutoAdjustment[i];
      if (a.BoundaryType == nullptr) continue;
      w.begin("IrCutFilterAutoAdjustment");
      w.e().word("BoundaryType", a.BoundaryType);
      w.number("BoundaryOffset", a.BoundaryOffset);
      if (a.ResponseTime != nullptr) w.e().word("ResponseTime", a.ResponseTime);
      w.end();
    }
    if (const tt__ImagingSettingsExtension203 *x3 = x2->Extension) {
      w.begin("Extension");
      // Mode is a string here, not an enumeration value, so it needs a null check instead of a
      // name lookup. Without it the whole record is skipped, Level included.
      if (const tt__ToneCompensation *t = x3->ToneCompensation; t && t->Mode) {
        w.begin("ToneCompensation");
        w.e().word("Mode", t->Mode);
        w.number("Level", t->Level);
        w.end();
      }
      if (const tt__Defogging *d = x3->Defogging; d && d->Mode) {
        w.begin("Defogging");
        w.e().word("Mode", d->Mode);
        w.number("Level", d->Level);
        w.end();
      }
      if (const tt__NoiseReduction *n = x3->NoiseReduction) {
        w.begin("NoiseReduction");
        // This Level is held by value, so its address is never null and the number is written
        // whenever the record exists.
        w.number("Level", &n->Level);
        w.end();
      }
      w.end();
    }
    w.end();
  }
  w.end();
}

}  // namespace

void walk_settings(const tt__ImagingSettings20 &s, Emitter &e) {
  Walker w(e, false);
  walk_settings_in(s, w);
}

// Walks quietly, so building the string prints no notes on standard error.
std::string settings_text(const tt__ImagingSettings20 &s) {
  std::unique_ptr<Emitter> e = make_text_emitter();
  Walker w(*e, true);
  walk_settings_in(s, w);
  return e->finish();
}

void walk_options(const tt__ImagingOptions20 &o, Emitter &e) {
  Walker w(e, false);
  // Elements whose schema requires at least one mode.
  auto with_modes = [&](const char *name, const Enumeration &en, const gint32 *v, int n) {
    // One named mode is enough to keep the element; modes later drops the unnamed ones. This check
    // must come before begin, since a started element cannot be taken back from the emitter.
    if (count_modes(en, v, n) > 0) return true;
    w.leave_out(name, "the camera offers no mode for it");
    return false;
  };
  if (const tt__BacklightCompensationOptions20 *b = o.BacklightCompensation) {
    if (with_modes("BacklightCompensation", kBacklightCompensationMode, b->Mode, b->__sizeMode)) {
      w.begin("BacklightCompensation");
      w.modes("Mode", kBacklightCompensationMode, b->Mode, b->__sizeMode);
      w.range("Level", b->Level);
      w.end();
    }
  }
  w.range("Brightness", o.Brightness);
  w.range("ColorSaturation", o.ColorSaturation);
  w.range("Contrast", o.Contrast);
  if (const tt__ExposureOptions20 *x = o.Exposure) {
    if (with_modes("Exposure", kExposureMode, x->Mode, x->__sizeMode)) {
      w.begin("Exposure");
      w.modes("Mode", kExposureMode, x->Mode, x->__sizeMode);
      w.modes("Priority", kExposurePriority, x->Priority, x->__sizePriority);
      w.range("MinExposureTime", x->MinExposureTime);
      w.range("MaxExposureTime", x->MaxExposureTime);
      w.range("MinGain", x->MinGain);
      w.range("MaxGain", x->MaxGain);
      w.range("MinIris", x->MinIris);
      w.range("MaxIris", x->MaxIris);
      w.range("ExposureTime", x->ExposureTime);
      w.range("Gain", x->Gain);
      w.range("Iris", x->Iris);
      w.end();
    }
  }
  if (const tt__FocusOptions20 *f = o.Focus) {
    // Focus does not go through with_modes: it is written even when no mode is offered, and its
    // ranges still appear.
    w.begin("Focus");
    w.modes("AutoFocusModes", kAutoFocusMode, f->AutoFocusModes, f->__sizeAutoFocusModes);
    w.range("DefaultSpeed", f->DefaultSpeed);
    w.range("NearLimit", f->NearLimit);
    w.range("FarLimit", f->FarLimit);
    w.end();
  }
  w.modes("IrCutFilterModes", kIrCutFilterMode, o.IrCutFilterModes, o.__sizeIrCutFilterModes);
  w.range("Sharpness", o.Sharpness);
  if (const tt__WideDynamicRangeOptions20 *d = o.WideDynamicRange) {
    if (with_modes("WideDynamicRange", kWideDynamicMode, d->Mode, d->__sizeMode)) {
      w.begin("WideDynamicRange");
      w.modes("Mode", kWideDynamicMode, d->Mode, d->__sizeMode);
      w.range("Level", d->Level);
      w.end();
    }
  }
  if (const tt__WhiteBalanceOptions20 *b = o.WhiteBalance) {
    if (with_modes("WhiteBalance", kWhiteBalanceMode, b->Mode, b->__sizeMode)) {
      w.begin("WhiteBalance");
      w.modes("Mode", kWhiteBalanceMode, b->Mode, b->__sizeMode);
      // The options call these gains YrGain and YbGain, while the settings walked above use CrGain
      // and CbGain.
      w.range("YrGain", b->YrGain);
      w.range("YbGain", b->YbGain);
      w.end();
    }
  }
  const tt__ImagingOptions20Extension *x = o.Extension;
  if (x == nullptr) return;
  w.begin("Extension");
  if (const tt__ImageStabilizationOptions *is = x->ImageStabilization) {
    if (with_modes("ImageStabilization", kImageStabilizationMode, is->Mode, is->__sizeMode)) {
      w.begin("ImageStabilization");
      w.modes("Mode", kImageStabilizationMode, is->Mode, is->__sizeMode);
      w.range("Level", is->Level);
      w.end();
    }
  }
  if (const tt__ImagingOptions20Extension2 *x2 = x->Extension) {
    w.begin("Extension");
    if (const tt__ImagingOptions20Extension3 *x3 = x2->Extension) {
      w.begin("Extension");
      if (const tt__ToneCompensationOptions *t = x3->ToneCompensationOptions) {
        // These modes are strings with no enumeration to look them up in, so the plain count
        // decides.
        if (t->__sizeMode > 0) {
          w.begin("ToneCompensationOptions");
          w.strings("Mode", t->Mode, t->__sizeMode);
          // Here Level is a flag and not a range, so it is written as true or false.
          w.e().boolean("Level", t->Level);
          w.end();
        } else {
          w.leave_out("ToneCompensationOptions", "the camera offers no mode for it");
        }
      }
      if (const tt__DefoggingOptions *d = x3->DefoggingOptions) {
        if (d->__sizeMode > 0) {
          w.begin("DefoggingOptions");
          w.strings("Mode", d->Mode, d->__sizeMode);
          w.e().boolean("Level", d->Level);
          w.end();
        } else {
          w.leave_out("DefoggingOptions", "the camera offers no mode for it");
        }
      }
      if (const tt__NoiseReductionOptions *n = x3->NoiseReductionOptions) {
        w.begin("NoiseReductionOptions");
        w.e().boolean("Level", n->Level);
        w.end();
      }
      w.end();
    }
    w.end();
  }
  w.end();
}

// The document kind matters to the XML writer alone, which needs it for its response element.
std::unique_ptr<Emitter> make_emitter(Format f, Document d) {
  switch (f) {
    case Format::Xml:
      return make_xml_emitter(d);
    case Format::Json:
      return make_json_emitter();
    case Format::Text:
      // Leaves the switch for the text writer below, which also serves a value that matches no
      // case.
      break;
  }
  return make_text_emitter();
}

}  // namespace tool
