// check: a self-test of the camera's imaging answers by the rules that
// ONVIF conformance testing applies to GetOptions, GetImagingSettings and
// SetImagingSettings.  Read-only by default; --write adds the write rules
// and restores the original settings at the end, also after SIGINT or
// SIGTERM (noticed between steps).
#include <glib-unix.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "commands.h"
#include "format.h"
#include "messages.h"
#include "options.h"
#include "writes.h"

namespace tool {

namespace {

// Outcome of one rule. It passes when ran is true and failures is empty, so a rule function only
// adds text for what it finds wrong. A rule that had nothing to test clears ran and gives the
// reason in skipped.
struct Rule {
  Rule(const char *i, const char *t) : id(i), title(t) {}
  const char *id;
  const char *title;
  bool ran = true;
  std::string skipped;  // why it did not run
  std::vector<std::string> failures;
};

// One read of the settings together with its text form. Each Reading owns its own Request, so
// several can be held and compared side by side. The record is usable only as long as req lives.
struct Reading {
  std::unique_ptr<Request> req;  // holds the arena of the record
  tt__ImagingSettings20 settings{};
  std::string text;
};

// A value to write in a test, with what the settings reader should report.
struct Probe {
  std::string label;  // "Brightness=0"
  vorn::VariantRef value;
  IsvcValue expected;
};

bool same_value(const Field &f, const IsvcValue &a, const IsvcValue &b) {
  if (a.present != b.present) return false;
  if (!a.present) return true;
  switch (f.kind) {
    case ISVC_NUMBER:
    case ISVC_LEVEL:
      return a.number == b.number;
    case ISVC_MODE:
      return a.mode == b.mode;
    case ISVC_STRING_MODE:
      return g_strcmp0(a.text, b.text) == 0;
    case ISVC_ECHO:
      return f.enum_names ? a.mode == b.mode : a.number == b.number;
  }
  return false;
}

// What changed between two settings texts, line by line.
std::string difference(const std::string &before, const std::string &after) {
  // Sets make the comparison independent of line order. When a line "A 1" becomes "A 2", it is
  // missing from one set in each direction and the result is "was A 1; now A 2".
  auto lines = [](const std::string &t) {
    std::set<std::string> s;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) s.insert(l);
    return s;
  };
  std::set<std::string> b = lines(before), a = lines(after);
  std::string out;
  for (const std::string &l : b)
    if (!a.count(l)) out += (out.empty() ? "" : "; ") + ("was " + l);
  for (const std::string &l : a)
    if (!b.count(l)) out += (out.empty() ? "" : "; ") + ("now " + l);
  return out;
}

// Clamps first, since converting a double outside the int32 range is undefined in C++. 3e9 becomes
// G_MAXINT32, and a NaN becomes G_MININT32 because fmax returns its other argument.
gint32 to_int32(double v) { return static_cast<gint32>(fmin(fmax(v, G_MININT32), G_MAXINT32)); }

// Runs the rules against one video source. run() reads the options and two sets of settings and
// judges them, and with a_.write it goes on to write test values. A key enters touched_ before it
// is written, and restore() writes those keys back from originals_. A signal only sets signal_,
// which the steps poll, so a run stopped after its first write still reaches restore().
class Checker {
 public:
  Checker(const Args &a, gint32 source) : a_(a), source_(source) {}
  int run();

 private:
  bool read(Reading *r);
  void pause(const std::string &step);
  bool interrupted();
  void rule_ranges(Rule &r);
  void rule_values(Rule &r, const Reading &now);
  bool remember_originals();
  bool writable(const Field &f, const Reading &now) const;
  std::vector<Probe> probes(const Field &f, const FieldOptions &fo) const;
  void rule_read_back(Rule &r, const Reading &now);
  void rule_invalid(Rule &r, const Reading &now);
  bool restore(std::string *why);
  int report(const std::vector<const Rule *> &rules);

  static gboolean on_sigint(gpointer self);
  static gboolean on_sigterm(gpointer self);
  static gboolean on_stdin(GIOChannel *, GIOCondition, gpointer self);
  void signalled(int signum);

