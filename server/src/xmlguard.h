/* A check of the raw XML of a request, byte by byte as it arrives, for
 * what gSOAP's parser lets through: a document type declaration (which it
 * skips, replacing the entities it cannot resolve), elements nested deeper
 * than the bound (it skips unknown elements at any depth), bytes that are
 * not UTF-8 (it reads an overlong form such as C0 B0 as the character it
 * spells, "0") and characters that XML does not allow (a NUL, "&#0;", which
 * end a string early).  No gSOAP here.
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
} SrvXmlVerdict;

typedef struct {
  SrvXmlVerdict verdict;
  guint max_depth, depth;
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

void srv_xml_guard_init(SrvXmlGuard *guard, guint max_depth);

/* The next bytes of the document; the verdict so far (once not OK, it
 * stays so and the rest is not read).  Whatever follows the end of the
 * root element is not read. */
SrvXmlVerdict srv_xml_guard_feed(SrvXmlGuard *guard, const char *data, gsize len);

/* The reason of a verdict, as a fault gives it. */
const char *srv_xml_verdict_text(SrvXmlVerdict verdict);

#endif /* SRV_SERVER_XMLGUARD_H */
