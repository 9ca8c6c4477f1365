/* WS-Discovery for the server: Hello on start, Bye on stop, one
 * ProbeMatches to each matching Probe and a ResolveMatches to a Resolve of
 * our address, over SOAP-over-UDP on 239.255.255.250:3702 (WS-Discovery
 * 2005/04, as ONVIF Core uses it; IPv4 only).
 *
 * Received datagrams are bounded (SRV_DISCOVERY_MAX_DATAGRAM) and parsed
 * with libxml2 with no network, no DTD and no entity substitution; any
 * input that is not a well-formed Probe or Resolve is dropped unanswered.
 * Answers go unicast to the prober, from the address of the interface the
 * probe arrived on (IP_PKTINFO), after a random delay of at most
 * MAX_DELAY_US; their XAddrs name that same address.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "discovery.h"
#include "episode.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#define NS_SOAP12 "http://www.w3.org/2003/05/soap-envelope"
#define NS_SOAP11 "http://schemas.xmlsoap.org/soap/envelope/"
#define NS_WSA "http://schemas.xmlsoap.org/ws/2004/08/addressing"
#define NS_WSD "http://schemas.xmlsoap.org/ws/2005/04/discovery"
#define NS_DN "http://www.onvif.org/ver10/network/wsdl"
#define NS_TDS "http://www.onvif.org/ver10/device/wsdl"
#define MATCH_RFC3986 NS_WSD "/rfc3986"
#define MATCH_STRCMP0 NS_WSD "/strcmp0"

/* The protocol's bound on the answer's random delay is 500 ms; ours is
 * well under it, so that a client waiting 500 ms hears us. */
#define MAX_DELAY_US (100 * 1000)
#define MAX_PENDING 32      /* answers waiting for their delay */
#define MAX_MESSAGE_ID 256  /* a longer MessageID is not answered */
#define MAX_INTERFACES 16

/* Profile/Streaming only while a stream is configured: a client takes the
 * scope as a promise of a stream. */
#define SCOPE_TYPE "onvif://www.onvif.org/type/NetworkVideoTransmitter"
#define SCOPE_STREAMING "onvif://www.onvif.org/Profile/Streaming"
#define SCOPES_REST                                                                   \
  "onvif://www.onvif.org/name/lumo-onvif-server", "onvif://www.onvif.org/hardware/reference", \
      "onvif://www.onvif.org/location/unknown", NULL
static const char *const scopes_streaming[] = {SCOPE_TYPE, SCOPE_STREAMING, SCOPES_REST};
static const char *const scopes_plain[] = {SCOPE_TYPE, SCOPES_REST};
static gboolean streaming; /* set before the server starts, read-only then */

void srv_discovery_set_streaming(gboolean on) { streaming = on; }

const char *const *srv_discovery_scopes(void) { return streaming ? scopes_streaming : scopes_plain; }

/* ------------------------------------------------------------ messages */

static gboolean is(const xmlNode *node, const char *ns, const char *name) {
  return node != NULL && node->type == XML_ELEMENT_NODE && node->ns != NULL && node->ns->href != NULL &&
         strcmp((const char *)node->ns->href, ns) == 0 && strcmp((const char *)node->name, name) == 0;
}

static xmlNode *first_element(xmlNode *node) {
  for (; node != NULL; node = node->next)
    if (node->type == XML_ELEMENT_NODE) return node;
  return NULL;
}

static xmlNode *child(xmlNode *parent, const char *ns, const char *name) {
  if (parent == NULL) return NULL;
  for (xmlNode *c = parent->children; c != NULL; c = c->next)
    if (is(c, ns, name)) return c;
  return NULL;
}

/* The element's text, trimmed, as a GLib string (NULL when none). */
static char *text_of(xmlNode *node) {
  if (node == NULL) return NULL;
  xmlChar *content = xmlNodeGetContent(node);
  if (content == NULL) return NULL;
  char *text = g_strstrip(g_strdup((const char *)content));
  xmlFree(content);
  return text;
}

static void free_doc(xmlDoc *doc) {
  if (doc != NULL) xmlFreeDoc(doc);
}
G_DEFINE_AUTOPTR_CLEANUP_FUNC(xmlDoc, free_doc)