  const Args &a_;
  gint32 source_;
  std::unique_ptr<Request> options_req_;
  Options options_;
  std::map<gint32, vorn::VariantRef> originals_;  // daemon values by key
  std::set<gint32> touched_;
  std::string original_text_;
  int signal_ = 0;
  bool stdin_open_ = true;
  // Non-null only while pause() runs its loop. on_stdin uses it without a test, so the input watch
  // must not outlive the loop.
  GMainLoop *pause_loop_ = nullptr;
};

// GLib calls this from the main context, not from the signal handler itself, so it runs only while
// pause() loops or interrupted() handles pending events. Staying attached means that a second
// Ctrl-C does not kill the tool in the middle of restoring.
gboolean Checker::on_sigint(gpointer self) {
  static_cast<Checker *>(self)->signalled(SIGINT);
  return G_SOURCE_CONTINUE;
}

gboolean Checker::on_sigterm(gpointer self) {
  static_cast<Checker *>(self)->signalled(SIGTERM);
  return G_SOURCE_CONTINUE;
}

// The first signal decides the exit status. Later ones can still end a pause.
void Checker::signalled(int signum) {
  if (signal_ == 0) signal_ = signum;
  if (pause_loop_ != nullptr) g_main_loop_quit(pause_loop_);
}

// One byte per call, so that a line meant for the next pause stays unread.
gboolean Checker::on_stdin(GIOChannel *, GIOCondition, gpointer self) {
  auto *c = static_cast<Checker *>(self);
  char ch = 0;
  ssize_t n = ::read(STDIN_FILENO, &ch, 1);
  // End of input or a read error ends this pause and turns the later ones off, so the check runs
  // on without waiting.
  if (n <= 0) {
    c->stdin_open_ = false;
    g_main_loop_quit(c->pause_loop_);
    return G_SOURCE_REMOVE;
  }
  if (ch == '\n') g_main_loop_quit(c->pause_loop_);
  return G_SOURCE_CONTINUE;
}

// Returns at once unless pausing was asked for, input is still open and no signal has come.
// Otherwise it waits until a newline, the end of input or a signal stops the loop.
void Checker::pause(const std::string &step) {
  if (!a_.pause || !stdin_open_ || signal_ != 0) return;
  printf("PAUSE %s\n", step.c_str());
  // Standard output is buffered when it goes to a pipe. Without the flush a script would wait for
  // the PAUSE line while the tool waits for the script.
  fflush(stdout);
  g_autoptr(GIOChannel) ch = g_io_channel_unix_new(STDIN_FILENO);
  pause_loop_ = g_main_loop_new(nullptr, FALSE);
  guint id = g_io_add_watch(ch, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, this);
  g_main_loop_run(pause_loop_);
  // At the end of input on_stdin has already removed the watch by its return value. In the other
  // cases it has to go now, or it would later use a loop that has been freed.
  if (stdin_open_) g_source_remove(id);
  g_main_loop_unref(pause_loop_);
  pause_loop_ = nullptr;
}

// Signals are noticed only when the main context runs, so this first handles what is pending,
// without blocking, and then looks at signal_. Long steps have to call it between writes.
bool Checker::interrupted() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return signal_ != 0;
}

// The fresh Request gives each reading its own arena and snapshot, so an earlier reading stays
// intact for comparison.
bool Checker::read(Reading *r) {
  r->req = std::make_unique<Request>(source_);
  if (!read_settings(*r->req, &r->settings)) return false;
  r->text = settings_text(r->settings);
  return true;
}

void Checker::rule_ranges(Rule &r) {
  for (size_t i = 0; i < field_count(); i++) {
    const FieldOptions &fo = options_.fields[i];
    if (fo.has_range && !(fo.min <= fo.max))
      r.failures.push_back(std::string(field(i).name) + ": Min " + format_float(fo.min) + " > Max " +
                           format_float(fo.max));
  }
}

