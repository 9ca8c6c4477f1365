// fuzz-seed: writes one fuzz input to standard output, field by field in the
// order given, so that the seed corpora can be made from readable text
// (tests/fuzz/make-seeds.sh).
//
//   --byte N            one byte
//   --i32 N             int32, little-endian
//   --f32 X             float, little-endian
//   --variant TYPE TEXT a GVariant in text form, serialised as TYPE
//   --sized TYPE TEXT   the same, preceded by its length (2 bytes, little-endian)
//   --text TEXT         the text itself
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <glib.h>

#include <string>

namespace {

std::string out;

void put_le(guint64 v, int n) {
  for (int i = 0; i < n; i++)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool put_variant(const char *type, const char *text, bool sized) {
  if (!g_variant_type_string_is_valid(type)) {
    fprintf(stderr, "fuzz-seed: not a type: %s\n", type);
    return false;
  }
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) v = g_variant_parse(G_VARIANT_TYPE(type), text, nullptr, nullptr, &error);
  if (v == nullptr) {
    fprintf(stderr, "fuzz-seed: %s\n", error->message);
    return false;
  }
  const gsize n = g_variant_get_size(v);
  if (sized) {
    if (n > 0xFFFF) {
      fprintf(stderr, "fuzz-seed: %s is too long\n", text);
      return false;
    }
    put_le(n, 2);
  }
  out.append(static_cast<const char *>(g_variant_get_data(v)), n);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *opt = argv[i];
    const int left = argc - i - 1;
    if (!strcmp(opt, "--byte") && left >= 1) {
      put_le(static_cast<guint64>(strtol(argv[++i], nullptr, 0)), 1);
    } else if (!strcmp(opt, "--i32") && left >= 1) {
      put_le(static_cast<guint32>(strtol(argv[++i], nullptr, 0)), 4);
    } else if (!strcmp(opt, "--f32") && left >= 1) {
      const float f = strtof(argv[++i], nullptr);
      guint32 bits;
      memcpy(&bits, &f, sizeof bits);
      put_le(bits, 4);
    } else if ((!strcmp(opt, "--variant") || !strcmp(opt, "--sized")) && left >= 2) {
      if (!put_variant(argv[i + 1], argv[i + 2], !strcmp(opt, "--sized")))
        return 1;
      i += 2;
    } else if (!strcmp(opt, "--text") && left >= 1) {
      out.append(argv[++i]);
    } else {
      fprintf(stderr, "fuzz-seed: bad argument %s\n", opt);
      return 2;
    }
  }
  return fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
