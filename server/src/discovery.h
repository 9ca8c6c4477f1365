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
