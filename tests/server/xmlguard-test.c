/* The XML guard: well-formedness it checks, and the bounds on a document's
 * shape, whole and fed in pieces.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include <glib.h>

#include "xmlguard.h"

/* count copies of unit. */
static char *times(const char *unit, guint count) {
  GString *s = g_string_new(NULL);
  for (guint i = 0; i < count; i++) g_string_append(s, unit);
  return g_string_free(s, FALSE);
}

/* Numbered attributes or declarations: " a0=\"\" a1=\"\" ...". */
static char *numbered(const char *format, guint count) {
  GString *s = g_string_new(NULL);
  for (guint i = 0; i < count; i++) g_string_append_printf(s, format, i);
  return g_string_free(s, FALSE);
}

/* The verdict of a document fed in pieces of 1 to 7 bytes equals that of
 * the whole buffer; returns it. */
static SrvXmlVerdict check_both_ways(const char *doc, const SrvXmlLimits *limits, GRand *rand) {
  gsize len = strlen(doc);
  SrvXmlVerdict whole = srv_xml_check(doc, len, limits);
  SrvXmlGuard g;
  srv_xml_guard_init_limits(&g, limits);
  for (gsize at = 0; at < len;) {
    gsize n = MIN(len - at, (gsize)g_rand_int_range(rand, 1, 8));
    srv_xml_guard_feed(&g, doc + at, n);
    at += n;
  }
  g_assert_cmpint(g.verdict, ==, whole);
  return whole;
}