/* A datagram as a document: bounded, no DTD, no network, no entities. */
static xmlDoc *parse(const char *data, gsize length) {
  if (data == NULL || length == 0 || length > SRV_DISCOVERY_MAX_DATAGRAM) return NULL;
  static const char doctype[] = "<!DOCTYPE";
  if (memmem(data, length, doctype, sizeof doctype - 1) != NULL) return NULL;
  /* The encoding is fixed to UTF-8: no declaration switches the parser to
   * another reading of the bytes checked above. */
  xmlDoc *doc = xmlReadMemory(data, (int)length, NULL, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  if (doc != NULL && (doc->intSubset != NULL || doc->extSubset != NULL)) {
    xmlFreeDoc(doc);
    return NULL;
  }
  return doc;
}

/* Splits "scheme://authority/path" into its parts; the path's segments
 * without empty ones at the end.  FALSE for a "." or ".." segment, which
 * the rule does not compare. */
typedef struct {
  char *scheme;
  char *authority;
  char **segments;
} Uri;

static void uri_clear(Uri *u) {
  g_free(u->scheme);
  g_free(u->authority);
  g_strfreev(u->segments);
}
G_DEFINE_AUTO_CLEANUP_CLEAR_FUNC(Uri, uri_clear)

static gboolean uri_split(const char *text, Uri *u) {
  memset(u, 0, sizeof *u);
  const char *colon = strchr(text, ':');
  if (colon == NULL || colon == text) return FALSE;
  u->scheme = g_ascii_strdown(text, colon - text);
  const char *rest = colon + 1;
  if (g_str_has_prefix(rest, "//")) {
    rest += 2;
    gsize len = strcspn(rest, "/?#");
    u->authority = g_ascii_strdown(rest, (gssize)len);
    rest += len;
  } else {
    u->authority = g_strdup("");
  }
  gsize path_len = strcspn(rest, "?#");
  g_autofree char *path = g_strndup(rest, path_len);
  u->segments = g_strsplit(path[0] == '/' ? path + 1 : path, "/", -1);
  guint n = g_strv_length(u->segments);
  while (n > 0 && u->segments[n - 1][0] == '\0') {
    g_free(u->segments[--n]);
    u->segments[n] = NULL;
  }
  for (guint i = 0; i < n; i++)
    if (strcmp(u->segments[i], ".") == 0 || strcmp(u->segments[i], "..") == 0) return FALSE;
  return TRUE;
}

gboolean srv_discovery_scope_matches(const char *probe_scope, const char *our_scope) {
  g_auto(Uri) p = {0};
  g_auto(Uri) o = {0};
  if (!uri_split(probe_scope, &p) || !uri_split(our_scope, &o)) return FALSE;
  if (strcmp(p.scheme, o.scheme) != 0 || strcmp(p.authority, o.authority) != 0) return FALSE;
  /* Segment by segment: the probe's path is a prefix of ours. */
  for (guint i = 0; p.segments[i] != NULL; i++)
    if (o.segments[i] == NULL || strcmp(p.segments[i], o.segments[i]) != 0) return FALSE;
  return TRUE;
}

/* Every type the probe names is one of ours (dn:NetworkVideoTransmitter,
 * tds:Device), its prefix resolved where the Types element stands. */
static gboolean types_match(xmlDoc *doc, xmlNode *types) {
  g_autofree char *text = text_of(types);
  if (text == NULL) return TRUE;
  g_auto(GStrv) names = g_strsplit_set(text, " \t\r\n", -1);
  for (guint i = 0; names[i] != NULL; i++) {
    if (names[i][0] == '\0') continue;
    char *colon = strchr(names[i], ':');
    const char *local = colon ? colon + 1 : names[i];
    g_autofree char *prefix = colon ? g_strndup(names[i], colon - names[i]) : NULL;
    xmlNs *ns = xmlSearchNs(doc, types, (const xmlChar *)prefix);
    if (ns == NULL || ns->href == NULL) return FALSE;
    const char *href = (const char *)ns->href;
    if (!(strcmp(href, NS_DN) == 0 && strcmp(local, "NetworkVideoTransmitter") == 0) &&
        !(strcmp(href, NS_TDS) == 0 && strcmp(local, "Device") == 0))
      return FALSE;
  }
  return TRUE;
}

static gboolean scopes_match(xmlNode *node) {
  g_autofree char *text = text_of(node);
  if (text == NULL) return TRUE;
  xmlChar *rule = xmlGetProp(node, (const xmlChar *)"MatchBy");
  g_autofree char *match_by = rule ? g_strstrip(g_strdup((const char *)rule)) : NULL;
  if (rule) xmlFree(rule);
  gboolean exact;
  if (match_by == NULL || match_by[0] == '\0' || strcmp(match_by, MATCH_RFC3986) == 0)
    exact = FALSE;
  else if (strcmp(match_by, MATCH_STRCMP0) == 0)
    exact = TRUE;
  else
    return FALSE; /* a rule we do not know matches nothing */
  g_auto(GStrv) wanted = g_strsplit_set(text, " \t\r\n", -1);
  const char *const *scopes = srv_discovery_scopes();
  for (guint i = 0; wanted[i] != NULL; i++) {
    if (wanted[i][0] == '\0') continue;
    gboolean found = FALSE;
    for (guint j = 0; scopes[j] != NULL && !found; j++)
      found = exact ? strcmp(wanted[i], scopes[j]) == 0 : srv_discovery_scope_matches(wanted[i], scopes[j]);
    if (!found) return FALSE;
  }
  return TRUE;
}

static char *scopes_text(void) { return g_strjoinv(" ", (char **)srv_discovery_scopes()); }

static void header(GString *out, const char *action, const char *to, const char *relates_to,
                   const SrvDiscoveryIdentity *id, guint message_number) {
  g_autofree char *message_id = g_uuid_string_random();
  g_string_append(out,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                  "<s:Envelope xmlns:s=\"" NS_SOAP12 "\" xmlns:a=\"" NS_WSA "\" xmlns:d=\"" NS_WSD
                  "\" xmlns:dn=\"" NS_DN "\" xmlns:tds=\"" NS_TDS "\"><s:Header>");
  g_string_append_printf(out, "<a:MessageID>urn:uuid:%s</a:MessageID>", message_id);
  if (relates_to != NULL) {
    g_autofree char *escaped = g_markup_escape_text(relates_to, -1);
    g_string_append_printf(out, "<a:RelatesTo>%s</a:RelatesTo>", escaped);
  }
  g_string_append_printf(out, "<a:To>%s</a:To><a:Action>" NS_WSD "/%s</a:Action>", to, action);
  g_string_append_printf(out, "<d:AppSequence InstanceId=\"%" G_GUINT64_FORMAT "\" MessageNumber=\"%u\"/>",
                         id->instance_id, message_number);
  g_string_append(out, "</s:Header><s:Body>");
}

/* EndpointReference, Types, Scopes, XAddrs (when given), MetadataVersion. */
static void description(GString *out, const SrvDiscoveryIdentity *id, const char *xaddr) {
  g_autofree char *address = g_markup_escape_text(id->address, -1);
  g_autofree char *all = id->scopes ? g_strdup(id->scopes) : scopes_text();
  g_autofree char *scope_list = g_markup_escape_text(all, -1);
  g_string_append_printf(out,
                         "<a:EndpointReference><a:Address>%s</a:Address></a:EndpointReference>"
                         "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types><d:Scopes>%s</d:Scopes>",
                         address, scope_list);
  if (xaddr != NULL) {
    g_autofree char *x = g_markup_escape_text(xaddr, -1);
    g_string_append_printf(out, "<d:XAddrs>%s</d:XAddrs>", x);
  }
  g_string_append_printf(out, "<d:MetadataVersion>%u</d:MetadataVersion>", id->metadata_version);
}

#define ANONYMOUS NS_WSA "/role/anonymous"

/* FNV-1a, 64 bits, of the sender and the MessageID. */
static guint64 hash64(guint64 sender, const char *text) {
  guint64 h = G_GUINT64_CONSTANT(0xcbf29ce484222325);
  for (guint i = 0; i < 6; i++) h = (h ^ (guint8)(sender >> (8 * i))) * G_GUINT64_CONSTANT(0x100000001b3);
  for (const char *p = text; *p != '\0'; p++) h = (h ^ (guint8)*p) * G_GUINT64_CONSTANT(0x100000001b3);
  return h;
}

void srv_discovery_limiter_init(SrvDiscoveryLimiter *l) {
  memset(l, 0, sizeof *l);
  l->all_tokens = SRV_DISCOVERY_RATE_ALL;
}

static void refill(double *tokens, gint64 *last_us, gint64 now, double rate, double burst) {
  if (now > *last_us) *tokens = MIN(burst, *tokens + (double)(now - *last_us) * rate / G_USEC_PER_SEC);
  *last_us = now;
}

/* The source's bucket, refilled: a slot of its own, or the free or least
 * recently used one, which it takes over full. */
static double *source_tokens(SrvDiscoveryLimiter *l, guint32 source, gint64 now) {
  guint pick = 0;
  for (guint i = 0; i < SRV_DISCOVERY_SOURCES; i++) {
    if (l->sources[i].address == source && source != 0) {
      refill(&l->sources[i].tokens, &l->sources[i].last_us, now, SRV_DISCOVERY_RATE, SRV_DISCOVERY_BURST);
      return &l->sources[i].tokens;
    }
    if (l->sources[i].address == 0 || l->sources[i].last_us < l->sources[pick].last_us) pick = i;
    if (l->sources[i].address == 0) break;
  }
  l->sources[pick].address = source;
  l->sources[pick].last_us = now;
  l->sources[pick].tokens = SRV_DISCOVERY_BURST;
  return &l->sources[pick].tokens;
}

/* Records the MessageID from the sender; TRUE when it came already. */
static gboolean duplicate(SrvDiscoveryLimiter *l, guint64 sender, const char *message_id, gint64 now) {
  guint64 h = hash64(sender, message_id);
  for (guint i = 0; i < SRV_DISCOVERY_RECENT; i++)
    if (l->recent[i].at_us != 0 && l->recent[i].id == h && now - l->recent[i].at_us < SRV_DISCOVERY_RECENT_S * G_USEC_PER_SEC)
      return TRUE;
  l->recent[l->next_recent].id = h;
  l->recent[l->next_recent].at_us = MAX(now, 1);
  l->next_recent = (l->next_recent + 1) % SRV_DISCOVERY_RECENT;
  return FALSE;
}

static char *answer(const SrvDiscoveryIdentity *id, const char *datagram, gsize length, const char *xaddr,
                    guint message_number, SrvDiscoveryLimiter *limiter, guint64 sender, gint64 now,
                    SrvDiscoveryVerdict *verdict);

char *srv_discovery_answer(const SrvDiscoveryIdentity *id, const char *datagram, gsize length, const char *xaddr,
                           guint message_number) {
  SrvDiscoveryVerdict verdict;
  return answer(id, datagram, length, xaddr, message_number, NULL, 0, 0, &verdict);
}

char *srv_discovery_answer_limited(SrvDiscoveryLimiter *l, guint32 source, guint16 port, gint64 now,
                                   const SrvDiscoveryIdentity *id, const char *datagram, gsize length,
                                   const char *xaddr, guint message_number, SrvDiscoveryVerdict *verdict) {
  double *tokens = source_tokens(l, source, now);
  refill(&l->all_tokens, &l->all_last_us, now, SRV_DISCOVERY_RATE_ALL, SRV_DISCOVERY_RATE_ALL);
  if (*tokens < 1 || l->all_tokens < 1) {
    *verdict = SRV_DISCOVERY_OVER_RATE;
    return NULL;
  }
  char *out = answer(id, datagram, length, xaddr, message_number, l, (guint64)source << 16 | port, now, verdict);
  if (out != NULL) {
    *tokens -= 1;
    l->all_tokens -= 1;
  }
  return out;
}

static char *answer(const SrvDiscoveryIdentity *id, const char *datagram, gsize length, const char *xaddr,
                    guint message_number, SrvDiscoveryLimiter *limiter, guint64 sender, gint64 now,
                    SrvDiscoveryVerdict *verdict) {
  *verdict = SRV_DISCOVERY_UNANSWERED;
  g_autoptr(xmlDoc) doc = parse(datagram, length);
  if (doc == NULL) return NULL;
  xmlNode *envelope = xmlDocGetRootElement(doc);
  if (!is(envelope, NS_SOAP12, "Envelope") && !is(envelope, NS_SOAP11, "Envelope")) return NULL;
  const char *soap_ns = (const char *)envelope->ns->href;
  xmlNode *head = child(envelope, soap_ns, "Header");
  xmlNode *body = child(envelope, soap_ns, "Body");
  xmlNode *message = body ? first_element(body->children) : NULL;
  g_autofree char *message_id = text_of(child(head, NS_WSA, "MessageID"));
  if (message == NULL || message_id == NULL || message_id[0] == '\0' || strlen(message_id) > MAX_MESSAGE_ID ||
      !g_utf8_validate(message_id, -1, NULL))
    return NULL;
  /* Only messages that would be answered are remembered: a Hello or a
   * garbage datagram takes no room. */
  gboolean ours = is(message, NS_WSD, "Probe") || is(message, NS_WSD, "Resolve");
  if (limiter != NULL && ours && duplicate(limiter, sender, message_id, now)) {
    *verdict = SRV_DISCOVERY_DUPLICATE;
    return NULL;
  }

  GString *out = g_string_new(NULL);
  if (is(message, NS_WSD, "Probe")) {
    if (!types_match(doc, child(message, NS_WSD, "Types")) || !scopes_match(child(message, NS_WSD, "Scopes")))
      goto none;
    header(out, "ProbeMatches", ANONYMOUS, message_id, id, message_number);
    g_string_append(out, "<d:ProbeMatches><d:ProbeMatch>");
    description(out, id, xaddr);
    g_string_append(out, "</d:ProbeMatch></d:ProbeMatches>");
  } else if (is(message, NS_WSD, "Resolve")) {
    g_autofree char *address = text_of(child(child(message, NS_WSA, "EndpointReference"), NS_WSA, "Address"));
    if (address == NULL || strcmp(address, id->address) != 0) goto none;
    header(out, "ResolveMatches", ANONYMOUS, message_id, id, message_number);
    g_string_append(out, "<d:ResolveMatches><d:ResolveMatch>");
    description(out, id, xaddr);
    g_string_append(out, "</d:ResolveMatch></d:ResolveMatches>");
  } else {
    goto none;
  }
  g_string_append(out, "</s:Body></s:Envelope>");
  *verdict = SRV_DISCOVERY_ANSWERED;
  return g_string_free(out, FALSE);
none:
  g_string_free(out, TRUE);
  return NULL;
}

char *srv_discovery_announcement(const SrvDiscoveryIdentity *id, gboolean hello, const char *xaddr,
                                 guint message_number) {
  GString *out = g_string_new(NULL);
  header(out, hello ? "Hello" : "Bye", "urn:schemas-xmlsoap-org:ws:2005:04:discovery", NULL, id, message_number);
  g_string_append(out, hello ? "<d:Hello>" : "<d:Bye>");
  description(out, id, hello ? xaddr : NULL);
  g_string_append(out, hello ? "</d:Hello>" : "</d:Bye>");
  g_string_append(out, "</s:Body></s:Envelope>");
  return g_string_free(out, FALSE);
}

char *srv_discovery_machine_uuid(void) {
  g_autofree char *machine = NULL;
  if (!g_file_get_contents("/etc/machine-id", &machine, NULL, NULL) || g_strstrip(machine)[0] == '\0') {
    g_free(machine);
    machine = g_strdup(g_get_host_name());
  }
  /* A name-based UUID (version 5 layout) of the machine and this program. */
  g_autoptr(GChecksum) sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, (const guchar *)"lumo-onvif-server:", -1);
  g_checksum_update(sha1, (const guchar *)machine, -1);
  guint8 digest[20];
  gsize len = sizeof digest;
  g_checksum_get_digest(sha1, digest, &len);
  digest[6] = (guint8)((digest[6] & 0x0f) | 0x50);
  digest[8] = (guint8)((digest[8] & 0x3f) | 0x80);
  return g_strdup_printf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0],
                         digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8],
                         digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
}

