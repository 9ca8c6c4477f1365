// Order statistics of timing samples.
#ifndef LUMO_BENCH_STATS_H
#define LUMO_BENCH_STATS_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

// The q-quantile (0..1) of the samples, by the nearest rank; NaN when empty.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  if (rank > 0) rank--;
  return v[std::min(rank, v.size() - 1)];
}

inline double median(const std::vector<double> &v) {
  if (v.empty()) return NAN;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// A distribution-free 95 % confidence interval of the median: the order
// statistics n/2 -+ 1.96 sqrt(n)/2 of the sorted samples.
struct Interval {
  double low = NAN, high = NAN;
};
inline Interval median_interval(std::vector<double> v) {
  Interval ci;
  if (v.size() < 6) return ci;
  std::sort(v.begin(), v.end());
  const double n = static_cast<double>(v.size());
  const double half = 1.96 * std::sqrt(n) / 2;
  const long lo = std::max(0L, static_cast<long>(std::floor(n / 2 - half)));
  const long hi = std::min(static_cast<long>(v.size()) - 1, static_cast<long>(std::ceil(n / 2 + half)));
  ci.low = v[static_cast<size_t>(lo)];
  ci.high = v[static_cast<size_t>(hi)];
  return ci;
}

}  // namespace bench

#endif  // LUMO_BENCH_STATS_H
