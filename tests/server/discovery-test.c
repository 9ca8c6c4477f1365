/* The WS-Discovery messages of the server (server/src/discovery.c), without
 * a socket: which Probes and Resolves are answered, what the answers carry,
 * scope matching, and malformed datagrams (none crashes or is answered).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "discovery.h"

#ifndef MUTATION_ROUNDS
/* The #ifndef lets a build choose another number of rounds with -DMUTATION_ROUNDS=n. */
#define MUTATION_ROUNDS 20000
#endif

/* A macro and not a variable, so that it can be pasted into the string literals of the requests,
   as test_resolve does. */
#define ADDRESS "urn:uuid:0f8d6a52-3c1e-4b7a-9d2f-5e6a7b8c9d0e"
#define XADDR "http://10.231.0.1:8080/onvif/device_service"

/* test_probe_matches expects the instance ID and the metadata version as text in the answers, so a
   change here needs the same change there. */
static const SrvDiscoveryIdentity id = {.address = ADDRESS, .instance_id = 1766716800, .metadata_version = 1};

/* Both arguments must be string literals, since they are joined at compile time. The envelope
   declares the prefixes s, a, d, dn and tds but no default namespace, and the cases with
   unprefixed or undeclared type names depend on that. */
#define ENVELOPE(header, body)                                                                                    \
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"                                                                   \
  "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "                                             \
  "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "                                                \
  "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "                                                 \
  "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"   \
  "<s:Header>" header "</s:Header><s:Body>" body "</s:Body></s:Envelope>"
/* The MessageID here is the one the answers must repeat in RelatesTo. */
#define PROBE_HEADER                                                                                              \
  "<a:MessageID>uuid:probe-1</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"             \
  "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
#define PROBE(inner) ENVELOPE(PROBE_HEADER, "<d:Probe>" inner "</d:Probe>")

/* Asks with the fixed message number 7, which must come back in AppSequence. The result is NULL
   when the request is not answered; otherwise the caller frees it. */
static char *answer(const char *text) { return srv_discovery_answer(&id, text, strlen(text), XADDR, 7); }

/* The text of one XPath in an answer, "" when absent. */
static char *xpath_text(const char *doc_text, const char *path) {
  xmlDoc *doc = xmlReadMemory(doc_text, (int)strlen(doc_text), NULL, NULL, XML_PARSE_NONET);
  /* An answer that does not parse stops the test here, so each path check is also a check that the
     document is well-formed. */
  g_assert_nonnull(doc);
  xmlXPathContext *ctx = xmlXPathNewContext(doc);
  /* XPath resolves prefixes through this context and not through the document, so the paths work
     whatever prefixes the answer itself uses. */
  xmlXPathRegisterNs(ctx, (const xmlChar *)"s", (const xmlChar *)"http://www.w3.org/2003/05/soap-envelope");
  xmlXPathRegisterNs(ctx, (const xmlChar *)"a", (const xmlChar *)"http://schemas.xmlsoap.org/ws/2004/08/addressing");
  xmlXPathRegisterNs(ctx, (const xmlChar *)"d", (const xmlChar *)"http://schemas.xmlsoap.org/ws/2005/04/discovery");
  xmlXPathObject *r = xmlXPathEvalExpression((const xmlChar *)path, ctx);
  /* A node set is cast to the text of its first node and a number to its digits, so count(...) can
     be compared with "1". An absent element and an empty one both give "". */
  xmlChar *s = r ? xmlXPathCastToString(r) : NULL;
  /* Copied because the libxml2 string has to go to xmlFree, while callers release the result with
     g_free through g_autofree. */
  char *out = g_strdup(s ? (const char *)s : "");
  xmlFree(s);
  xmlXPathFreeObject(r);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return out;
}

/* Compares the text at one path with the expected text. On a mismatch g_error ends the program,
   after printing the whole answer. */
static void assert_path(const char *doc, const char *path, const char *expected) {
  g_autofree char *got = xpath_text(doc, path);
  if (g_strcmp0(got, expected) != 0) g_error("%s: %s, not %s, in\n%s", path, got, expected, doc);
}