/* ------------------------------------------------------------ network */

typedef struct {
  char name[IF_NAMESIZE];
  int index;
  struct in_addr address;
} Interface;

typedef struct {
  gint64 due;
  struct sockaddr_in to;
  struct in_addr from;
  char *message;
} Pending;

static struct {
  int socket;
  int port;
  Interface interfaces[MAX_INTERFACES];
  guint n_interfaces;
  SrvDiscoveryIdentity id;
  char *address; /* id.address's storage */
  GThread *thread;
  gint stop;
  gint discoverable;
  guint message_number; /* atomic */
  GMutex announce;      /* keeps Hello and Bye in the order of the mode changes */
  gboolean running;
  SrvDiscoveryLimiter limiter; /* the discovery thread's own */
} d = {.socket = -1};

/* Datagrams dropped for a used-up rate, logged as an episode. */
static SrvEpisode over_rate = SRV_EPISODE_INIT("discovery: datagrams over the answer rate dropped");

static char *xaddr_of(struct in_addr address) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return g_strdup_printf("http://%s:%d/onvif/device_service", text, d.port);
}

static guint next_number(void) { return (guint)g_atomic_int_add((gint *)&d.message_number, 1) + 1; }

/* One datagram, from the given local address (and out of the given
 * interface, for multicast). */