void Checker::rule_values(Rule &r, const Reading &now) {
  for (size_t i = 0; i < field_count(); i++) {
    const Field &f = field(i);
    const FieldOptions &fo = options_.fields[i];
    IsvcValue v = field_value(f, now.settings);
    if (!v.present) continue;
    // A member reported only: GetOptions offers something for it only when
    // it comes from the focus functions.
    if (f.kind == ISVC_ECHO && !fo.present) continue;
    std::string name = f.name, shown = value_text(f, v);
    if (!fo.present) {
      r.failures.push_back(name + ": reported " + shown + ", but GetOptions offers nothing for it");
      continue;
    }
    bool inside = false;
    std::string allowed;
    switch (f.kind) {
      case ISVC_NUMBER:
      case ISVC_LEVEL:
        inside = v.number >= fo.min && v.number <= fo.max;
        allowed = format_float(fo.min) + " .. " + format_float(fo.max);
        break;
      case ISVC_MODE:
      case ISVC_ECHO:
        for (const auto &m : fo.modes) {
          inside = inside || m.second == v.mode;
          allowed += (allowed.empty() ? "" : ", ") + std::string(enum_name(f, m.second));
        }
        break;
      case ISVC_STRING_MODE:
        for (const auto &w : fo.words) {
          inside = inside || g_strcmp0(w.second.c_str(), v.text) == 0;
          allowed += (allowed.empty() ? "" : ", ") + w.second;
        }
        break;
    }
    if (!inside) r.failures.push_back(name + ": " + shown + " is outside " + allowed);
  }
}

bool Checker::remember_originals() {
  Request req(source_);
  if (!lumo_get_properties(req.props())) {
    error("could not read the daemon's values of video source %d to restore them later", source_);
    return false;
  }
  for (size_t i = 0; i < field_count(); i++) {
    GVariant *v = nullptr;
    if (field(i).daemon && lumo_lookup_value(req.props(), field(i).key, &v)) originals_[field(i).key] = vorn::VariantRef(v);
  }
  return true;
}

// A field the rules write: offered, reported, read from the key it is
// written to, and with a daemon value to restore.  The tone compensation
// mode is not: it is written as LUMO_KEY_TONE_COMPENSATION_MODES but read
// from LUMO_KEY_TONE_COMPENSATION.
bool Checker::writable(const Field &f, const Reading &now) const {
  return f.daemon && f.key == f.read_key && options_.of(f).present && field_value(f, now.settings).present &&
         originals_.count(f.key) > 0;
}

std::vector<Probe> Checker::probes(const Field &f, const FieldOptions &fo) const {
  std::vector<Probe> out;
  auto add = [&](GVariant *value, IsvcValue expected) {
    expected.present = true;
    out.push_back({std::string(f.name) + "=" + value_text(f, expected), vorn::VariantRef(value), expected});
  };
  switch (f.kind) {
    case ISVC_NUMBER:
    case ISVC_LEVEL: {
      // The two ends of the range, as the daemon's whole numbers.
      double lo = ceil(f.kind == ISVC_LEVEL ? fo.daemon_min : fo.min);
      double hi = floor(f.kind == ISVC_LEVEL ? fo.daemon_max : fo.max);
      if (lo > hi) break;
      for (double end : {lo, hi}) {
        if (end == hi && hi == lo && !out.empty()) break;
        IsvcValue e{};
        e.number = static_cast<float>(to_int32(end));
        if (f.kind == ISVC_LEVEL) normalize(&e.number, 100, 0);
        add(g_variant_new_int32(to_int32(end)), e);
      }
      break;
    }
    case ISVC_MODE:
      for (const auto &m : fo.modes) {
        IsvcValue e{};
        e.mode = m.second;
        add(g_variant_new_string(m.first.c_str()), e);
      }
      break;
    case ISVC_STRING_MODE:
      for (const auto &w : fo.words) {
        IsvcValue e{};
        e.text = w.second.c_str();  // the options outlive the check
        add(g_variant_new_string(w.first.c_str()), e);
      }
      break;
    case ISVC_ECHO:  // never written
      break;
  }
  return out;
}

