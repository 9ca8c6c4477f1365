// set: SetImagingSettings.  Each ONVIF value is turned into the daemon's
// form as the SOAP server must (a mode back to its device word through the
// pairs of its enum range, a number to the daemon's int32, a level from
// 0..1 to the daemon's 0..100), the whole request is checked against
// GetOptions before anything is sent, and then everything goes out in one
// batch and one save.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include "commands.h"
#include "format.h"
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

// A decimal number as a person writes it: an optional sign, digits with at
// most one point, an optional exponent, and nothing before or after.  What
// strtod takes besides (hexadecimal, inf, nan, spaces) is refused, and so is
// a number that a double cannot hold (1e400, or 1e-400, which would be 0).
bool parse_number(const std::string &s, double *out) {
  const size_t n = s.size();
  size_t i = 0, digits = 0;
  auto skip_digits = [&](size_t *count) {
    for (; i < n && g_ascii_isdigit(s[i]); i++) (*count)++;
  };
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  skip_digits(&digits);
  if (i < n && s[i] == '.') {
    i++;
    skip_digits(&digits);
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t exponent = 0;
    skip_digits(&exponent);
    if (exponent == 0) return false;
  }
  if (i != n) return false;
  char *end = nullptr;
  double v = g_ascii_strtod(s.c_str(), &end);  // resets errno first
  if (errno == ERANGE || end != s.c_str() + n || !isfinite(v)) return false;
  *out = v;
  return true;
}

std::string allowed_modes(const FieldOptions &fo, const Field &f) {
  std::string s;
  for (const auto &m : fo.modes) s += (s.empty() ? "" : ", ") + std::string(enum_name(*f.enumeration, m.second));
  for (const auto &w : fo.words) s += (s.empty() ? "" : ", ") + w.second;
  return s;
}

// The daemon's value for one ONVIF assignment, or a refusal in *why.
vorn::VariantRef convert(const Field &f, const FieldOptions &fo, const std::string &value, std::string *why) {
  const std::string label = std::string(f.name) + "=" + value;
  switch (f.kind) {
    case FieldKind::Number: {
      double v = 0;
      if (!parse_number(value, &v)) {
        *why = label + ": not a number";
      } else if (v != floor(v) || v < G_MININT32 || v > G_MAXINT32) {
        *why = label + ": the camera takes whole numbers for " + f.name;
      } else if (v < fo.min || v > fo.max) {
        *why = label + ": outside the allowed range " + format_float(fo.min) + " .. " + format_float(fo.max);
      } else {
        return vorn::VariantRef(g_variant_new_int32(static_cast<gint32>(v)));
      }
      return {};
    }
    case FieldKind::Level: {
      double v = 0;
      if (!parse_number(value, &v)) {
        *why = label + ": not a number";
        return {};
      }
      double daemon = v * 100.0;
      double step = nearbyint(daemon);
      if (fabs(daemon - step) > 1e-6 * fmax(1.0, fabs(daemon)) || step < G_MININT32 || step > G_MAXINT32) {
        *why = label + ": the camera takes levels in steps of 0.01";
      } else if (step < fo.daemon_min || step > fo.daemon_max) {
        *why = label + ": outside the allowed range " + format_float(fo.min) + " .. " + format_float(fo.max);
      } else {
        return vorn::VariantRef(g_variant_new_int32(static_cast<gint32>(step)));
      }
      return {};
    }
    case FieldKind::Mode: {
      gint32 wanted = 0;
      if (enum_value(*f.enumeration, value.c_str(), &wanted)) {
        for (const auto &m : fo.modes)
          if (m.second == wanted) return vorn::VariantRef(g_variant_new_string(m.first.c_str()));
      }
      *why = label + ": not a mode the camera offers; allowed: " + allowed_modes(fo, f);
      return {};
    }
    case FieldKind::StringMode:
      for (const auto &w : fo.words)
        if (g_ascii_strcasecmp(w.second.c_str(), value.c_str()) == 0)
          return vorn::VariantRef(g_variant_new_string(w.first.c_str()));
      *why = label + ": not a mode the camera offers; allowed: " + allowed_modes(fo, f);
      return {};
  }
  return {};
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
        std::string known;
        for (size_t i = 0; i < kFieldCount; i++) known += (i ? ", " : "") + std::string(kFields[i].name);
        error("unknown setting %s; settings: %s", as.name.c_str(), known.c_str());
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
  // every value is checked against GetOptions before anything is sent.
  Request req(source);
  Options options;
  if (!read_options(req, &options)) return kExitFail;
  std::vector<Write> writes;
  std::vector<std::string> labels;
  std::vector<std::string> refusals;
  for (const Assignment &as : assignments) {
    const Field &f = *find_field(as.name.c_str());
    const FieldOptions &fo = options.of(f);
    std::string why;
    if (!f.daemon) {
      refusals.push_back(std::string(f.name) + ": set by the focus service, not by the control daemon");
    } else if (!fo.present || lumo_get_property_name(req.props(), f.key) == nullptr) {
      refusals.push_back(std::string(f.name) + ": the camera does not offer this setting");
    } else if (vorn::VariantRef v = convert(f, fo, as.value, &why)) {
      writes.push_back({f.key, v});
      labels.push_back(std::string(f.name) + "=" + as.value);
    } else {
      refusals.push_back(why);
    }
  }
  if (!refusals.empty()) {
    for (const std::string &r : refusals) error("refused: %s", r.c_str());
    error("nothing was written");
    return kExitFail;
  }
  int rc = finish(source, labels, writes);
  if (rc == kExitOk) explain_couplings(req.props(), assignments);
  return rc;
}

}  // namespace tool