static void send_from(const char *message, const struct sockaddr_in *to, struct in_addr from, int ifindex) {
  struct iovec iov = {.iov_base = (void *)message, .iov_len = strlen(message)};
  union {
    char buf[CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct cmsghdr align;
  } control;
  memset(&control, 0, sizeof control);
  struct msghdr msg = {.msg_name = (void *)to, .msg_namelen = sizeof *to, .msg_iov = &iov, .msg_iovlen = 1,
                       .msg_control = control.buf, .msg_controllen = sizeof control.buf};
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
  struct in_pktinfo info = {.ipi_ifindex = ifindex, .ipi_spec_dst = from};
  memcpy(CMSG_DATA(c), &info, sizeof info);
  if (sendmsg(d.socket, &msg, 0) < 0) g_message("discovery: cannot send to %s: %s", inet_ntoa(to->sin_addr), g_strerror(errno));
}

static void announce(gboolean hello) {
  struct sockaddr_in group = {.sin_family = AF_INET, .sin_port = htons(SRV_DISCOVERY_PORT)};
  inet_pton(AF_INET, SRV_DISCOVERY_GROUP, &group.sin_addr);
  for (guint i = 0; i < d.n_interfaces; i++) {
    g_autofree char *xaddr = xaddr_of(d.interfaces[i].address);
    g_autofree char *message = srv_discovery_announcement(&d.id, hello, xaddr, next_number());
    send_from(message, &group, d.interfaces[i].address, d.interfaces[i].index);
  }
}

/* The interface a datagram came in on, by index; the address it was sent
 * to picks among several addresses of one interface. */
static const Interface *arrived_on(int ifindex, struct in_addr local) {
  const Interface *found = NULL;
  for (guint i = 0; i < d.n_interfaces; i++) {
    if (d.interfaces[i].index != ifindex) continue;
    if (d.interfaces[i].address.s_addr == local.s_addr) return &d.interfaces[i];
    if (found == NULL) found = &d.interfaces[i];
  }
  return found;
}

static void receive_one(char *buf, Pending *pending, guint *n_pending) {
  struct sockaddr_in from;
  struct iovec iov = {.iov_base = buf, .iov_len = SRV_DISCOVERY_MAX_DATAGRAM + 1};
  union {
    char buf[CMSG_SPACE(sizeof(struct in_pktinfo)) + 64];
    struct cmsghdr align;
  } control;
  struct msghdr msg = {.msg_name = &from, .msg_namelen = sizeof from, .msg_iov = &iov, .msg_iovlen = 1,
                       .msg_control = control.buf, .msg_controllen = sizeof control.buf};
  ssize_t got = recvmsg(d.socket, &msg, MSG_DONTWAIT);
  if (got <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || got > SRV_DISCOVERY_MAX_DATAGRAM) return;
  if (msg.msg_namelen < sizeof from || from.sin_family != AF_INET || from.sin_port == 0) return;
  struct in_pktinfo info;
  gboolean have_info = FALSE;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      memcpy(&info, CMSG_DATA(c), sizeof info);
      have_info = TRUE;
    }
  if (!have_info) return;
  const Interface *on = arrived_on(info.ipi_ifindex, info.ipi_spec_dst);
  if (on == NULL || !g_atomic_int_get(&d.discoverable)) return;
  if (*n_pending == MAX_PENDING) return; /* a flood: the rest waits for the next probe */
  g_autofree char *xaddr = xaddr_of(on->address);
  SrvDiscoveryVerdict verdict;
  char *answer = srv_discovery_answer_limited(&d.limiter, from.sin_addr.s_addr, from.sin_port,
                                              g_get_monotonic_time(), &d.id, buf, (gsize)got, xaddr, next_number(),
                                              &verdict);
  if (verdict == SRV_DISCOVERY_OVER_RATE) {
    char what[64];
    g_snprintf(what, sizeof what, "from %s, and perhaps others", inet_ntoa(from.sin_addr));
    srv_episode_hit(&over_rate, what);
  }
  if (answer == NULL) return;
  Pending *p = &pending[(*n_pending)++];
  p->due = g_get_monotonic_time() + g_random_int_range(0, MAX_DELAY_US + 1);
  p->to = from;
  p->from = on->address;
  p->message = answer;
}