void Checker::rule_read_back(Rule &r, const Reading &now) {
  int tested = 0;
  for (size_t i = 0; i < field_count() && !interrupted(); i++) {
    const Field &f = field(i);
    if (!writable(f, now)) continue;
    for (const Probe &p : probes(f, options_.fields[i])) {
      tested++;
      touched_.insert(f.key);
      std::string why;
      if (!save_writes(source_, {{f.key, p.value}}, &why)) {
        r.failures.push_back(p.label + ": refused although GetOptions allows it: " + why);
        continue;
      }
      pause("read-back " + p.label);
      Reading back;
      if (!read(&back)) {
        r.failures.push_back(p.label + ": the settings could not be read back");
        continue;
      }
      IsvcValue got = field_value(f, back.settings);
      if (!same_value(f, got, p.expected))
        r.failures.push_back(p.label + ": read back " + value_text(f, got));
      if (interrupted()) return;
    }
    // Each field goes back to its value before the next one is tried.
    std::string why;
    save_writes(source_, {{f.key, originals_[f.key]}}, &why);
  }
  if (tested == 0) {
    r.ran = false;
    r.skipped = "the camera offers no setting that can be written and read back";
  }
}

void Checker::rule_invalid(Rule &r, const Reading &now) {
  // The out-of-range value: one past an end of a numeric range.
  const Field *bad_field = nullptr;
  gint32 bad = 0;
  std::string allowed;
  for (size_t i = 0; i < field_count() && bad_field == nullptr; i++) {
    const Field &f = field(i);
    const FieldOptions &fo = options_.fields[i];
    if (f.kind != ISVC_NUMBER || !writable(f, now) || !(fo.min <= fo.max)) continue;
    if (fo.max < static_cast<float>(G_MAXINT32)) {
      bad = to_int32(floor(fo.max) + 1);
    } else if (fo.min > static_cast<float>(G_MININT32)) {
      bad = to_int32(ceil(fo.min) - 1);
    } else {
      continue;
    }
    bad_field = &f;
    allowed = format_float(fo.min) + " .. " + format_float(fo.max);
  }
  if (bad_field == nullptr) {
    r.ran = false;
    r.skipped = "no numeric setting has room outside its range";
    return;
  }
  // The valid value: another setting changed to something it offers.
  std::vector<Write> request;
  std::string valid_label;
  for (size_t i = 0; i < field_count() && request.empty(); i++) {
    const Field &f = field(i);
    if (&f == bad_field || !writable(f, now)) continue;
    for (const Probe &p : probes(f, options_.fields[i])) {
      if (same_value(f, p.expected, field_value(f, now.settings))) continue;
      request.push_back({f.key, p.value});
      valid_label = p.label + " with ";
      break;
    }
  }
  std::string bad_label = std::string(bad_field->name) + "=" + std::to_string(bad);
  request.push_back({bad_field->key, vorn::VariantRef(g_variant_new_int32(bad))});
  for (const Write &w : request) touched_.insert(w.key);

  Reading before;
  if (!read(&before)) {
    r.failures.push_back("the settings could not be read before the request");
    return;
  }
  // Sent through the library as it is, without the check against GetOptions
  // that `set` makes: the camera itself has to refuse it.
  if (save_writes(source_, request, nullptr))
    r.failures.push_back("the camera accepted " + valid_label + bad_label + " (allowed " + allowed + ")");
  pause("after-invalid-request");
  Reading after;
  if (!read(&after)) {
    r.failures.push_back("the settings could not be read after the request");
    return;
  }
  if (after.text != before.text)
    r.failures.push_back("after " + valid_label + bad_label + " the settings changed: " +
                         difference(before.text, after.text));
}

// Writes the original values of the touched keys in a single request, then reads the settings to
// confirm that their text matches the first reading. With nothing touched it succeeds without a
// write. On false, *why holds the reason.
bool Checker::restore(std::string *why) {
  if (touched_.empty()) return true;
  std::vector<Write> writes;
  // The lookup finds an existing entry, because writable() demands one before a key can get into
  // touched_.
  for (gint32 key : touched_) writes.push_back({key, originals_[key]});
  if (!save_writes(source_, writes, why)) return false;
  Reading now;
  if (!read(&now)) {
    *why = "the settings could not be read after restoring them";
    return false;
  }
  if (now.text != original_text_) {
    *why = "the settings differ from the originals: " + difference(original_text_, now.text);
    return false;
  }
  return true;
}