static void test_probe_matches(void) {
  static const char *const matching[] = {
      PROBE(""),
      PROBE("<d:Types></d:Types>"),
      PROBE("<d:Types>dn:NetworkVideoTransmitter</d:Types>"),
      PROBE("<d:Types>tds:Device</d:Types>"),
      PROBE("<d:Types> dn:NetworkVideoTransmitter\n tds:Device </d:Types>"),
      /* The prefix counts only through its namespace. */
      PROBE("<d:Types xmlns:x=\"http://www.onvif.org/ver10/network/wsdl\">x:NetworkVideoTransmitter</d:Types>"),
      PROBE("<d:Types xmlns=\"http://www.onvif.org/ver10/device/wsdl\">Device</d:Types>"),
      PROBE("<d:Scopes>onvif://www.onvif.org/type/NetworkVideoTransmitter</d:Scopes>"),
      PROBE("<d:Scopes>onvif://www.onvif.org/name/lumo-onvif-server onvif://www.onvif.org/hardware</d:Scopes>"),
      PROBE("<d:Scopes>ONVIF://WWW.onvif.org/location/</d:Scopes>"),
      PROBE("<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986\">"
            "onvif://www.onvif.org</d:Scopes>"),
      PROBE("<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0\">"
            "onvif://www.onvif.org/hardware/reference</d:Scopes>"),
      PROBE("<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>onvif://www.onvif.org/type</d:Scopes>"),
  };
  for (gsize i = 0; i < G_N_ELEMENTS(matching); i++) {
    g_autofree char *a = answer(matching[i]);
    if (a == NULL) g_error("no answer to\n%s", matching[i]);
    assert_path(a, "/s:Envelope/s:Header/a:RelatesTo", "uuid:probe-1");
    assert_path(a, "/s:Envelope/s:Header/a:Action", "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
    assert_path(a, "/s:Envelope/s:Header/a:To", "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous");
    assert_path(a, "/s:Envelope/s:Header/d:AppSequence/@InstanceId", "1766716800");
    assert_path(a, "/s:Envelope/s:Header/d:AppSequence/@MessageNumber", "7");
    assert_path(a, "count(//d:ProbeMatch)", "1");
    assert_path(a, "//d:ProbeMatch/a:EndpointReference/a:Address", ADDRESS);
    assert_path(a, "//d:ProbeMatch/d:Types", "dn:NetworkVideoTransmitter tds:Device");
    assert_path(a, "//d:ProbeMatch/d:XAddrs", XADDR);
    assert_path(a, "//d:ProbeMatch/d:MetadataVersion", "1");
    g_autofree char *scopes = xpath_text(a, "//d:ProbeMatch/d:Scopes");
    g_autofree char *expected = g_strjoinv(" ", (char **)srv_discovery_scopes());
    g_assert_cmpstr(scopes, ==, expected);
    /* A new MessageID of its own. */
    g_autofree char *message_id = xpath_text(a, "/s:Envelope/s:Header/a:MessageID");
    g_assert_true(g_str_has_prefix(message_id, "urn:uuid:"));
    g_assert_true(g_uuid_string_is_valid(message_id + 9));
  }
}

/* Profile/Streaming is a promise of a stream: only with one configured. */
static void test_streaming_scope(void) {
  static const char *const probe = PROBE("<d:Scopes>onvif://www.onvif.org/Profile/Streaming</d:Scopes>");
  for (int streaming = 0; streaming <= 1; streaming++) {
    srv_discovery_set_streaming(streaming);
    g_autofree char *scopes = g_strjoinv(" ", (char **)srv_discovery_scopes());
    g_assert_cmpint(strstr(scopes, "onvif://www.onvif.org/Profile/Streaming") != NULL, ==, streaming);
    g_assert_nonnull(strstr(scopes, "onvif://www.onvif.org/type/NetworkVideoTransmitter"));
    g_autofree char *a = answer(probe);
    g_assert_cmpint(a != NULL, ==, streaming);
    if (a != NULL) {
      g_autofree char *listed = xpath_text(a, "//d:ProbeMatch/d:Scopes");
      g_assert_cmpstr(listed, ==, scopes);
    }
  }
  srv_discovery_set_streaming(FALSE);
}

static void test_probe_not_answered(void) {
  /* Most entries differ from an answered request in one point. Every listed type and every listed
     scope has to match: dn:NetworkVideoTransmitter together with tds:PTZ is refused although the
     first alone would be answered, and with strcmp0 a scope that is only a prefix is not enough. */
  static const char *const others[] = {
      PROBE("<d:Types>dn:Device</d:Types>"),
      PROBE("<d:Types>tds:NetworkVideoTransmitter</d:Types>"),
      PROBE("<d:Types>dn:NetworkVideoTransmitter tds:PTZ</d:Types>"),
      PROBE("<d:Types>undeclared:Device</d:Types>"),
      PROBE("<d:Types>NetworkVideoTransmitter</d:Types>"), /* no default namespace */
      PROBE("<d:Scopes>onvif://www.onvif.org/name/other</d:Scopes>"),
      PROBE("<d:Scopes>onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/Profile/G</d:Scopes>"),
      PROBE("<d:Scopes>onvif://www.onvif.org/profile/Streaming</d:Scopes>"), /* paths are case-sensitive */
      PROBE("<d:Scopes>onvif://www.onvif.org/name/lumo</d:Scopes>"),          /* whole segments only */
      PROBE("<d:Scopes>http://www.onvif.org/name</d:Scopes>"),
      PROBE("<d:Scopes>onvif://www.onvif.org/./name</d:Scopes>"),
      PROBE("<d:Scopes MatchBy=\"http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0\">"
            "onvif://www.onvif.org/hardware</d:Scopes>"),
      PROBE("<d:Scopes MatchBy=\"http://example.com/rule\">onvif://www.onvif.org</d:Scopes>"),
      /* No MessageID: nothing to relate an answer to. */
      ENVELOPE("", "<d:Probe/>"),
      ENVELOPE("<a:MessageID></a:MessageID>", "<d:Probe/>"),
      /* Another message, or the Probe in another namespace. */
      ENVELOPE(PROBE_HEADER, "<d:ProbeMatches/>"),
      ENVELOPE(PROBE_HEADER, "<d:Hello/>"),
      ENVELOPE(PROBE_HEADER, "<Probe xmlns=\"http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01\"/>"),
      ENVELOPE(PROBE_HEADER, ""),
      /* A Resolve of another endpoint. */
      ENVELOPE(PROBE_HEADER, "<d:Resolve><a:EndpointReference><a:Address>urn:uuid:other</a:Address>"
                             "</a:EndpointReference></d:Resolve>"),
      ENVELOPE(PROBE_HEADER, "<d:Resolve/>"),
  };
  for (gsize i = 0; i < G_N_ELEMENTS(others); i++) {
    g_autofree char *a = answer(others[i]);
    /* Silence is the expected result, so any answer at all ends the test, with the request and the
       answer printed. */
    if (a != NULL) g_error("answered\n%s\nwith\n%s", others[i], a);
  }
}

static void test_resolve(void) {
  /* The spaces around the address are deliberate input: the comparison with the server's own
     address must ignore them. */
  const char *resolve = ENVELOPE(PROBE_HEADER, "<d:Resolve><a:EndpointReference><a:Address> " ADDRESS
                                               " </a:Address></a:EndpointReference></d:Resolve>");
  g_autofree char *a = answer(resolve);
  g_assert_nonnull(a);
  assert_path(a, "/s:Envelope/s:Header/a:Action", "http://schemas.xmlsoap.org/ws/2005/04/discovery/ResolveMatches");
  assert_path(a, "/s:Envelope/s:Header/a:RelatesTo", "uuid:probe-1");
  assert_path(a, "count(//d:ResolveMatch)", "1");
  /* The address in the answer is the plain one, without the spaces the request had around it. */
  assert_path(a, "//d:ResolveMatch/a:EndpointReference/a:Address", ADDRESS);
  assert_path(a, "//d:ResolveMatch/d:XAddrs", XADDR);
}

static void test_hello_and_bye(void) {
  /* The flag selects the message: TRUE gives a Hello, FALSE a Bye. The message number is passed in
     by the caller and appears unchanged in AppSequence. */
  g_autofree char *hello = srv_discovery_announcement(&id, TRUE, XADDR, 1);
  assert_path(hello, "/s:Envelope/s:Header/a:Action", "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello");
  assert_path(hello, "/s:Envelope/s:Header/a:To", "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  assert_path(hello, "/s:Envelope/s:Header/d:AppSequence/@MessageNumber", "1");
  assert_path(hello, "//d:Hello/a:EndpointReference/a:Address", ADDRESS);
  assert_path(hello, "//d:Hello/d:XAddrs", XADDR);
  g_autofree char *bye = srv_discovery_announcement(&id, FALSE, XADDR, 2);
  assert_path(bye, "/s:Envelope/s:Header/a:Action", "http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye");
  assert_path(bye, "//d:Bye/a:EndpointReference/a:Address", ADDRESS);
  /* The XAddrs must be left out of a Bye even though the address is passed in. The check uses
     count() because a plain path gives "" for an empty element as well as for a missing one. */
  assert_path(bye, "count(//d:Bye/d:XAddrs)", "0");
}

/* The answer's MessageID comes back escaped; the endpoint UUID is stable. */
static void test_escaping_and_uuid(void) {
  /* Parsing turns this ID into uuid:<x>&" before the server uses it. If it were written into the
     answer without escaping, the answer would no longer parse and xpath_text would stop the test. */
  const char *probe = ENVELOPE("<a:MessageID>uuid:&lt;x&gt;&amp;\"</a:MessageID>", "<d:Probe/>");
  g_autofree char *a = answer(probe);
  g_assert_nonnull(a);
  assert_path(a, "/s:Envelope/s:Header/a:RelatesTo", "uuid:<x>&\"");
  g_autofree char *one = srv_discovery_machine_uuid();
  g_autofree char *two = srv_discovery_machine_uuid();
  /* Two separate calls must agree, so the UUID cannot be a random one made on each call. */
  g_assert_cmpstr(one, ==, two);
  g_assert_true(g_uuid_string_is_valid(one));
  /* Index 14 is the version digit, after 8 digits, a hyphen, 4 digits and another hyphen. Version
     5 is the UUID derived from a name with SHA-1. */
  g_assert_cmpint(one[14], ==, '5');
}

/* Malformed and hostile datagrams: never answered, never a crash (the
 * sanitizers watch this test). */
static void test_malformed(void) {
  /* This request is answered when left whole. The truncation, the length checks and the mutations
     below all start from it, so a refusal is due to the change made to it. */
  const char *good = PROBE("<d:Types>dn:NetworkVideoTransmitter</d:Types>");
  static const char *const bad[] = {
      "",
      "<",
      "not xml at all",
      "<?xml version=\"1.0\"?>",
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">",
      "<Envelope><Header/><Body><Probe/></Body></Envelope>",
      "<!DOCTYPE s [<!ENTITY a \"aaaa\">]>" PROBE(""),
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" PROBE(""),
      "\xef\xbb\xbf<!DOCTYPE x SYSTEM \"http://127.0.0.1:1/x.dtd\"><x/>",
  };
  for (gsize i = 0; i < G_N_ELEMENTS(bad); i++) {
    g_autofree char *a = srv_discovery_answer(&id, bad[i], strlen(bad[i]), XADDR, 1);
    if (a != NULL) g_error("answered malformed input %zu", i);
  }
  /* NUL bytes and the length bound. */
  g_assert_null(srv_discovery_answer(&id, "\0\0\0", 3, XADDR, 1));
  gsize len = strlen(good);
  /* Leaves out the final ">", so the envelope is never closed. */
  g_assert_null(srv_discovery_answer(&id, good, len - 1, XADDR, 1));
  /* Room for one byte more than the bound, plus the terminating NUL. */
  g_autofree char *big = g_malloc(SRV_DISCOVERY_MAX_DATAGRAM + 2);
  /* White space after the root element is allowed in XML, so the padded request stays well-formed
     and only its length decides the outcome. */
  memset(big, ' ', SRV_DISCOVERY_MAX_DATAGRAM + 1);
  memcpy(big, good, len);
  big[SRV_DISCOVERY_MAX_DATAGRAM + 1] = '\0';
  g_autofree char *at_bound = srv_discovery_answer(&id, big, SRV_DISCOVERY_MAX_DATAGRAM, XADDR, 1);
  /* Exactly at the bound the request is still answered; the next check passes one more space and
     expects NULL. */
  g_assert_nonnull(at_bound);
  g_assert_null(srv_discovery_answer(&id, big, SRV_DISCOVERY_MAX_DATAGRAM + 1, XADDR, 1));
  /* Deep nesting within the bound. */
  GString *deep = g_string_new(ENVELOPE(PROBE_HEADER, ""));
  /* Cuts off the closing tags, so that the elements appended next nest inside the Body. */
  g_string_truncate(deep, deep->len - strlen("</s:Body></s:Envelope>"));
  /* Each tag is 9 bytes, so this adds 11700 bytes and 1300 levels, none of them closed. */
  for (int i = 0; i < 1300; i++) g_string_append(deep, "<d:Probe>");
  g_assert_null(srv_discovery_answer(&id, deep->str, deep->len, XADDR, 1));
  g_string_free(deep, TRUE);

  /* Mutations of a good Probe: bytes changed, cut, repeated.  Whatever is
   * answered is a well-formed document. */
  GRand *rand = g_rand_new_with_seed(21);
  char buf[2 * 4096];
  /* The request must fit in half of the buffer, which leaves the other half for repeated spans to
     grow into. */
  g_assert_cmpuint(len, <, sizeof buf / 2);
  guint answered = 0;
  for (int round = 0; round < MUTATION_ROUNDS; round++) {
    /* Each round starts again from the intact request, so changes do not pile up from one round to
       the next. */
    memcpy(buf, good, len);
    gsize n = len;
    /* The upper limit of g_rand_int_range is exclusive, so this makes 1 to 5 changes. */
    for (int k = g_rand_int_range(rand, 1, 6); k > 0; k--) {
      /* Picks a position from 0 to n - 1. The range would be empty for n = 0, which is why the
         loop stops below once a cut has left nothing. */
      gsize at = (gsize)g_rand_int_range(rand, 0, (gint32)n);
      switch (g_rand_int_range(rand, 0, 4)) {
        case 0: buf[at] = (char)g_rand_int_range(rand, 0, 256); break;
        case 1: n = at; break;
        case 2: {
          /* Takes 1 to 63 bytes, but no more than remain after the chosen position. */
          gsize span = MIN((gsize)g_rand_int_range(rand, 1, 64), n - at);
          /* A repeat that would not fit in the buffer is skipped and the text stays as it is. */
          if (n + span < sizeof buf) {
            /* Moving the tail up by span leaves the original bytes in place, so they appear twice:
               "abcdef" with at 2 and span 2 becomes "abcdcdef". The regions may overlap, hence
               memmove. */
            memmove(buf + at + span, buf + at, n - at);
            n += span;
          }
          break;
        }
        /* The literal holds nine characters that matter to the parser, the last an explicit NUL,
           so the indexes 0 to 8 cover all of them. */
        default: buf[at] = "<>&\"':/ \0"[g_rand_int_range(rand, 0, 9)]; break;
      }
      if (n == 0) break;
    }
    /* The text is passed with its length and has no terminator of its own; bytes of the longer
       original may still follow after a cut. */
    g_autofree char *a = srv_discovery_answer(&id, buf, n, XADDR, 1);
    if (a != NULL) {
      answered++;
      /* XML_PARSE_NOERROR keeps libxml2 from printing its own errors, since the check below
         reports a bad answer together with its text. */
      xmlDoc *doc = xmlReadMemory(a, (int)strlen(a), NULL, NULL, XML_PARSE_NONET | XML_PARSE_NOERROR);
      if (doc == NULL) g_error("an answer that is not XML:\n%s", a);
      xmlFreeDoc(doc);
    }
  }
  g_rand_free(rand);
  /* Some mutations leave the Probe intact (a changed text, a space). */
  g_assert_cmpuint(answered, >, 0);
}

/* The RFC 3986 rule of WS-Discovery, directly. */
static void test_scope_rule(void) {
  /* The rule has a direction: the probe's scope must be a prefix of ours in whole path segments.
     Scheme and host ignore case, the path does not; a trailing slash makes no difference, while a
     port, a ".." segment or text that is not a full URI prevents a match. */
  static const struct {
    const char *probe, *ours;
    gboolean match;
  } cases[] = {
      {"onvif://www.onvif.org/name", "onvif://www.onvif.org/name/cam", TRUE},
      {"onvif://www.onvif.org/name/", "onvif://www.onvif.org/name/cam", TRUE},
      {"onvif://www.onvif.org/name/cam", "onvif://www.onvif.org/name/cam", TRUE},
      {"ONVIF://www.ONVIF.org/name/cam", "onvif://www.onvif.org/name/cam", TRUE},
      {"onvif://www.onvif.org", "onvif://www.onvif.org/name/cam", TRUE},
      {"onvif://www.onvif.org/name/cam/x", "onvif://www.onvif.org/name/cam", FALSE},
      {"onvif://www.onvif.org/name/ca", "onvif://www.onvif.org/name/cam", FALSE},
      {"onvif://www.onvif.org/Name", "onvif://www.onvif.org/name/cam", FALSE},
      {"onvif://other.org/name", "onvif://www.onvif.org/name/cam", FALSE},
      {"onvif://www.onvif.org:80/name", "onvif://www.onvif.org/name/cam", FALSE},
      {"onvif://www.onvif.org/name/../name", "onvif://www.onvif.org/name/cam", FALSE},
      {"name", "onvif://www.onvif.org/name/cam", FALSE},
      {":", "onvif://www.onvif.org/name/cam", FALSE},
      {"", "onvif://www.onvif.org/name/cam", FALSE},
  };
  for (gsize i = 0; i < G_N_ELEMENTS(cases); i++)
    if (srv_discovery_scope_matches(cases[i].probe, cases[i].ours) != cases[i].match)
      g_error("%s against %s: not %s", cases[i].probe, cases[i].ours, cases[i].match ? "matched" : "refused");
}

/* A probe with MessageID uuid:probe-N. */
static char *numbered_probe(guint n) {
  g_autofree char *id = g_strdup_printf("uuid:probe-%u", n);
  g_auto(GStrv) parts = g_strsplit(PROBE(""), "uuid:probe-1", 2);
  return g_strjoin(id, parts[0], parts[1], NULL);
}

static gboolean answered_from(SrvDiscoveryLimiter *l, guint32 source, guint16 port, gint64 now, const char *text,
                              SrvDiscoveryVerdict *verdict) {
  SrvDiscoveryVerdict v;
  g_autofree char *a = srv_discovery_answer_limited(l, source, port, now, &id, text, strlen(text), XADDR, 7, &v);
  g_assert_true((a != NULL) == (v == SRV_DISCOVERY_ANSWERED));
  if (verdict != NULL) *verdict = v;
  return a != NULL;
}

static gboolean answered(SrvDiscoveryLimiter *l, guint32 source, gint64 now, const char *text,
                         SrvDiscoveryVerdict *verdict) {
  return answered_from(l, source, 3702, now, text, verdict);
}

/* 5,000 probes a second from one address get their address's rate of
 * answers; another prober meanwhile gets all of its answers; probes from
 * many addresses get the rate of all; garbage uses up no rate. */
static void test_rate_per_address(void) {
  const guint32 a = 0x0100000a, b = 0x0200000a; /* 10.0.0.1, 10.0.0.2 */
  SrvDiscoveryLimiter l;
  srv_discovery_limiter_init(&l);
  guint a_answered = 0, b_answered = 0, n = 0;
  for (guint i = 0; i < 5000; i++) {
    gint64 now = G_USEC_PER_SEC + i * 200;
    g_autofree char *p = numbered_probe(n++);
    SrvDiscoveryVerdict v;
    if (answered(&l, a, now, p, &v))
      a_answered++;
    else
      g_assert_cmpint(v, ==, SRV_DISCOVERY_OVER_RATE);
    if (i % 500 == 0) {
      g_autofree char *q = numbered_probe(n++);
      b_answered += answered(&l, b, now, q, NULL);
    }
  }
  g_assert_cmpuint(a_answered, >=, SRV_DISCOVERY_BURST);
  g_assert_cmpuint(a_answered, <=, SRV_DISCOVERY_BURST + SRV_DISCOVERY_RATE + 1);
  g_assert_cmpuint(b_answered, ==, 10);

  /* One probe each from 2,000 addresses within a second. */
  srv_discovery_limiter_init(&l);
  guint all = 0;
  for (guint i = 0; i < 2000; i++) {
    g_autofree char *p = numbered_probe(n++);
    all += answered(&l, GUINT32_TO_BE(0x0a000100 + i), G_USEC_PER_SEC + i * 500, p, NULL);
  }
  g_assert_cmpuint(all, >=, SRV_DISCOVERY_RATE_ALL);
  g_assert_cmpuint(all, <=, 2 * SRV_DISCOVERY_RATE_ALL + 1);

  /* Garbage and Hellos from one address, then its probe. */
  srv_discovery_limiter_init(&l);
  static const char garbage[] = "<s:Envelope";
  for (guint i = 0; i < 400; i++) g_assert_false(answered(&l, a, G_USEC_PER_SEC + i, garbage, NULL));
  g_autofree char *p = numbered_probe(n++);
  g_assert_true(answered(&l, a, G_USEC_PER_SEC + 400, p, NULL));
}

/* A MessageID is answered once from one address and port; from another
 * port it is another sender's (onvif-util's MessageIDs repeat within a
 * second); the set of recent ones is bounded. */
static void test_duplicates_dropped(void) {
  const guint32 a = 0x0100000a;
  SrvDiscoveryLimiter l;
  srv_discovery_limiter_init(&l);
  g_autofree char *p = numbered_probe(1);
  guint got = 0;
  for (guint i = 0; i < 50; i++) {
    SrvDiscoveryVerdict v;
    gboolean yes = answered_from(&l, a, 4000, G_USEC_PER_SEC + i * 1000, p, &v);
    got += yes;
    if (!yes) g_assert_cmpint(v, ==, SRV_DISCOVERY_DUPLICATE);
  }
  g_assert_cmpuint(got, ==, 1);
  g_assert_true(answered_from(&l, a, 4001, 2 * G_USEC_PER_SEC, p, NULL));
  /* Once SRV_DISCOVERY_RECENT others came after it, it is new again. */
  for (guint i = 0; i < SRV_DISCOVERY_RECENT; i++) {
    g_autofree char *q = numbered_probe(1000 + i);
    g_assert_true(answered(&l, GUINT32_TO_BE(0x0b000000 + i), 20 * G_USEC_PER_SEC, q, NULL));
  }
  g_assert_true(answered_from(&l, a, 4000, 20 * G_USEC_PER_SEC, p, NULL));
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  xmlInitParser();
  g_test_add_func("/discovery/probe-matches", test_probe_matches);
  g_test_add_func("/discovery/probe-not-answered", test_probe_not_answered);
  g_test_add_func("/discovery/streaming-scope", test_streaming_scope);
  g_test_add_func("/discovery/resolve", test_resolve);
  g_test_add_func("/discovery/hello-and-bye", test_hello_and_bye);
  g_test_add_func("/discovery/escaping-and-uuid", test_escaping_and_uuid);
  g_test_add_func("/discovery/malformed", test_malformed);
  g_test_add_func("/discovery/scope-rule", test_scope_rule);
  g_test_add_func("/discovery/rate-per-address", test_rate_per_address);
  g_test_add_func("/discovery/duplicates-dropped", test_duplicates_dropped);
  int rc = g_test_run();
  xmlCleanupParser();
  return rc;
}