static gpointer run(gpointer data) {
  (void)data;
  char *buf = g_malloc(SRV_DISCOVERY_MAX_DATAGRAM + 1);
  Pending pending[MAX_PENDING];
  guint n_pending = 0;
  srv_discovery_limiter_init(&d.limiter);
  while (!g_atomic_int_get(&d.stop)) {
    gint64 now = g_get_monotonic_time();
    srv_episode_tick(&over_rate);
    for (guint i = 0; i < n_pending;) {
      if (pending[i].due <= now) {
        send_from(pending[i].message, &pending[i].to, pending[i].from, 0);
        g_free(pending[i].message);
        pending[i] = pending[--n_pending];
      } else {
        i++;
      }
    }
    gint64 wait_us = 100 * 1000; /* how often the stop flag is seen */
    for (guint i = 0; i < n_pending; i++) wait_us = MIN(wait_us, pending[i].due - now);
    struct pollfd p = {.fd = d.socket, .events = POLLIN};
    int n = poll(&p, 1, (int)((MAX(wait_us, 0) + 999) / 1000));
    if (n > 0 && (p.revents & POLLIN)) receive_one(buf, pending, &n_pending);
  }
  for (guint i = 0; i < n_pending; i++) g_free(pending[i].message);
  g_free(buf);
  return NULL;
}

