// SPDX-License-Identifier: MIT
// SetImagingSettings: the check of a request against GetOptions, its
// conversion to the daemon's values, the batch, the daemon's reason for a
// refusal, and the count of video sources.
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "internal.h"
#include "platform/daemons.h"

using namespace isvc;

namespace {

// ---------------------------------------------------------------- the daemon's reason

// The library's log domain: it logs each failed daemon call there at debug
// level, "BUS PATH INTERFACE.MEMBER failed: MESSAGE".  That line is the only
// place the daemon's reason reaches its caller, so the imaging layer collects the
// lines of its own save, in the thread that makes it.
constexpr const char kLibraryDomain[] = "lumo-imaging";

// GLib runs a log handler in the thread that logs, so a pointer kept per thread gives each save
// its own lines while saves run side by side in other threads. Null means that nobody is
// collecting in this thread.
thread_local std::vector<std::string> *t_failures = nullptr;

// The line goes on as GLib's default handling has it (the host's writer, or
// standard output under G_MESSAGES_DEBUG): the imaging layer only reads it.
void collect(const char *domain, GLogLevelFlags level, const char *message, gpointer) {
  if (t_failures != nullptr) t_failures->push_back(message ? message : "");
  g_log_default_handler(domain, level, message, nullptr);
}

// Collects the library's failure lines while it lives.
class Failures {
 public:
  // The handler is installed once per process and stays installed; g_once_init_enter lets a single
  // thread do it while others wait. Without the guard each save would add another handler. Use one
  // collector at a time per thread, since the destructor sets the pointer to null and does not
  // restore an earlier one.
  Failures() {
    static gsize once = 0;
    if (g_once_init_enter(&once)) {
      g_log_set_handler(kLibraryDomain, G_LOG_LEVEL_DEBUG, collect, nullptr);
      g_once_init_leave(&once, 1);
    }
    t_failures = &lines_;
  }
  ~Failures() { t_failures = nullptr; }
  // t_failures holds the address of lines_ in this very object, so a copy would leave the pointer
  // on the wrong vector.
  Failures(const Failures &) = delete;
  Failures &operator=(const Failures &) = delete;

  // The pointers in v borrow from lines_, which does not change during the call. The returned
  // string is newly allocated and the caller frees it; it is null when no reason was collected.
  char *reasons() const {
    std::vector<const char *> v;
    for (const std::string &l : lines_) v.push_back(l.c_str());
    return isvc_daemon_reasons(v.data(), static_cast<guint>(v.size()));
  }

