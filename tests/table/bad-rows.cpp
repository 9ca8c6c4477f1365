// Compiled by bad-rows.cmake against a scratch copy of the table of
// settings with one setting added (LUMO_KEY_SCRATCH, "ScratchSetting",
// image-control only, a writable level at the end of the table): the
// library's map tables and the benchmark's GetOptions keys, built from the
// copy, hold it.  Nothing here runs: compiling is the test.

#include "map/map.cpp"
#include "requests.cpp"

namespace {

constexpr bool is_scratch(const VornOnvifMapEntry &e) {
  return lumo::settings::detail::same_text(e.name, "ScratchSetting") && e.key == LUMO_KEY_SCRATCH &&
         e.category == LUMO_CATEGORY_LEGACY;
}

template <size_t N>
constexpr bool ascending(const std::array<VornOnvifMapEntry, N> &t) {
  for (size_t i = 1; i < N; i++)
    if (t[i - 1].key >= t[i].key) return false;
  return true;
}

template <size_t N>
constexpr bool holds_scratch(const std::array<VornOnvifMapEntry, N> &t) {
  for (const VornOnvifMapEntry &e : t)
    if (is_scratch(e)) return true;
  return false;
}

// The new key is the highest, so its row comes last in the key order.
static_assert(is_scratch(kImageControlTable.back()), "the image-control map table lacks the scratch row");
static_assert(ascending(kImageControlTable) && ascending(kVideoControlTable), "a map table out of key order");
static_assert(!holds_scratch(kVideoControlTable), "the video-control map table has the scratch row");
static_assert(bench::kOptionKeys.back().key == LUMO_KEY_SCRATCH &&
                  bench::kOptionKeys.back().builder == bench::Builder::Float,
              "the benchmark's GetOptions keys lack the scratch setting");

}  // namespace