int Checker::report(const std::vector<const Rule *> &rules) {
  int failed = 0;
  for (const Rule *r : rules) {
    if (!r->ran) {
      printf("SKIP %s: %s (%s)\n", r->id, r->title, r->skipped.c_str());
      continue;
    }
    printf("%s %s: %s\n", r->failures.empty() ? "PASS" : "FAIL", r->id, r->title);
    for (const std::string &f : r->failures) printf("       %s\n", f.c_str());
    // Adds 0 or 1, so the total counts failed rules and not their failure lines. Skipped rules
    // never get here and do not affect the exit status.
    failed += !r->failures.empty();
  }
  if (failed == 0)
    printf("check: every rule holds\n");
  else
    printf("check: %d rule%s failed\n", failed, failed == 1 ? "" : "s");
  return failed == 0 ? kExitOk : kExitFail;
}

int Checker::run() {
  guint sigint = g_unix_signal_add(SIGINT, on_sigint, this);
  guint sigterm = g_unix_signal_add(SIGTERM, on_sigterm, this);
  // Removes the signal sources on every return from run(). They hold a pointer to this Checker,
  // which is gone soon after.
  struct Unwatch {
    guint a, b;
    ~Unwatch() {
      g_source_remove(a);
      g_source_remove(b);
    }
  } unwatch{sigint, sigterm};

  // Held as a member so that the request behind options_ lasts as long as the options are used.
  options_req_ = std::make_unique<Request>(source_);
  if (!read_options(*options_req_, &options_)) return kExitFail;
  Reading first, second;
  if (!read(&first)) return kExitFail;
  pause("second-read");
  // 128 plus the signal number is the shell's convention: 130 for SIGINT, 143 for SIGTERM. Nothing
  // has been written yet, so there is nothing to restore.
  if (interrupted()) return 128 + signal_;
  if (!read(&second)) return kExitFail;

  Rule ranges{"ranges", "every float range of GetOptions has Min <= Max"};
  Rule values{"values", "every value of GetImagingSettings lies inside its GetOptions range or list"};
  Rule stable{"stable", "two reads in a row give the same settings"};
  rule_ranges(ranges);
  rule_values(values, first);
  if (first.text != second.text) stable.failures.push_back(difference(first.text, second.text));
  std::vector<const Rule *> rules = {&ranges, &values, &stable};
  if (!a_.write) return report(rules);

  Rule read_back{"read-back", "each writable setting reads back exactly as written, range ends included"};
  Rule invalid{"invalid-request", "a request with one value out of range is refused and changes nothing"};
  Rule restored{"restore", "the original settings are restored"};
  // The reference text and the daemon values must both be in place before the first write, since
  // restore() needs them.
  original_text_ = first.text;
  if (!remember_originals()) return kExitFail;
  rule_read_back(read_back, first);
  if (!interrupted()) rule_invalid(invalid, first);
  std::string why;
  // Comes before the test for a signal, so an interrupted run goes through it as well.
  if (!restore(&why)) restored.failures.push_back(why);
  if (interrupted()) {
    if (restored.failures.empty())
      error("interrupted: the original settings are restored");
    else
      error("interrupted: restoring the original settings failed: %s", why.c_str());
    return 128 + signal_;
  }
  // The write rules join the report only when the run was not interrupted, as they may have
  // stopped halfway.
  rules.insert(rules.end(), {&read_back, &invalid, &restored});
  return report(rules);
}

}  // namespace

int run_check(const Args &a) {
  Daemon d;
  if (!require_daemon(&d)) return kExitFail;
  gint32 source = 0;
  // parse_args demands one operand for check, so operands[0] exists. A non-zero result is already
  // the exit status, with its message printed.
  if (int rc = resolve_token(d, a.operands[0].c_str(), &source)) return rc;
  Checker c(a, source);
  return c.run();
}

}  // namespace tool