 private:
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------- results

void set_reason(IsvcSetResult *out, IsvcVerdict verdict, const std::string &reason) {
  // The old reason is freed first, so out must have been zeroed or filled before, never left
  // uninitialised.
  out->verdict = verdict;
  g_free(out->reason);
  out->reason = g_strdup(reason.c_str());
}

// One checked write waiting for the batch. Each entry carries one reference to its value, which
// either moves to the result in send() or is dropped by the destructor of Check.
struct Pending {
  gint32 key;
  GVariant *value;  // held (sunk)
  guint field;
};

// The batch of a request, in one place: every key is checked against the
// property map before the first add, so that an add cannot fail half-way;
// should one fail all the same, the batch is dropped unsent here.  The
// library's API has no call that drops a batch: it releases the builders
// only when it sends them.
void send(gint32 source, std::vector<Pending> &pending, IsvcSetResult *out) {
  // OK stands unless a branch below replaces it. A request that only repeats current values has
  // nothing pending, so it ends here as OK without a call to the daemon.
  out->verdict = ISVC_SET_OK;
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  bool mapped = map != nullptr;
  for (const Pending &p : pending)
    mapped = mapped && g_hash_table_lookup(map, GINT_TO_POINTER(p.key)) != nullptr;
  if (!pending.empty() && !mapped) {
    set_reason(out, ISVC_SET_NOT_SENT, "a setting has no property in the camera's property map; nothing was sent");
  } else if (!pending.empty()) {
    LumoSaveProperties set{};
    bool added = true;
    // The add stands on the left of && so that it runs for each entry even after one has failed;
    // added only remembers whether all of them worked.
    for (const Pending &p : pending) added = lumo_save_properties_add(&set, p.key, p.value) && added;
    if (!added) {
      // Never send part of a request.
      if (set.legacy_builder != nullptr) g_variant_builder_unref(set.legacy_builder);
      if (set.stream_builder != nullptr) g_variant_builder_unref(set.stream_builder);
      // Both builders were released just above, so the pointers are cleared to keep set from
      // naming freed memory.
      set.legacy_builder = set.stream_builder = nullptr;
      set_reason(out, ISVC_SET_NOT_SENT, "a setting has no property in the camera's property map; nothing was sent");
    } else {
      // The collector lives just for the save, so lines logged by other library calls in this
      // thread do not end up in the reason for this refusal.
      Failures failures;
      if (!lumo_save_properties(&set, source)) {
        g_autofree char *why = failures.reasons();
        set_reason(out, ISVC_SET_REFUSED, why ? why : "the control daemon did not accept the write and gave no reason");
      }
    }
  }
  // The result owns what was sent (or would have been).
  out->n_writes = static_cast<guint>(pending.size());
  // The extra element makes the allocation non-null even for an empty batch, where g_new0 of zero
  // elements would return null.
  out->writes = g_new0(IsvcWrite, pending.size() + 1);
  for (size_t i = 0; i < pending.size(); i++) out->writes[i] = IsvcWrite{pending[i].key, pending[i].value, pending[i].field};
  // The references now belong to out->writes and are dropped by isvc_set_result_clear. Clearing
  // without an unref is what keeps the destructor of Check from releasing the same values a second
  // time.
  pending.clear();
}

// ---------------------------------------------------------------- the check

bool same_float(double a, double b) { return a == b || fabs(a - b) <= kTolerance * fmax(1.0, fabs(b)); }

// Decides whether a requested value equals the current one, by the field's kind. Modes compare as
// numbers and words without regard to ASCII case. Floats get a margin that is absolute up to
// magnitude 1 and grows with the value above it: at 200 it is 200 times kTolerance.
bool same(const IsvcField &f, const IsvcValue &a, const IsvcValue &b) {
  switch (f.kind) {
    case ISVC_MODE:
      return a.mode == b.mode;
    case ISVC_STRING_MODE:
      return a.text != nullptr && b.text != nullptr && g_ascii_strcasecmp(a.text, b.text) == 0;
    case ISVC_ECHO:
      if (f.enum_names != nullptr) return a.mode == b.mode;
      return same_float(a.number, b.number);
    case ISVC_NUMBER:
    case ISVC_LEVEL:
      return same_float(a.number, b.number);
  }
  return false;
}

// An echo field counts as a number only when it has no enum names, the same split that same()
// makes. member() uses this to know when the finite test applies.
bool numeric(const IsvcField &f) {
  return f.kind == ISVC_NUMBER || f.kind == ISVC_LEVEL || (f.kind == ISVC_ECHO && f.enum_names == nullptr);
}

std::string value_text(const IsvcField &f, const IsvcValue &v) {
  if (f.kind == ISVC_STRING_MODE) return v.text ? v.text : "";
  // A mode can come straight from a request, so it is checked against enum_count before it is used
  // as an index; 9 in an enum of three prints as "(value 9)".
  if (f.enum_names != nullptr)
    return v.mode >= 0 && v.mode < f.enum_count ? f.enum_names[v.mode] : "(value " + std::to_string(v.mode) + ")";
  return format_float(v.number);
}

// Lists the offered choices for a refusal text, separated by commas: words as they stand for
// string modes, otherwise the enum name at the choice's value.
std::string allowed(const IsvcField &f, const IsvcOffer &o) {
  std::string s;
  for (guint i = 0; i < o.n_choices; i++) {
    const IsvcChoice &c = o.choices[i];
    const char *name = f.kind == ISVC_STRING_MODE ? c.text : f.enum_names[c.value];
    s += (s.empty() ? "" : ", ") + std::string(name);
  }
  return s;
}

// The daemon's value for a changed member, or NULL with the refusal in *why.
GVariant *to_daemon(const IsvcField &f, const IsvcOffer &o, const IsvcValue &v, const std::string &label,
                    std::string *why) {
  const std::string range = format_float(o.min) + " .. " + format_float(o.max);
  switch (f.kind) {
    case ISVC_NUMBER: {
      double x = v.number;
      // The int32 bounds are tested before the cast, because converting a double outside them to
      // an integer is undefined in C++. A value such as 50.5 fails the floor comparison and is
      // refused, not rounded.
      if (x != floor(x) || x < G_MININT32 || x > G_MAXINT32)
        *why = label + ": the camera takes whole numbers for " + f.name;
      else if (x < o.daemon_min || x > o.daemon_max)
        *why = label + ": outside the allowed range " + range;
      else
        return g_variant_new_int32(static_cast<gint32>(x));
      return nullptr;
    }
    case ISVC_LEVEL: {
      // One step is 0.01: the daemon's 0..100.
      double daemon = static_cast<double>(v.number) * 100.0;
      // A decimal level such as 0.07 has no exact binary form, so its product with 100 may miss 7
      // by a tiny amount. The value is rounded first and accepted if the distance lies within
      // tolerance; the range test then uses the rounded step, so 0.07 is sent as 7.
      double step = nearbyint(daemon);
      if (fabs(daemon - step) > kTolerance * fmax(1.0, fabs(daemon)) || step < G_MININT32 || step > G_MAXINT32)
        *why = label + ": the camera takes levels in steps of 0.01";
      else if (step < o.daemon_min || step > o.daemon_max)
        *why = label + ": outside the allowed range " + range;
      else
        return g_variant_new_int32(static_cast<gint32>(step));
      return nullptr;
    }
    case ISVC_MODE:
      // The request's mode is looked up among the camera's own choices and replaced by the
      // daemon's word for it. A mode the camera lacks leaves the loop and gets the refusal below,
      // which lists what is allowed.
      for (guint i = 0; i < o.n_choices; i++)
        if (o.choices[i].value == v.mode) return g_variant_new_string(o.choices[i].word);
      break;
    case ISVC_STRING_MODE:
      for (guint i = 0; i < o.n_choices && v.text != nullptr; i++)
        if (g_ascii_strcasecmp(o.choices[i].text, v.text) == 0) return g_variant_new_string(o.choices[i].word);
      break;
    case ISVC_ECHO:
      return nullptr;
  }
  *why = label + ": not a mode the camera offers; allowed: " + allowed(f, o);
  return nullptr;
}

struct Check {
  IsvcCamera *cam;
  const tt__ImagingSettings20 *now;
  std::vector<std::string> refusals;
  std::vector<Pending> pending;

