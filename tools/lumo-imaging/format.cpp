#include "format.h"

#include <glib.h>
#include <math.h>
#include <stdlib.h>

namespace tool {

namespace {

// Rewrites "%g" output such as "-1.5e-07" or "1e+10" in fixed notation.
std::string expand_exponent(const std::string &g) {
  size_t e = g.find_first_of("eE");
  if (e == std::string::npos) return g;
  std::string mantissa = g.substr(0, e);
  int exponent = atoi(g.c_str() + e + 1);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  size_t dot = mantissa.find('.');
  int int_digits = dot == std::string::npos ? static_cast<int>(mantissa.size()) : static_cast<int>(dot);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  int point = int_digits + exponent;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  // Trailing zeros after a decimal point carry nothing.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return sign + out;
}

}  // namespace

std::string format_float(float v) {
  if (isnan(v)) return "NaN";
  if (isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  for (int precision = 1; precision <= 9; precision++) {
    char fmt[8];
    g_snprintf(fmt, sizeof fmt, "%%.%dg", precision);
    g_ascii_formatd(buf, sizeof buf, fmt, v);
    if (static_cast<float>(g_ascii_strtod(buf, nullptr)) == v) break;
  }
  std::string s = expand_exponent(buf);
  if (s == "-0") s = "0";
  return s;
}

}  // namespace tool
