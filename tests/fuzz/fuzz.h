// Shared pieces of the fuzz targets: a cursor over the input bytes, GVariants
// made from untrusted bytes, the snapshot map and the check that stops a run.
//
// Every target defines LLVMFuzzerTestOneInput.  Under libFuzzer (LUMO_FUZZ)
// it is driven by the fuzzer; in every other build replay.cpp feeds it the
// files of its corpus, so the same checks run as an ordinary test.
#ifndef LUMO_TESTS_FUZZ_H
#define LUMO_TESTS_FUZZ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include "lumo-imaging.h"

// A broken property: says which and aborts, so that libFuzzer keeps the
// input as a crash and the replay test fails.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);  \
      abort();                                                                  \
    }                                                                           \
  } while (0)

namespace lumofuzz {

// Reads the input front to back; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
      v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }

  gint32 i32() { return static_cast<gint32>(u32()); }

  float f32() {
    const uint32_t bits = u32();
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
  }

  // The next `n` bytes (fewer at the end) as a GVariant of `type`.
  GVariant *variant(const GVariantType *type, size_t n) {
    n = MIN(n, size_ - pos_);
    GVariant *v = from_bytes(type, data_ + pos_, n);
    pos_ += n;
    return v;
  }

  // All that is left, as a GVariant of `type`.
  GVariant *rest(const GVariantType *type) { return variant(type, size_ - pos_); }

  // A full reference to the normal form of `n` bytes of serialised data of
  // `type`, as GLib makes it of untrusted data (a daemon's reply).  The bytes
  // are copied first: GLib wants them aligned for the type.
  static GVariant *from_bytes(const GVariantType *type, const uint8_t *bytes, size_t n) {
    g_autoptr(GBytes) copy = g_bytes_new(bytes, n);
    g_autoptr(GVariant) raw = g_variant_ref_sink(g_variant_new_from_bytes(type, copy, FALSE));
    // A full reference already, never floating: not sunk again.
    return g_variant_get_normal_form(raw);
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// A property map with a row for every key -1..41, so that every key the
// library knows and a few it does not can be looked up: property "k<key>",
// legacy category, or the stream category for odd keys when `split`.
inline GHashTable *fuzz_map(bool split) {
  constexpr gint32 kFirst = -1, kLast = LUMO_KEY_LAST + 1;
  constexpr int kRows = kLast - kFirst + 1;
  static VornOnvifMapEntry rows[2][kRows];
  static char names[kRows][8];
  static GHashTable *maps[2] = {nullptr, nullptr};
  const int which = split ? 1 : 0;
  if (maps[which] == nullptr) {
    GHashTable *m = g_hash_table_new(g_direct_hash, g_direct_equal);
    for (gint32 key = kFirst; key <= kLast; key++) {
      const int i = key - kFirst;
      g_snprintf(names[i], sizeof names[i], "k%d", key);
      const gint32 category = split && (key & 1) ? LUMO_CATEGORY_STREAM : LUMO_CATEGORY_LEGACY;
      rows[which][i] = {names[i], key, category};
      g_hash_table_insert(m, GINT_TO_POINTER(key), &rows[which][i]);
    }
    maps[which] = m;
  }
  return maps[which];
}

}  // namespace lumofuzz

#endif  // LUMO_TESTS_FUZZ_H