  // Releases the values of a request that was refused. After send() the vector is empty and this
  // does nothing.
  ~Check() {
    for (Pending &p : pending) g_variant_unref(p.value);
  }

  void refuse(const std::string &why) { refusals.push_back(why); }

  void member(const IsvcAssignment &a) {
    const IsvcField &f = kRows[a.field].field;
    const IsvcValue &w = a.value;
    if (!w.present) return;
    const std::string label = a.label ? a.label : std::string(f.name) + "=" + value_text(f, w);
    if (numeric(f) && !isfinite(w.number)) {
      refuse(label + ": not a finite number");
      return;
    }
    if (f.kind == ISVC_STRING_MODE && w.text == nullptr) return;
    IsvcValue c = kRows[a.field].read(*now);
    if (c.present && same(f, w, c)) return;  // an echo: accepted, nothing to write
    if (!f.daemon) {
      if (f.key == LUMO_KEY_FOCUS_AUTO_FOCUS_MODE)
        refuse(std::string(f.name) + ": set by the focus functions, not by the control daemon");
      else
        refuse(std::string(f.name) + ": cannot be written on this camera");
      return;
    }
    const IsvcOffer &o = cam->offers[a.field];
    if (!o.present || lumo_get_property_name(&cam->props, f.key) == nullptr) {
      refuse(std::string(f.name) + ": the camera does not offer this setting");
      return;
    }
    std::string why;
    GVariant *v = to_daemon(f, o, w, label, &why);
    if (v == nullptr) {
      refuse(why);
      return;
    }
    pending.push_back({f.key, g_variant_ref_sink(v), a.field});
  }