/* Small bounds: each is reached, then passed by one. */
static void test_bounds(void) {
  const SrvXmlLimits small = {.depth = 4, .attributes = 2, .attributes_total = 3, .namespaces = 2,
                              .namespaces_total = 3, .elements = 6, .name = 8, .text = 24,
                              .names = 32, .comments = 64};
  const struct {
    const char *name, *doc;
    SrvXmlVerdict verdict;
  } cases[] = {
      {"attributes at the bound, spaced and quoted both ways", "<a x = \"1\"\n\ty='2'/>", SRV_XML_OK},
      {"one attribute more", "<a x=\"1\" y=\"2\" z=\"3\"/>", SRV_XML_ATTRIBUTES},
      {"attributes in all at the bound", "<a x=\"1\"><b y=\"1\" z=\"1\"/></a>", SRV_XML_OK},
      {"one attribute more in all", "<a x=\"1\"><b y=\"1\" z=\"1\"/><c w=\"1\"/></a>", SRV_XML_ATTRIBUTES},
      {"declarations are not attributes", "<a xmlns=\"u\" xmlns:p=\"v\" x=\"1\" y=\"2\"/>", SRV_XML_OK},
      {"one declaration more on an element", "<a xmlns=\"u\" xmlns:p=\"v\" xmlns:q=\"w\"/>", SRV_XML_NAMESPACES},
      {"declarations in all at the bound", "<a xmlns:p=\"v\" xmlns:q=\"w\"><b xmlns:r=\"x\"/></a>", SRV_XML_OK},
      {"one declaration more in all", "<a xmlns:p=\"v\" xmlns:q=\"w\"><b xmlns:r=\"x\"/><c xmlns=\"y\"/></a>",
       SRV_XML_NAMESPACES},
      {"names that start with xmlns are attributes", "<a xmlnsx=\"1\" xmlns-y=\"2\" xmlnsz=\"3\"/>",
       SRV_XML_ATTRIBUTES},
      {"a declaration in a value is text", "<a x=\"xmlns:p\" y='xmlns=\"q\" z=\"\"'/>", SRV_XML_OK},
      {"elements at the bound", "<a><b/><c/><d><e/><f/></d></a>", SRV_XML_OK},
      {"one element more", "<a><b/><c/><d><e/><f/></d><g/></a>", SRV_XML_ELEMENTS},
      {"names at the bound", "<p:abcdef p:cdefgh=\"1\"></p:abcdef>", SRV_XML_OK},
      {"element name one longer", "<abcdefghi/>", SRV_XML_NAME},
      {"attribute name one longer", "<a abcdefghi=\"1\"/>", SRV_XML_NAME},
      {"end tag name one longer", "<a></abcdefghi>", SRV_XML_NAME},
      {"names in all at the bound, end tags too", "<p:abcdef p:cdefgh=\"1\"><p:abcdef/></p:abcdef>", SRV_XML_OK},
      {"one character of names more", "<p:abcdef p:cdefgh=\"1\"><p:abcdef/><b/></p:abcdef>", SRV_XML_NAMES},
      {"depth at the bound", "<a><b><c><d/></c></b></a>", SRV_XML_OK},
      {"one level deeper", "<a><b><c><d><e/></d></c></b></a>", SRV_XML_DEPTH},
      {"a reference in a value", "<a x=\"&amp;&#x41;\" y=\"&lt;\"/>", SRV_XML_OK},
      /* Text counts in bytes: values, whitespace between elements and in
       * tags, a reference as written, a two-byte character. */
      {"text at the bound", "<a x=\"1234\">\n <b y='&lt;'>5678</b>\xC3\xA9&#x41;</a>", SRV_XML_OK},
      {"one byte of text more", "<a x=\"1234\">\n <b y='&lt;'>5678</b>\xC3\xA9" "c&#x41;</a>", SRV_XML_TEXT},
      {"white space in start and end tags is text", "<a            x='1'></a            >", SRV_XML_TEXT},
      {"whitespace between elements is text", "<a>\n\t\n\t\n\t\n\t<b/>\n\t\n\t\n\t\n\t\n\t\n\t\n\t\n\t\n\t</a>",
       SRV_XML_TEXT},
      {"CDATA's content is text", "<a><![CDATA[<<<<<<<<>>>>>>>>&&&&&&&&]]></a>", SRV_XML_TEXT},
      /* Comments and instructions count on their own, "-->" and "?>"
       * included. */
      {"comments and instructions at their bound, not text",
       "<?pi 0123456789abcdef0123456789?><a><!-- 0123456789abcdef0123456789ab --></a>", SRV_XML_OK},
      {"one byte of comment more", "<?pi 0123456789abcdef0123456789?><a><!-- 0123456789abcdef0123456789abc --></a>",
       SRV_XML_COMMENTS},
      {"one byte of instruction more",
       "<a><!-- 0123456789abcdef0123456789ab --><?pi 0123456789abcdef0123456789a?></a>", SRV_XML_COMMENTS},
      {"a document type", "<!DOCTYPE a><a/>", SRV_XML_DOCTYPE},
      {"an overlong form", "<a>\xC0\xB0</a>", SRV_XML_ENCODING},
      {"a character reference to NUL", "<a>&#0;</a>", SRV_XML_MALFORMED},
      {"a '<' in a value", "<a x=\"<\"/>", SRV_XML_MALFORMED},
  };
  g_autoptr(GRand) rand = g_rand_new_with_seed(25);
  for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
    SrvXmlVerdict v = check_both_ways(cases[i].doc, &small, rand);
    if (v != cases[i].verdict)
      g_error("%s: verdict %d (%s), expected %d", cases[i].name, v, srv_xml_verdict_text(v), cases[i].verdict);
  }
}

#define ENVELOPE_START                                                                                       \
  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"                                                            \
  "<soap-env:Envelope xmlns:soap-env=\"http://www.w3.org/2003/05/soap-envelope\"%s><soap-env:Header>%s"    \
  "</soap-env:Header><soap-env:Body>%s</soap-env:Body></soap-env:Envelope>"

/* A SetImagingSettings as zeep sends it, signed. */
static const char zeep_header[] =
    "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
    "<wsse:UsernameToken><wsse:Username>admin</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/"
    "2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">q7DHhk2QH3sHnvPn3QeWwaf8GG8=</wsse:Password>"
    "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary\">0pFsh4Jn2d1+4I5ebnSwcA==</wsse:Nonce><wsu:Created xmlns:wsu=\"http://docs.oasis-open.org/wss/"
    "2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">2027-01-03T02:00:00+00:00</wsu:Created>"
    "</wsse:UsernameToken></wsse:Security>";
