// set: SetImagingSettings.  The assignments become the members of one
// request, which the imaging layer checks as a whole against GetOptions
// (as it does for the reference server) and then sends in one batch and one
// save.  The tool's own part is reading what a person types: a number is a
// plain decimal, a mode word may come in any letter case and is taken in
// the schema's spelling.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include "commands.h"
#include "messages.h"
#include "options.h"
#include "writes.h"

namespace tool {

namespace {

struct Assignment {
  std::string name, value;
};

bool parse_assignments(const Args &a, std::vector<Assignment> *out) {
  std::set<std::string> seen;
  for (size_t i = 1; i < a.operands.size(); i++) {
    const std::string &op = a.operands[i];
    size_t eq = op.find('=');
    if (eq == std::string::npos || eq == 0) {
      error("'%s' is not NAME=VALUE (see lumo-imaging --help)", op.c_str());
      return false;
    }
    Assignment as{op.substr(0, eq), op.substr(eq + 1)};
    g_autofree char *folded = g_ascii_strdown(as.name.c_str(), -1);
    if (!seen.insert(folded).second) {
      error("%s is given twice", as.name.c_str());
      return false;
    }
    out->push_back(as);
  }
  return true;
}

// The request member of one assignment, or false with the refusal in *why
// (a number that is no plain decimal).  A mode word is taken in any letter
// case; one that names no mode goes to the check as no value of the
// enumeration, which refuses it with the modes the camera offers.
bool member_of(const Field &f, const Assignment &as, const std::string &label, IsvcAssignment *out,
               std::string *why) {
  *out = IsvcAssignment{field_index(f), IsvcValue{TRUE, 0, 0, nullptr}, label.c_str()};
  if (f.kind == ISVC_STRING_MODE) {
    out->value.text = as.value.c_str();
  } else if (f.enum_names != nullptr) {
    if (!enum_value(f, as.value.c_str(), &out->value.mode)) out->value.mode = -1;
  } else {
    double v = 0;
    if (!isvc_parse_decimal(as.value.c_str(), &v)) {
      *why = label + ": not a number";
      return false;
    }
    // The value as a SOAP client sends it: an xs:float.
    out->value.number = static_cast<float>(v);
  }
  return true;
}

// The daemon property a setting key names, for the report.
const char *property_of(gint32 key) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  auto *e = map ? static_cast<const VornOnvifMapEntry *>(g_hash_table_lookup(map, GINT_TO_POINTER(key))) : nullptr;
  return e ? e->name : "?";
}

void report_written(const std::vector<std::string> &labels, const std::vector<Write> &writes) {
  for (size_t i = 0; i < writes.size(); i++) {
    g_autofree char *v = g_variant_print(writes[i].value.get(), FALSE);
    printf("%s: written as %s = %s\n", labels[i].c_str(), property_of(writes[i].key), v);
  }
}

int finish(gint32 source, const std::vector<std::string> &labels, const std::vector<Write> &writes) {
  std::string why;
  if (!save_writes(source, writes, &why)) {
    error("the camera refused the settings: %s", why.c_str());
    return kExitFail;
  }
  report_written(labels, writes);
  return kExitOk;
}

int set_raw(Daemon d, gint32 source, const std::vector<Assignment> &assignments) {
  GHashTable *map = nullptr;
  vorn_onvif_get_map(&map);
  std::vector<Write> writes;
  std::vector<std::string> labels;
  bool refused = false;
  for (const Assignment &as : assignments) {
    const VornOnvifMapEntry *entry = nullptr;
    GHashTableIter iter;
    gpointer k, v;
    g_hash_table_iter_init(&iter, map);
    while (entry == nullptr && g_hash_table_iter_next(&iter, &k, &v)) {
      auto *e = static_cast<const VornOnvifMapEntry *>(v);
      if (strcmp(e->name, as.name.c_str()) == 0) entry = e;
    }
    if (entry == nullptr) {
      error("refused: %s is no property of the %s daemon's property map", as.name.c_str(), daemon_info(d).label);
      refused = true;
      continue;
    }
    // A whole number goes as int32, anything else as a string; quotes make
    // a string of a number ('100' for a word such as ExposurePriority's).
    gint64 n = 0;
    const std::string &text = as.value;
    GVariant *value = nullptr;
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
      value = g_variant_new_string(text.substr(1, text.size() - 2).c_str());
    else if (g_ascii_string_to_signed(text.c_str(), 10, G_MININT32, G_MAXINT32, &n, nullptr))
      value = g_variant_new_int32(static_cast<gint32>(n));
    else
      value = g_variant_new_string(text.c_str());
    writes.push_back({entry->key, vorn::VariantRef(value)});
    labels.push_back(as.name + "=" + as.value);
  }
  if (refused) {
    error("nothing was written");
    return kExitFail;
  }
  return finish(source, labels, writes);
}

// Two settings are read from other properties than they are written to;
// a person who sets one and reads it back deserves to know why it may not
// show.
void explain_couplings(LumoProperties *p, const std::vector<Assignment> &assignments) {
  for (const Assignment &as : assignments) {
    const Field &f = *find_field(as.name.c_str());
    if (f.key == LUMO_KEY_TONE_COMPENSATION_MODES) {
      note("the camera reports %s from its tone compensation level (%s: ON when not 0); "
           "set Extension.ToneCompensation.Level=0 to see OFF",
           f.name, lumo_get_property_name(p, f.read_key));
    } else if (f.key == LUMO_KEY_NOISE_REDUCTION_LEVEL) {
      g_autoptr(GVariant) on = nullptr;
      if (lumo_lookup_value(p, LUMO_KEY_NOISE_REDUCTION, &on) && g_variant_is_of_type(on, G_VARIANT_TYPE_STRING) &&
          g_ascii_strcasecmp(g_variant_get_string(on, nullptr), "off") == 0)
        note("the camera's noise reduction is off (%s = 'off'); it reports %s as 0 until it is on",
             lumo_get_property_name(p, LUMO_KEY_NOISE_REDUCTION), f.name);
    }
  }
}

}  // namespace