static gboolean wanted(const char *name, char **names) {
  if (names == NULL) return TRUE;
  for (guint i = 0; names[i] != NULL; i++)
    if (strcmp(names[i], name) == 0) return TRUE;
  return FALSE;
}

static gboolean find_interfaces(const SrvDiscoveryOptions *o, GError **error) {
  struct in_addr only = {.s_addr = htonl(INADDR_ANY)};
  if (o->listen_address != NULL && inet_pton(AF_INET, o->listen_address, &only) != 1) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "discovery: IPv4 only, not %s", o->listen_address);
    return FALSE;
  }
  struct ifaddrs *list = NULL;
  if (getifaddrs(&list) != 0) {
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "discovery: cannot list interfaces: %s",
                g_strerror(errno));
    return FALSE;
  }
  d.n_interfaces = 0;
  for (struct ifaddrs *a = list; a != NULL && d.n_interfaces < MAX_INTERFACES; a = a->ifa_next) {
    if (a->ifa_addr == NULL || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_MULTICAST) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (!wanted(a->ifa_name, o->interfaces)) continue;
    struct in_addr address = ((const struct sockaddr_in *)a->ifa_addr)->sin_addr;
    if (only.s_addr != htonl(INADDR_ANY) && address.s_addr != only.s_addr) continue;
    Interface *i = &d.interfaces[d.n_interfaces++];
    g_strlcpy(i->name, a->ifa_name, sizeof i->name);
    i->index = (int)if_nametoindex(a->ifa_name);
    i->address = address;
  }
  freeifaddrs(list);
  for (guint n = 0; o->interfaces != NULL && o->interfaces[n] != NULL; n++) {
    gboolean found = FALSE;
    for (guint i = 0; i < d.n_interfaces && !found; i++) found = strcmp(d.interfaces[i].name, o->interfaces[n]) == 0;
    if (!found) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                  "discovery: %s is no interface that is up, takes multicast and has the IPv4 address served",
                  o->interfaces[n]);
      return FALSE;
    }
  }
  if (d.n_interfaces == 0) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                "discovery: no interface that is up, takes multicast and has the IPv4 address served");
    return FALSE;
  }
  return TRUE;
}