static const char zeep_body[] =
    "<ns0:SetImagingSettings xmlns:ns0=\"http://www.onvif.org/ver20/imaging/wsdl\"><ns0:VideoSourceToken>0"
    "</ns0:VideoSourceToken><ns0:ImagingSettings><ns1:BacklightCompensation xmlns:ns1=\"http://www.onvif.org/ver10/"
    "schema\"><ns1:Mode>OFF</ns1:Mode></ns1:BacklightCompensation><ns2:Brightness xmlns:ns2=\"http://www.onvif.org/"
    "ver10/schema\">55.0</ns2:Brightness><ns3:Exposure xmlns:ns3=\"http://www.onvif.org/ver10/schema\"><ns3:Mode>"
    "MANUAL</ns3:Mode><ns3:Window bottom=\"-50.0\" top=\"50.0\" right=\"50.0\" left=\"-50.0\"/><ns3:ExposureTime>"
    "1000.0</ns3:ExposureTime></ns3:Exposure></ns0:ImagingSettings><ns0:ForcePersistence>true"
    "</ns0:ForcePersistence></ns0:SetImagingSettings>";

/* The default bounds: what clients send passes; the shapes that cost gSOAP
 * hundreds of times a small request are refused. */
static void test_default_bounds(void) {
  g_autofree char *attrs5428 = numbered(" a%u=\"1\"", 5428);
  g_autofree char *attrs3000 = numbered(" a%u=\"1\"", 3000);
  g_autofree char *empty7000 = times("<x/>", 7000);
  g_autofree char *ns1500 = numbered(" xmlns:n%u=\"urn:x\"", 1500);
  g_autofree char *prefixed3900 = times("<n1:x/>", 3900);
  /* With the Envelope's own: 100 on it, then 28 or 29 on a header element. */
  g_autofree char *ns99 = numbered(" xmlns:n%u=\"urn:x\"", 99);
  g_autofree char *ns100 = numbered(" xmlns:n%u=\"urn:x\"", 100);
  g_autofree char *ns28 = numbered(" xmlns:m%u=\"urn:x\"", 28);
  g_autofree char *ns29 = numbered(" xmlns:m%u=\"urn:x\"", 29);
  g_autofree char *y28 = g_strdup_printf("<y%s/>", ns28);
  g_autofree char *y29 = g_strdup_printf("<y%s/>", ns29);
  g_autofree char *attrs8 = times("<x a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"/>", 32);
  g_autofree char *attrs8_more = times("<x a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"/>", 33);
  g_autofree char *empty508 = times("<x/>", 512 - 4);
  g_autofree char *empty509 = times("<x/>", 512 - 3);
  g_autofree char *n129 = times("n", 129);
  g_autofree char *long_name = g_strdup_printf("<%s/>", n129);
  /* The Envelope's declaration has 39 bytes of value and a space before
   * it, the line after the XML declaration 1, the space in "<e a": 16,342
   * more are at the bound. */
  g_autofree char *v16342 = times("v", 16384 - 42);
  g_autofree char *value_at_bound = g_strdup_printf("<e a=\"%s\"/>", v16342);
  g_autofree char *value_over = g_strdup_printf("<e a=\"%sv\"/>", v16342);
  g_autofree char *v60k = times("v", 60000);
  g_autofree char *value_60k = g_strdup_printf("<e a=\"%s\"/>", v60k);
  g_autofree char *refs = times("&#x41;&lt;", 6000);
  g_autofree char *refs_60k = g_strdup_printf("<e>%s</e>", refs);
  /* The Envelope's own names (its end tag, Header's and Body's too) are
   * 104 characters: 8,088 more are at the bound. */
  g_autofree char *n120 = times("n", 120);
  g_autofree char *tag120 = g_strdup_printf("<%s/>", n120);
  g_autofree char *names67 = times(tag120, 67);
  g_autofree char *names_at_bound = g_strdup_printf("%s<%.48s/>", names67, n120);
  g_autofree char *names_over = g_strdup_printf("%s<%.49s/>", names67, n120);
  g_autofree char *names_crowd = times(tag120, 380);
  g_autofree char *value_then_names = g_strdup_printf("%s%s", value_at_bound, names_crowd);
  /* The XML declaration's 36 bytes (after its "<?") and a comment's 4,060
   * are at the bound. */
  g_autofree char *c4055 = times("c", 4060 - 5);
  g_autofree char *comment_at_bound = g_strdup_printf("<!-- %s -->", c4055);
  g_autofree char *comment_over = g_strdup_printf("<!-- %sc -->", c4055);
  g_autofree char *c47k = times("c", 47000);
  g_autofree char *value_then_comment = g_strdup_printf("%s<!--%s-->", value_at_bound, c47k);
  g_autofree char *c60k = times("c", 60000);
  g_autofree char *pi_60k = g_strdup_printf("<?pi %s?>", c60k);
  g_autofree char *s60k = times(" ", 60000);
  g_autofree char *spaces_60k = g_strdup_printf("<e%sa=\"\"/>", s60k);
  const struct {
    const char *name, *ns, *header, *body;
    SrvXmlVerdict verdict;
  } cases[] = {
      {"zeep's signed SetImagingSettings", "", zeep_header, zeep_body, SRV_XML_OK},
      {"5,428 attributes on the Envelope", attrs5428, "", "", SRV_XML_ATTRIBUTES},
      {"3,000 attributes, then 7,000 header elements", attrs3000, empty7000, "", SRV_XML_ATTRIBUTES},
      {"7,000 header elements", "", empty7000, "", SRV_XML_ELEMENTS},
      {"1,500 declarations and 3,900 prefixed elements", ns1500, prefixed3900, "", SRV_XML_NAMESPACES},
      {"100 declarations on one element, 128 in all", ns99, y28, "", SRV_XML_OK},
      {"101 declarations on one element", ns100, "", "", SRV_XML_NAMESPACES},
      {"129 declarations in all", ns99, y29, "", SRV_XML_NAMESPACES},
      {"256 attributes in all", "", attrs8, "", SRV_XML_OK},
      {"264 attributes in all", "", attrs8_more, "", SRV_XML_ATTRIBUTES},
      {"512 elements", "", empty508, "<b/>", SRV_XML_OK},
      {"513 elements", "", empty509, "<b/>", SRV_XML_ELEMENTS},
      {"a name of 129 characters", "", long_name, "", SRV_XML_NAME},
      {"16 KiB of text and values in all", "", value_at_bound, "", SRV_XML_OK},
      {"one byte more", "", value_over, "", SRV_XML_TEXT},
      {"one attribute value of 60 KB", "", value_60k, "", SRV_XML_TEXT},
      {"60 KB of character references as text", "", refs_60k, "", SRV_XML_TEXT},
      {"8 KiB of names in all", "", names_at_bound, "", SRV_XML_OK},
      {"one character of names more", "", names_over, "", SRV_XML_NAMES},
      {"16 KiB of value, then 380 elements with names of 120 characters", "", value_then_names, "", SRV_XML_NAMES},
      {"4 KiB of comments and instructions", "", comment_at_bound, "", SRV_XML_OK},
      {"one byte of comment more", "", comment_over, "", SRV_XML_COMMENTS},
      {"16 KiB of value, then a 47 KB comment", "", value_then_comment, "", SRV_XML_COMMENTS},
      {"a processing instruction of 60 KB", "", pi_60k, "", SRV_XML_COMMENTS},
      {"60 KB of white space in one tag", "", spaces_60k, "", SRV_XML_TEXT},
  };
  g_autoptr(GRand) rand = g_rand_new_with_seed(64);
  for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
    /* Envelope, Header and Body are 3 elements of 512. */
    g_autofree char *doc = g_strdup_printf(ENVELOPE_START, cases[i].ns, cases[i].header, cases[i].body);
    g_assert_cmpuint(strlen(doc), <=, 64 * 1024 + 1024);
    SrvXmlVerdict v = check_both_ways(doc, NULL, rand);
    if (v != cases[i].verdict)
      g_error("%s: verdict %d (%s), expected %d", cases[i].name, v, srv_xml_verdict_text(v), cases[i].verdict);
  }
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  g_test_add_func("/xmlguard/bounds", test_bounds);
  g_test_add_func("/xmlguard/default-bounds", test_default_bounds);
  return g_test_run();
}
