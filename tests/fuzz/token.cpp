// Fuzz target: the video source token of a request, as lumo_exists_video_source
// converts it, without a bus (no daemon, so the answer is always "no such
// source" and only the conversion is seen).
//
// Input: the token, up to its first NUL.
//
// The stand-in string_to_gint must take exactly the strict decimals of its
// contract, and the library must turn a token it took into source n + 1,
// write 0 into *reserved, and never give a source number for a token that was
// refused or whose n + 1 would overflow.
#include <string>

#include "fuzz.h"
#include "platform.h"

namespace {

// Strict signed 32-bit decimal: optional sign, one or more digits, nothing
// else, within range.
bool reference_parse(const std::string &text, gint32 *out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  if (i == text.size())
    return false;
  gint64 magnitude = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<gint64>(G_MAXINT32) + 1)
      return false;
  }
  const gint64 value = negative ? -magnitude : magnitude;
  if (value > G_MAXINT32)
    return false;
  *out = static_cast<gint32>(value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // No system bus: the library finds no daemon and makes no call.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumo-fuzz-no-bus", TRUE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  size_t length = 0;
  while (length < size && text[length] != '\0')
    length++;
  const std::string token(text, length);

  gint32 want = 0;
  const bool valid = reference_parse(token, &want);
  gint32 error = 0;
  const gint32 got = string_to_gint(token.c_str(), &error);
  FUZZ_CHECK((error == 0) == valid);
  FUZZ_CHECK(got == (valid ? want : 0));

  const gint32 kUnset = -7;
  gint32 source = kUnset;
  guint32 reserved = 0xA5A5A5A5u;
  FUZZ_CHECK(!lumo_exists_video_source(token.c_str(), &source, &reserved));
  FUZZ_CHECK(reserved == 0);
  if (valid && want != G_MAXINT32)
    FUZZ_CHECK(source == want + 1);
  else
    FUZZ_CHECK(source != 1 && source != G_MININT32);  // not 0 + 1, not a wrapped n + 1
  return 0;
}