static gboolean open_socket(GError **error) {
  d.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1, off = 0, ttl = 1;
  struct sockaddr_in any = {.sin_family = AF_INET, .sin_port = htons(SRV_DISCOVERY_PORT),
                            .sin_addr.s_addr = htonl(INADDR_ANY)};
  const char *step = "socket";
  if (d.socket < 0) goto fail;
  step = "socket options";
  if (setsockopt(d.socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(d.socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      setsockopt(d.socket, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) != 0 ||
      setsockopt(d.socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    goto fail;
  step = "bind to port 3702";
  if (bind(d.socket, (const struct sockaddr *)&any, sizeof any) != 0) goto fail;
  for (guint i = 0; i < d.n_interfaces; i++) {
    gboolean joined = FALSE;
    for (guint j = 0; j < i && !joined; j++) joined = d.interfaces[j].index == d.interfaces[i].index;
    if (joined) continue;
    struct ip_mreqn m = {.imr_address = d.interfaces[i].address, .imr_ifindex = d.interfaces[i].index};
    inet_pton(AF_INET, SRV_DISCOVERY_GROUP, &m.imr_multiaddr);
    step = "join the multicast group";
    if (setsockopt(d.socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) goto fail;
  }
  return TRUE;
fail:
  g_set_error(error, G_IO_ERROR, g_io_error_from_errno(errno), "discovery: %s: %s", step, g_strerror(errno));
  if (d.socket >= 0) close(d.socket);
  d.socket = -1;
  return FALSE;
}

gboolean srv_discovery_start(const SrvDiscoveryOptions *options, GError **error) {
  g_return_val_if_fail(!d.running, FALSE);
  xmlInitParser();
  if (!find_interfaces(options, error) || !open_socket(error)) return FALSE;
  d.port = options->http_port;
  g_autofree char *uuid = options->uuid ? g_ascii_strdown(options->uuid, -1) : srv_discovery_machine_uuid();
  d.address = g_strconcat("urn:uuid:", uuid, NULL);
  d.id = (SrvDiscoveryIdentity){.address = d.address, .instance_id = (guint64)(g_get_real_time() / G_USEC_PER_SEC),
                                .metadata_version = 1};
  d.message_number = 0;
  g_atomic_int_set(&d.stop, 0);
  g_atomic_int_set(&d.discoverable, 1);
  d.running = TRUE;
  GString *names = g_string_new(NULL);
  for (guint i = 0; i < d.n_interfaces; i++) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &d.interfaces[i].address, text, sizeof text);
    g_string_append_printf(names, "%s%s (%s)", i ? ", " : "", d.interfaces[i].name, text);
  }
  g_message("discovery: %s on %s", d.address, names->str);
  g_string_free(names, TRUE);
  d.thread = g_thread_new("discovery", run, NULL);
  srv_discovery_set_discoverable(TRUE);
  return TRUE;
}

void srv_discovery_set_discoverable(gboolean discoverable) {
  if (!d.running) return;
  g_mutex_lock(&d.announce);
  /* Hello is sent on start even though the flag is already set. */
  gboolean was = g_atomic_int_get(&d.discoverable);
  g_atomic_int_set(&d.discoverable, discoverable ? 1 : 0);
  if (discoverable || was) announce(discoverable);
  g_mutex_unlock(&d.announce);
}

gboolean srv_discovery_running(void) { return d.running; }

gboolean srv_discovery_discoverable(void) { return d.running && g_atomic_int_get(&d.discoverable); }

void srv_discovery_stop(void) {
  if (!d.running) return;
  srv_discovery_set_discoverable(FALSE); /* Bye, when it was discoverable */
  g_atomic_int_set(&d.stop, 1);
  g_thread_join(d.thread);
  d.thread = NULL;
  close(d.socket);
  d.socket = -1;
  d.running = FALSE;
  g_clear_pointer(&d.address, g_free);
}
