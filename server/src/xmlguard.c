/* A check of the raw XML of a request, byte by byte as it arrives.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "xmlguard.h"

#include <stdlib.h>
#include <string.h>

enum {
  TEXT,     /* content, and the prolog */
  LT,       /* after '<' */
  BANG,     /* after "<!" */
  COMMENT,  /* in "<!--", after its last char: word holds the dashes seen */
  CDATA,    /* in "<![CDATA[" */
  PI,       /* in "<?" */
  START,    /* in a start tag */
  END,      /* in an end tag */
  REF,      /* after '&' */
  DONE,     /* after the root element */
};

void srv_xml_guard_init_limits(SrvXmlGuard *guard, const SrvXmlLimits *limits) {
  static const SrvXmlLimits defaults = SRV_XML_LIMITS_DEFAULT;
  memset(guard, 0, sizeof *guard);
  guard->limits = limits != NULL ? *limits : defaults;
  guard->state = TEXT;
}

void srv_xml_guard_init(SrvXmlGuard *guard, guint max_depth) {
  srv_xml_guard_init_limits(guard, NULL);
  guard->limits.depth = max_depth;
}

static gboolean xml_char(guint32 c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

static gboolean name_start(guint32 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

/* The five entities XML predefines, or a character reference to a
 * character XML allows. */
static gboolean known_reference(const char *word) {
  static const char *const predefined[] = {"lt", "gt", "amp", "quot", "apos"};
  for (gsize i = 0; i < G_N_ELEMENTS(predefined); i++)
    if (strcmp(word, predefined[i]) == 0) return TRUE;
  if (word[0] != '#') return FALSE;
  gboolean hex = word[1] == 'x';
  const char *digits = word + (hex ? 2 : 1);
  if (*digits == '\0') return FALSE;
  for (const char *p = digits; *p != '\0'; p++)
    if (!(hex ? g_ascii_isxdigit(*p) : g_ascii_isdigit(*p))) return FALSE;
  unsigned long value = strtoul(digits, NULL, hex ? 16 : 10);
  return value <= 0x10FFFF && xml_char((guint32)value);
}

static SrvXmlVerdict fail(SrvXmlGuard *g, SrvXmlVerdict v) {
  g->verdict = v;
  return v;
}

static SrvXmlVerdict open_element(SrvXmlGuard *g, guint32 first) {
  g->root_seen = TRUE;
  if (++g->depth > g->limits.depth) return fail(g, SRV_XML_DEPTH);
  if (++g->elements > g->limits.elements) return fail(g, SRV_XML_ELEMENTS);
  g->attributes = g->namespaces = 0;
  g->element_name = TRUE;
  g->name_len = 1;
  g->name_head[0] = (char)first;
  if (++g->names > g->limits.names) return fail(g, SRV_XML_NAMES);
  return SRV_XML_OK;
}

/* One more character of a name in a tag. */
static SrvXmlVerdict name_char(SrvXmlGuard *g, guint32 c) {
  if (++g->name_len > g->limits.name) return fail(g, SRV_XML_NAME);
  if (++g->names > g->limits.names) return fail(g, SRV_XML_NAMES);
  if (g->name_len <= sizeof g->name_head) g->name_head[g->name_len - 1] = (char)c;
  return SRV_XML_OK;
}

/* The end of a name in a start tag: an attribute's is counted, as a
 * namespace declaration ("xmlns", "xmlns:p") or as an attribute. */
static SrvXmlVerdict end_name(SrvXmlGuard *g) {
  if (g->name_len == 0) return SRV_XML_OK;
  gboolean attribute = !g->element_name;
  gboolean xmlns = attribute && g->name_len >= 5 && memcmp(g->name_head, "xmlns", 5) == 0 &&
                   (g->name_len == 5 || (g->name_len > 6 && g->name_head[5] == ':'));
  g->name_len = 0;
  g->element_name = FALSE;
  if (xmlns) {
    if (++g->namespaces > g->limits.namespaces || ++g->namespaces_total > g->limits.namespaces_total)
      return fail(g, SRV_XML_NAMESPACES);
  } else if (attribute &&
             (++g->attributes > g->limits.attributes || ++g->attributes_total > g->limits.attributes_total)) {
    return fail(g, SRV_XML_ATTRIBUTES);
  }
  return SRV_XML_OK;
}

static gboolean space(guint32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static void close_element(SrvXmlGuard *g) {
  if (g->depth > 0) g->depth--;
  g->state = g->depth == 0 && g->root_seen ? DONE : TEXT;
}

/* Whether c, read in the current state, is text or part of an attribute's
 * value (a reference as it is written, a CDATA section's content), or white
 * space in a tag. */
static gboolean text_char(const SrvXmlGuard *g, guint32 c) {
  switch (g->state) {
    case TEXT:
      return c != '<';
    case CDATA:
    case REF:
      return TRUE;
    case START:
      return g->quote != 0 ? c != g->quote : space(c);
    case END:
      return space(c);
  }
  return FALSE;
}

static guint utf8_len(guint32 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

/* One character of the document. */
static SrvXmlVerdict step(SrvXmlGuard *g, guint32 c) {
  if (text_char(g, c)) {
    g->text += utf8_len(c);
    if (g->text > g->limits.text) return fail(g, SRV_XML_TEXT);
  } else if (g->state == COMMENT || g->state == PI) {
    /* Their content, and the "-->" or "?>" that ends one. */
    g->comments += utf8_len(c);
    if (g->comments > g->limits.comments) return fail(g, SRV_XML_COMMENTS);
  }
  switch (g->state) {
    case TEXT:
      if (c == '<') {
        g->state = LT;
      } else if (c == '&') {
        g->back = TEXT;
        g->len = 0;
        g->state = REF;
      }
      return SRV_XML_OK;
    case LT:
      if (c == '!') {
        g->state = BANG;
        g->len = 0;
      } else if (c == '?') {
        g->state = PI;
        g->last = 0;
      } else if (c == '/') {
        g->state = END;
        g->name_len = 0;
      } else if (name_start(c)) {
        g->state = START;
        g->quote = 0;
        g->last = c;
        return open_element(g, c);
      } else {
        return fail(g, SRV_XML_MALFORMED);
      }
      return SRV_XML_OK;
    case BANG: {
      static const char comment[] = "--", cdata[] = "[CDATA[";
      if (g->len == 0 && c != '-' && c != '[') return fail(g, SRV_XML_DOCTYPE);
      const char *want = g->len > 0 ? (g->word[0] == '-' ? comment : cdata) : (c == '-' ? comment : cdata);
      if (c != (guint32)want[g->len]) return fail(g, SRV_XML_MALFORMED);
      g->word[g->len++] = (char)c;
      if (want[g->len] == '\0') {
        g->state = want == comment ? COMMENT : CDATA;
        g->len = 0;
      }
      return SRV_XML_OK;
    }
    case COMMENT:
      /* "--" may only end a comment. */
      if (g->len == 2) {
        if (c != '>') return fail(g, SRV_XML_MALFORMED);
        g->state = TEXT;
      }
      g->len = c == '-' ? g->len + 1 : 0;
      return SRV_XML_OK;
    case CDATA:
      if (c == '>' && g->len >= 2)
        g->state = TEXT;
      else
        g->len = c == ']' ? g->len + 1 : 0;
      return SRV_XML_OK;
    case PI:
      /* gSOAP reads a '<' in an instruction as markup: none here. */
      if (c == '<') return fail(g, SRV_XML_MALFORMED);
      if (c == '>' && g->last == '?') g->state = TEXT;
      g->last = c;
      return SRV_XML_OK;
    case START:
      if (g->quote != 0) {
        if (c == g->quote) {
          g->quote = 0;
        } else if (c == '<') {
          return fail(g, SRV_XML_MALFORMED);
        } else if (c == '&') {
          g->back = START;
          g->len = 0;
          g->state = REF;
        }
        return SRV_XML_OK;
      }
      if (c == '"' || c == '\'' || c == '=' || c == '/' || c == '>' || space(c)) {
        if (end_name(g) != SRV_XML_OK) return g->verdict;
        if (c == '"' || c == '\'') {
          g->quote = c;
        } else if (c == '>') {
          if (g->last == '/')
            close_element(g);
          else
            g->state = TEXT;
          return SRV_XML_OK;
        }
      } else if (c == '<') {
        return fail(g, SRV_XML_MALFORMED);
      } else if (name_char(g, c) != SRV_XML_OK) {
        /* In a name, or the start of an attribute's name. */
        return g->verdict;
      }
      g->last = c;
      return SRV_XML_OK;
    case END:
      if (c == '<' || c == '"' || c == '\'') return fail(g, SRV_XML_MALFORMED);
      if (c == '>') {
        if (g->depth == 0) return fail(g, SRV_XML_MALFORMED);
        close_element(g);
      } else if (!space(c)) {
        return name_char(g, c);
      }
      return SRV_XML_OK;
    case REF:
      if (c == ';') {
        g->word[g->len] = '\0';
        if (!known_reference(g->word)) return fail(g, SRV_XML_MALFORMED);
        g->state = g->back;
        return SRV_XML_OK;
      }
      if (g->len + 1 >= sizeof g->word || c >= 0x80) return fail(g, SRV_XML_MALFORMED);
      g->word[g->len++] = (char)c;
      return SRV_XML_OK;
  }
  return SRV_XML_OK;
}

SrvXmlVerdict srv_xml_guard_feed(SrvXmlGuard *g, const char *data, gsize len) {
  for (gsize i = 0; i < len && g->verdict == SRV_XML_OK && g->state != DONE; i++) {
    guint8 b = (guint8)data[i];
    if (g->need > 0) {
      if ((b & 0xC0) != 0x80) return fail(g, SRV_XML_ENCODING);
      g->cp = (g->cp << 6) | (b & 0x3F);
      if (--g->need > 0) continue;
      /* Overlong forms, surrogates and code points past Unicode are not
       * UTF-8. */
      if (g->cp < g->min || (g->cp >= 0xD800 && g->cp <= 0xDFFF) || g->cp > 0x10FFFF)
        return fail(g, SRV_XML_ENCODING);
    } else if (b < 0x80) {
      g->cp = b;
    } else {
      if (b >= 0xC2 && b <= 0xDF) {
        g->need = 1, g->cp = b & 0x1F, g->min = 0x80;
      } else if (b >= 0xE0 && b <= 0xEF) {
        g->need = 2, g->cp = b & 0x0F, g->min = 0x800;
      } else if (b >= 0xF0 && b <= 0xF4) {
        g->need = 3, g->cp = b & 0x07, g->min = 0x10000;
      } else {
        return fail(g, SRV_XML_ENCODING);
      }
      continue;
    }
    if (!xml_char(g->cp)) return fail(g, SRV_XML_ENCODING);
    if (step(g, g->cp) != SRV_XML_OK) return g->verdict;
  }
  return g->verdict;
}

SrvXmlVerdict srv_xml_check(const char *data, gsize len, const SrvXmlLimits *limits) {
  SrvXmlGuard guard;
  srv_xml_guard_init_limits(&guard, limits);
  return srv_xml_guard_feed(&guard, data, len);
}

const char *srv_xml_verdict_text(SrvXmlVerdict verdict) {
  switch (verdict) {
    case SRV_XML_OK:
      return "well-formed so far";
    case SRV_XML_DOCTYPE:
      return "A SOAP message must not have a document type declaration";
    case SRV_XML_DEPTH:
      return "The XML is nested too deep";
    case SRV_XML_ENCODING:
      return "The message is not UTF-8, or has a character that XML does not allow";
    case SRV_XML_MALFORMED:
      return "The message is not well-formed XML";
    case SRV_XML_ATTRIBUTES:
      return "The message has more attributes than this device accepts";
    case SRV_XML_NAMESPACES:
      return "The message declares more namespaces than this device accepts";
    case SRV_XML_ELEMENTS:
      return "The message has more elements than this device accepts";
    case SRV_XML_NAME:
      return "The message has a name longer than this device accepts";
    case SRV_XML_TEXT:
      return "The message has more text, attribute values and white space in tags than this device accepts";
    case SRV_XML_NAMES:
      return "The message has more characters of names in all than this device accepts";
    case SRV_XML_COMMENTS:
      return "The message has more comments and processing instructions than this device accepts";
  }
  return "The message is refused";
}