  // Exposure.Window cannot be written: given, it must equal the current
  // window, all four edges.  An edge left out counts as 0 in a record (as a
  // binding that holds the schema's required edges as plain floats reads
  // it), and as the current edge among assignments, where every member
  // not named stays as it is.
  bool absent_edge_is_current = false;

  void window(const std::vector<const IsvcAssignment *> &edges) {
    bool given = false;
    for (const IsvcAssignment *a : edges) given = given || a->value.present;
    if (!given) return;
    const tt__Rectangle *current = now->Exposure ? now->Exposure->Window : nullptr;
    bool same_edges = current != nullptr;
    for (const IsvcAssignment *a : edges) {
      const IsvcValue &w = a->value;
      if (w.present && !isfinite(w.number)) {
        refuse(std::string(kRows[a->field].field.name) + "=" + format_float(w.number) + ": not a finite number");
        return;
      }
      IsvcValue c = kRows[a->field].read(*now);
      const double now_edge = c.present ? c.number : 0;
      const double want = w.present ? w.number : absent_edge_is_current ? now_edge : 0;
      same_edges = same_edges && same_float(want, now_edge);
    }
    if (!same_edges) refuse("Exposure.Window: cannot be written on this camera");
  }

  void run(const IsvcAssignment *a, guint n) {
    std::vector<const IsvcAssignment *> edges;
    IsvcAssignment absent[4];
    guint n_absent = 0;
    std::vector<bool> given(kRowCount, false);
    for (guint i = 0; i < n; i++) {
      if (a[i].field >= kRowCount) continue;
      if (a[i].value.present) {
        if (given[a[i].field]) {
          refuse(std::string(kRows[a[i].field].field.name) + ": given twice");
          continue;
        }
        given[a[i].field] = true;
      }
      if (kRows[a[i].field].window_edge)
        edges.push_back(&a[i]);
      else
        member(a[i]);
    }
    if (!edges.empty()) {
      // The edges not given, as absent members.
      for (guint r = 0; r < kRowCount; r++) {
        if (!kRows[r].window_edge) continue;
        bool seen = false;
        for (const IsvcAssignment *e : edges) seen = seen || e->field == r;
        if (!seen && n_absent < G_N_ELEMENTS(absent)) {
          absent[n_absent] = IsvcAssignment{r, IsvcValue{FALSE, 0, 0, nullptr}, nullptr};
          edges.push_back(&absent[n_absent++]);
        }
      }
      window(edges);
    }
  }
};

// One refusal is enough to stop the whole request: nothing is sent, not even the members that
// passed. The refusals are returned twice, joined with "; " in the reason and one by one in an
// array.
void finish(Check &check, IsvcSetResult *out) {
  if (!check.refusals.empty()) {
    std::string reason;
    for (const std::string &r : check.refusals) reason += (reason.empty() ? "" : "; ") + r;
    set_reason(out, ISVC_SET_INVALID, reason);
    // The spare zeroed slot is the null terminator that g_strfreev needs when the result is
    // cleared.
    out->refusals = g_new0(char *, check.refusals.size() + 1);
    for (size_t i = 0; i < check.refusals.size(); i++) out->refusals[i] = g_strdup(check.refusals[i].c_str());
    return;
  }
  send(check.cam->props.source, check.pending, out);
}

// Open content (xs:any elements) of a record in bindings that keep it
// (gSOAP's default: int __size; char **__any;).
template <typename T, typename = void>
struct OpenElements {
  // Chosen when the binding's struct has no __size member, so that the callers compile against
  // either form and see no open content.
  static int count(const T *) { return 0; }
};
template <typename T>
struct OpenElements<T, std::void_t<decltype(T::__size)>> {
  static int count(const T *r) { return r ? r->__size : 0; }
};
template <typename T>
int open_elements(const T *r) {
  // A null record counts as 0 in both forms, so callers can pass optional parts of a request
  // without a test of their own.
  return OpenElements<T>::count(r);
}

// Members of a request that the library never reports, so that any of them
// present is a change, and that nothing here writes.
void refuse_unknown_members(const tt__ImagingSettings20 &s, Check &check) {
  // Presence alone is refused here, whatever the value, as there is no current value to compare
  // with. Each optional level is tested for null before the next one is read.
  if (open_elements(&s) > 0) check.refuse("unknown elements cannot be written");
  if (s.Focus && (s.Focus->Extension || s.Focus->AFMode)) check.refuse("Focus.AFMode cannot be written");
  if (s.WhiteBalance && s.WhiteBalance->Extension) check.refuse("WhiteBalance.Extension cannot be written");
  const tt__ImagingSettingsExtension20 *e = s.Extension;
  if (e == nullptr) return;
  if (open_elements(e) > 0) check.refuse("Extension: unknown elements cannot be written");
  if (e->ImageStabilization && e->ImageStabilization->Extension)
    check.refuse("Extension.ImageStabilization.Extension cannot be written");
  if (e->Extension && e->Extension->__sizeIrCutFilterAutoAdjustment > 0)
    check.refuse("Extension.IrCutFilterAutoAdjustment cannot be written");
  if (open_elements(e->Extension) > 0) check.refuse("Extension.Extension: unknown elements cannot be written");
  const tt__ImagingSettingsExtension203 *e3 = e->Extension ? e->Extension->Extension : nullptr;
  if (e3 == nullptr) return;
  if (open_elements(e3) > 0) check.refuse("Extension.Extension.Extension: unknown elements cannot be written");
  if (e3->ToneCompensation && e3->ToneCompensation->Extension)
    check.refuse("Extension.ToneCompensation.Extension cannot be written");
  if (e3->Defogging && e3->Defogging->Extension) check.refuse("Extension.Defogging.Extension cannot be written");
  if (open_elements(e3->NoiseReduction) > 0)
    check.refuse("Extension.NoiseReduction: unknown elements cannot be written");
  if (e3->Extension) check.refuse("Extension.Extension.Extension.Extension cannot be written");
}

// Zeroes the result without freeing what it held, so a result used before must go through
// isvc_set_result_clear first. Returns false, with the reason set, when there are no options to
// check against.
bool ready(IsvcCamera *cam, IsvcSetResult *out) {
  *out = IsvcSetResult{};
  if (cam == nullptr || !cam->options) {
    set_reason(out, ISVC_SET_NO_ANSWER, "the camera's options were not read");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Drops the references and strings the result owns and zeroes it, so a second call finds nothing
// left to free.
void isvc_set_result_clear(IsvcSetResult *r) {
  if (r == nullptr) return;
  for (guint i = 0; i < r->n_writes; i++) g_variant_unref(r->writes[i].value);
  g_free(r->writes);
  g_free(r->reason);
  g_strfreev(r->refusals);
  *r = IsvcSetResult{};
}

void isvc_set_assignments(IsvcCamera *cam, const IsvcAssignment *a, guint n, IsvcSetResult *out) {
  if (!ready(cam, out)) return;
  Check check{cam, isvc_camera_settings(cam, nullptr, nullptr), {}, {}};
  check.absent_edge_is_current = true;
  check.run(a, n);
  finish(check, out);
}

void isvc_set_settings(IsvcCamera *cam, const struct tt__ImagingSettings20 *want, IsvcSetResult *out) {
  isvc_set_settings_read(cam, want, nullptr, 0, out);
}

void isvc_set_settings_read(IsvcCamera *cam, const struct tt__ImagingSettings20 *want, const char *const *skipped,
                            guint n_skipped, IsvcSetResult *out) {
  if (!ready(cam, out)) return;
  if (want == nullptr) {
    set_reason(out, ISVC_SET_INVALID, "No ImagingSettings");
    return;
  }
  std::vector<IsvcAssignment> members;
  for (guint i = 0; i < kRowCount; i++) members.push_back(IsvcAssignment{i, kRows[i].read(*want), nullptr});
  Check check{cam, isvc_camera_settings(cam, nullptr, nullptr), {}, {}};
  check.run(members.data(), static_cast<guint>(members.size()));
  refuse_unknown_members(*want, check);
  for (guint i = 0; i < n_skipped; i++)
    check.refuse(std::string(skipped[i] ? skipped[i] : "?") +
                 ": skipped by the reader (in no namespace or another, given twice, or unknown); nothing was written");
  finish(check, out);
}

// Writes raw keys and values without comparing them with options or current settings; the property
// map test in send() still applies. G_MAXUINT as the field says that the write belongs to no table
// row. Floating values are taken over, others gain a reference.
void isvc_save(gint32 source, const gint32 *keys, GVariant *const *values, guint n, IsvcSetResult *out) {
  *out = IsvcSetResult{};
  std::vector<Pending> pending;
  for (guint i = 0; i < n; i++) pending.push_back({keys[i], g_variant_ref_sink(values[i]), G_MAXUINT});
  send(source, pending, out);
}

// Turns log lines into one readable text. "B P I.M failed: GDBus.Error:org.x.Bad: too high" is cut
// after the mark, then split at the first ": " past the prefix, giving "too high [org.x.Bad]". A
// line without the mark is kept whole, and equal reasons appear once.
char *isvc_daemon_reasons(const char *const *lines, guint n) {
  const std::string mark = " failed: ";
  const std::string remote = "GDBus.Error:";
  std::vector<std::string> seen;
  std::string out;
  for (guint i = 0; i < n; i++) {
    std::string line = lines[i] ? lines[i] : "";
    size_t at = line.find(mark);
    std::string reason = at == std::string::npos ? line : line.substr(at + mark.size());
    if (reason.compare(0, remote.size(), remote) == 0) {
      size_t end = reason.find(": ", remote.size());
      if (end != std::string::npos)
        reason = reason.substr(end + 2) + " [" + reason.substr(remote.size(), end - remote.size()) + "]";
    }
    bool repeat = false;
    for (const std::string &s : seen) repeat = repeat || s == reason;
    if (repeat) continue;
    seen.push_back(reason);
    out += (out.empty() ? "" : "; ") + reason;
  }
  return out.empty() ? nullptr : g_strdup(out.c_str());
}

gboolean isvc_source_count(guint32 *count) {
  // The library reads the count once, from the daemon it chose, and keeps
  // it; lumo_exists_video_source answers from it, so the count is the first
  // token it refuses (found in a few dozen calls, none of which go to the
  // bus once the count is known).  Refused at token 0: no source, or the
  // count is not known.
  auto exists = [](guint32 n) {
    char token[16];
    g_snprintf(token, sizeof token, "%u", n);
    gint32 source = 0;
    guint32 reserved = 0;
    return lumo_exists_video_source(token, &source, &reserved) != FALSE;
  };
  if (!exists(0)) return FALSE;
  guint32 lo = 1, hi = 2;  // exists(lo - 1); the count lies in [lo, hi) once !exists(hi - 1)
  while (exists(hi - 1)) {
    if (hi >= G_MAXINT32 / 2) return FALSE;
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > 1) {
    guint32 mid = lo + (hi - lo) / 2;
    if (exists(mid - 1))
      lo = mid;
    else
      hi = mid;
  }
  if (count != nullptr) *count = lo;
  return TRUE;
}

}  // extern "C"
