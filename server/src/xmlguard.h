/* A check of the raw XML of a request, byte by byte as it arrives or over a
 * whole buffer, for what gSOAP's parser lets through: a document type
 * declaration (which it skips, replacing the entities it cannot resolve),
 * elements nested deeper than the bound (it skips unknown elements at any
 * depth), bytes that are not UTF-8 (it reads an overlong form such as C0 B0
 * as the character it spells, "0") and characters that XML does not allow
 * (a NUL, "&#0;", which end a string early).
 *
 * It also bounds the shape that makes gSOAP's parse cost more than linear in
 * the size: attributes per element (each is looked up among the element's
 * others), namespace declarations (each prefixed name is looked up among
 * those in scope), elements in all, the length of names and their
 * characters in all, the bytes of text, attribute values and white space in
 * tags in all (gSOAP's cost per byte of them is about twice its cost per
 * byte of a comment), and those of comments and processing instructions.
 * The check
 * itself is one pass, a few operations a byte, before gSOAP parses the
 * bytes it has read.  No gSOAP here.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_XMLGUARD_H
#define SRV_SERVER_XMLGUARD_H

#include <glib.h>

typedef enum {
  SRV_XML_OK,
  SRV_XML_DOCTYPE,   /* a document type (or other markup) declaration */
  SRV_XML_DEPTH,     /* elements nested deeper than the bound */
  SRV_XML_ENCODING,  /* not UTF-8, or a character XML does not allow */
  SRV_XML_MALFORMED, /* markup or a reference that XML does not have */
  SRV_XML_ATTRIBUTES, /* more attributes on one element, or in all, than the bound */
  SRV_XML_NAMESPACES, /* more namespace declarations on one element, or in all, than the bound */
  SRV_XML_ELEMENTS,   /* more elements in all than the bound */
  SRV_XML_NAME,       /* a name of an element or attribute longer than the bound */
  SRV_XML_TEXT,       /* more bytes of text, attribute values and white space in tags in all than the bound */
  SRV_XML_NAMES,      /* more characters of names in all than the bound */
  SRV_XML_COMMENTS,   /* more bytes of comments and processing instructions in all than the bound */
} SrvXmlVerdict;

/* The bounds; SRV_XML_LIMITS_DEFAULT is what the server uses.  The requests
 * of the clients tried come nowhere near them: zeep's have at most 45
 * elements, 14 namespace declarations (one on an element) and 4 attributes
 * on one element (a Rectangle) and 971 bytes of text and values; npm
 * onvif's and onvif-util's at most 10 declarations and 740 bytes; gSOAP
 * declares every namespace of its table on the Envelope, 19 for the three
 * services here; the longest name is 38 characters, and zeep's names come
 * to at most 1,417 characters in a request (start tags; end tags, which
 * repeat element names, at most double that); none sends a comment or a
 * processing instruction but the XML declaration.  At these bounds, the
 * costliest request that is answered (16 KiB of value, 8 KiB of names, 4
 * KiB of comment: 28 KB; none over some 32 KB passes) costs some 3 to 4
 * times a small one, and a refused one of 64 KiB 2 to 3.5 times (see
 * server/README.md). */
typedef struct {
  guint depth;                 /* elements nested */
  guint attributes;            /* attributes on one element, namespace declarations left out */
  guint attributes_total;      /* attributes in the document, namespace declarations left out */
  guint namespaces;            /* namespace declarations on one element */
  guint namespaces_total;      /* namespace declarations in the document */
  guint elements;              /* elements in the document */
  guint name;                  /* characters of an element's or attribute's name, prefix included */
  guint text;                  /* bytes of text (whitespace between elements too, CDATA's content, references
                                * as written), of attribute values and of white space in tags in the document */
  guint names;                 /* characters of the names in all tags (end tags too) of the document */
  guint comments;              /* bytes of comments and processing instructions (the XML declaration too) in
                                * the document */
} SrvXmlLimits;

#define SRV_XML_LIMITS_DEFAULT                                                                          \
  {                                                                                                     \
    .depth = 64, .attributes = 8, .attributes_total = 256, .namespaces = 100, .namespaces_total = 128, \
    .elements = 512, .name = 128, .text = 16384, .names = 8192, .comments = 4096                         \
  }

typedef struct {
  SrvXmlVerdict verdict;
  SrvXmlLimits limits;
  guint depth;
  guint elements, namespaces_total;
  guint attributes_total;
  guint text, names, comments;
  guint attributes, namespaces; /* of the element whose start tag is read */
  guint name_len;               /* of the name being read in a tag, 0 when none */
  char name_head[6];            /* its first characters: is it "xmlns" or "xmlns:..."? */
  gboolean element_name;        /* the name being read is the element's, not an attribute's */
  guint state;
  /* UTF-8 sequence being read */
  guint32 cp, min;
  guint need;
  /* markup word or reference being read */
  char word[12];
  guint len;
  guint32 quote, last;
  guint back; /* the state a reference returns to */
  gboolean root_seen;
} SrvXmlGuard;

/* A guard of the default limits, with this depth. */
void srv_xml_guard_init(SrvXmlGuard *guard, guint max_depth);
/* A guard of these limits (NULL: the default). */
void srv_xml_guard_init_limits(SrvXmlGuard *guard, const SrvXmlLimits *limits);

/* The next bytes of the document; the verdict so far (once not OK, it
 * stays so and the rest is not read).  Whatever follows the end of the
 * root element is not read. */
SrvXmlVerdict srv_xml_guard_feed(SrvXmlGuard *guard, const char *data, gsize len);

/* The whole document in one pass (NULL limits: the default). */
SrvXmlVerdict srv_xml_check(const char *data, gsize len, const SrvXmlLimits *limits);

/* The reason of a verdict, as a fault gives it. */
const char *srv_xml_verdict_text(SrvXmlVerdict verdict);

#endif /* SRV_SERVER_XMLGUARD_H */
