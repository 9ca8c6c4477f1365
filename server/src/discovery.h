/* WS-Discovery (SOAP-over-UDP, 2005/04 as ONVIF uses it): Hello, Bye,
 * answers to Probe and Resolve on the multicast group 239.255.255.250:3702.
 * The message handling is pure (no socket, no gSOAP), for the tests.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_DISCOVERY_H
#define SRV_DISCOVERY_H

#include <glib.h>

#define SRV_DISCOVERY_PORT 3702
#define SRV_DISCOVERY_GROUP "239.255.255.250"
/* Datagrams longer than this are dropped unread. */
#define SRV_DISCOVERY_MAX_DATAGRAM 8192

/* What the device says of itself in every message. */
typedef struct {
  const char *address;  /* "urn:uuid:..." */
  const char *scopes;   /* space-separated scope URIs */
  guint64 instance_id;  /* AppSequence InstanceId: changes on every start */
  guint metadata_version;
} SrvDiscoveryIdentity;

/* The scopes this device has, NULL-terminated; Profile/Streaming only
 * after srv_discovery_set_streaming (TRUE), called before the server starts. */
const char *const *srv_discovery_scopes(void);
void srv_discovery_set_streaming(gboolean on);

/* The answer to one received datagram, or NULL when it gets none (not a
 * Probe or Resolve of ours, not matching, malformed).  xaddr is the Device
 * service's address as the prober reaches it; message_number the
 * AppSequence MessageNumber to put in.  Never fails on any input. */
char *srv_discovery_answer(const SrvDiscoveryIdentity *id, const char *datagram, gsize length, const char *xaddr,
                           guint message_number);

/* What a receiver does against floods: answers to one source address are
 * rate-limited (a token bucket per address, SRV_DISCOVERY_RATE a second up
 * to SRV_DISCOVERY_BURST; and all answers together, SRV_DISCOVERY_RATE_ALL
 * a second, for a flood from many addresses), and a message whose
 * MessageID came from the same address and port within the last
 * SRV_DISCOVERY_RECENT_S seconds, among the last SRV_DISCOVERY_RECENT, is a
 * duplicate (SOAP-over-UDP sends a message several times), dropped.  (The
 * port is part of it: onvif-util makes its MessageIDs from the time in
 * seconds, so two of its runs within a second send the same one.)  Only answers use up the rate: datagrams that
 * get none (malformed, not ours) do not.  A source whose rate is used up
 * has its datagrams dropped unread. */
#define SRV_DISCOVERY_RATE 10
#define SRV_DISCOVERY_BURST 20
#define SRV_DISCOVERY_RATE_ALL 200
#define SRV_DISCOVERY_SOURCES 64
#define SRV_DISCOVERY_RECENT 128
#define SRV_DISCOVERY_RECENT_S 60

typedef struct {
  struct {
    guint32 address; /* 0: a free slot */
    gint64 last_us;
    double tokens;
  } sources[SRV_DISCOVERY_SOURCES];
  double all_tokens;
  gint64 all_last_us;
  struct {
    guint64 id; /* a hash of the MessageID */
    gint64 at_us;
  } recent[SRV_DISCOVERY_RECENT];
  guint next_recent;
} SrvDiscoveryLimiter;

typedef enum {
  SRV_DISCOVERY_ANSWERED,
  SRV_DISCOVERY_UNANSWERED, /* malformed, not a Probe or Resolve of ours, not matching */
  SRV_DISCOVERY_OVER_RATE,  /* the source's, or all sources', rate is used up: not read */
  SRV_DISCOVERY_DUPLICATE,  /* its MessageID came already */
} SrvDiscoveryVerdict;

void srv_discovery_limiter_init(SrvDiscoveryLimiter *limiter);

/* srv_discovery_answer for a datagram from the IPv4 address source and
 * port (both in network order) at now_us (a monotonic clock), under the
 * limiter's rules; *verdict says why there is no answer. */
char *srv_discovery_answer_limited(SrvDiscoveryLimiter *limiter, guint32 source, guint16 port, gint64 now_us,
                                   const SrvDiscoveryIdentity *id, const char *datagram, gsize length,
                                   const char *xaddr, guint message_number, SrvDiscoveryVerdict *verdict);

/* Hello (hello TRUE, with the XAddrs) or Bye, as multicast. */
char *srv_discovery_announcement(const SrvDiscoveryIdentity *id, gboolean hello, const char *xaddr,
                                 guint message_number);

/* RFC 3986 scope matching (WS-Discovery's default rule): does the probe's
 * scope match one of ours? */
gboolean srv_discovery_scope_matches(const char *probe_scope, const char *our_scope);

/* The stable endpoint UUID (text, no "urn:uuid:") from the machine: derived
 * from /etc/machine-id, else the host name. */
char *srv_discovery_machine_uuid(void);

typedef struct {
  int http_port;              /* the server's listening port */
  const char *listen_address; /* the server's, NULL or "0.0.0.0" for any */
  char **interfaces;          /* names to use, NULL for every multicast-capable IPv4 interface */
  const char *uuid;           /* NULL for srv_discovery_machine_uuid() */
} SrvDiscoveryOptions;

/* Starts the discovery thread and sends Hello; FALSE with an error when no
 * interface can take part or the socket cannot be set up. */
gboolean srv_discovery_start(const SrvDiscoveryOptions *options, GError **error);
/* Sends Bye (when discoverable) and stops the thread; nothing when not started. */
void srv_discovery_stop(void);
gboolean srv_discovery_running(void);
gboolean srv_discovery_discoverable(void);
/* Becoming non-discoverable sends Bye and stops answering Probes;
 * becoming discoverable sends Hello. */
void srv_discovery_set_discoverable(gboolean discoverable);

#endif /* SRV_DISCOVERY_H */