int run_set(const Args &a) {
  std::vector<Assignment> assignments;
  if (!parse_assignments(a, &assignments)) return kExitUsage;
  if (!a.raw) {
    for (const Assignment &as : assignments) {
      if (find_field(as.name.c_str()) == nullptr) {
        std::string writable, echoed;
        for (size_t i = 0; i < field_count(); i++) {
          std::string &list = field(i).kind == ISVC_ECHO ? echoed : writable;
          list += (list.empty() ? "" : ", ") + std::string(field(i).name);
        }
        error("unknown setting %s; settings: %s; accepted only unchanged: %s", as.name.c_str(), writable.c_str(),
              echoed.c_str());
        return kExitUsage;
      }
    }
  }
  Daemon d;
  if (!require_daemon(&d)) return kExitFail;
  gint32 source = 0;
  if (int rc = resolve_token(d, a.operands[0].c_str(), &source)) return rc;
  if (a.raw) return set_raw(d, source, assignments);

  // ONVIF: a SetImagingSettings with one invalid value changes nothing, so
  // the request is checked as a whole before anything is sent.
  Request req(source);
  Options options;
  if (!read_options(req, &options)) return kExitFail;
  std::vector<std::string> labels;
  for (const Assignment &as : assignments) labels.push_back(std::string(find_field(as.name.c_str())->name) + "=" + as.value);
  std::vector<IsvcAssignment> members;
  std::vector<std::string> refusals;
  for (size_t i = 0; i < assignments.size(); i++) {
    const Field &f = *find_field(assignments[i].name.c_str());
    IsvcAssignment m;
    std::string why;
    if (member_of(f, assignments[i], labels[i], &m, &why))
      members.push_back(m);
    else
      refusals.push_back(why);
  }
  if (refusals.empty()) {
    IsvcSetResult result;
    isvc_set_assignments(options.camera.get(), members.data(), static_cast<guint>(members.size()), &result);
    int rc = kExitOk;
    if (result.verdict == ISVC_SET_INVALID) {
      for (char **r = result.refusals; r && *r; r++) refusals.push_back(*r);
    } else if (result.verdict != ISVC_SET_OK) {
      error("the camera refused the settings: %s", result.reason);
      rc = kExitFail;
    } else {
      for (guint i = 0; i < result.n_writes; i++) {
        const IsvcWrite &w = result.writes[i];
        const std::string *label = nullptr;
        for (size_t k = 0; k < members.size() && label == nullptr; k++)
          if (members[k].field == w.field) label = &labels[k];
        g_autofree char *v = g_variant_print(w.value, FALSE);
        printf("%s: written as %s = %s\n", label ? label->c_str() : "?", property_of(w.key), v);
      }
      if (result.n_writes == 0) note("nothing was written: every value is the camera's current one");
    }
    isvc_set_result_clear(&result);
    if (refusals.empty()) {
      if (rc == kExitOk) explain_couplings(isvc_camera_props(options.camera.get()), assignments);
      return rc;
    }
  }
  for (const std::string &r : refusals) error("refused: %s", r.c_str());
  error("nothing was written");
  return kExitFail;
}

}  // namespace tool
