// Fuzz target: the server's XML guard (server/src/xmlguard.c,
// GPL-2.0-or-later like the server), which reads a request's bytes before
// gSOAP does.
//
// Input: one byte of options (bit 0: small bounds, else the server's; the
// rest seeds the sizes of the pieces), then the document.
//
// The document fed in pieces of 1 to 16 bytes must get the verdict of the
// whole buffer; a verdict is one of the guard's; and a document that passes
// the small bounds passes the server's, which are larger in every respect.
#include "fuzz.h"

extern "C" {
#include "xmlguard.h"
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool small = (data[0] & 1) != 0;
  guint32 seed = data[0] >> 1;
  const char *doc = reinterpret_cast<const char *>(data + 1);
  const gsize len = size - 1;
  const SrvXmlLimits small_limits = {.depth = 4, .attributes = 2, .attributes_total = 3, .namespaces = 2,
                                     .namespaces_total = 3, .elements = 6, .name = 8, .text = 24,
                                     .names = 32, .comments = 64};
  const SrvXmlLimits *limits = small ? &small_limits : nullptr;

  const SrvXmlVerdict whole = srv_xml_check(doc, len, limits);
  FUZZ_CHECK(whole >= SRV_XML_OK && whole <= SRV_XML_COMMENTS);
  SrvXmlGuard g;
  srv_xml_guard_init_limits(&g, limits);
  for (gsize at = 0; at < len;) {
    seed = seed * 1103515245u + 12345u;
    const gsize n = MIN(len - at, 1 + (seed >> 16) % 16);
    srv_xml_guard_feed(&g, doc + at, n);
    at += n;
  }
  FUZZ_CHECK(g.verdict == whole);
  if (small && whole == SRV_XML_OK) FUZZ_CHECK(srv_xml_check(doc, len, nullptr) == SRV_XML_OK);
  return 0;
}
