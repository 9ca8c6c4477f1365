/* What the Device service reports of the system it runs on, read-only:
 * network interfaces (getifaddrs), DNS (resolv.conf), NTP (the time
 * daemon's configuration).  No gSOAP here, so that tests compile it alone.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SYSINFO_H
#define SRV_SYSINFO_H

#include <glib.h>

/* Bounds on what is read and reported: a system file is small, and a
 * client gets a short answer whatever the machine holds. */
#define SRV_SYSINFO_MAX_FILE (64 * 1024)
#define SRV_SYSINFO_MAX_ITEMS 16
#define SRV_SYSINFO_MAX_INTERFACES 32
#define SRV_SYSINFO_MAX_NAME 253 /* a DNS name */

typedef struct {
  char address[48]; /* numeric, without a zone */
  guint prefix;
} SrvAddress;

typedef struct {
  char name[32];
  gboolean up;      /* IFF_UP */
  char hw[18];      /* "02:00:0a:e7:00:01" */
  guint mtu;        /* 0: not known */
  guint n_ipv4, n_ipv6;
  SrvAddress ipv4[SRV_SYSINFO_MAX_ITEMS];
  SrvAddress ipv6[SRV_SYSINFO_MAX_ITEMS];
} SrvInterface;

/* The interfaces with an Ethernet-style hardware address (six bytes, not
 * all zero; the loopback has none), in the system's order, at most
 * SRV_SYSINFO_MAX_INTERFACES.  g_free the result; *n their number. */
SrvInterface *srv_sysinfo_interfaces(guint *n);

/* resolv.conf's name servers (numeric, zone dropped) and search domains
 * ("domain" or the last "search" line, as the resolver takes them), each
 * at most SRV_SYSINFO_MAX_ITEMS; NULL-terminated, g_strfreev them. */
void srv_sysinfo_parse_resolv(const char *text, char ***servers, char ***search);

/* The NTP servers that a time daemon's configuration names: syntax
 * SRV_NTP_TIMESYNCD reads NTP= of the [Time] section (the last one
 * counts, as systemd-timesyncd reads it), SRV_NTP_SERVER_LINES the
 * "server" and "pool" lines of chrony and ntpd.  NULL-terminated, at most
 * SRV_SYSINFO_MAX_ITEMS, every one a DNS name or a numeric address. */
typedef enum { SRV_NTP_TIMESYNCD, SRV_NTP_SERVER_LINES } SrvNtpSyntax;
char **srv_sysinfo_parse_ntp(const char *text, SrvNtpSyntax syntax);

/* What this system reads: /etc/resolv.conf; the NTP servers of the first
 * of systemd-timesyncd, chrony, ntpsec and ntpd whose configuration names
 * any (an empty list: none).  NULL-terminated; g_strfreev them. */
void srv_sysinfo_dns(char ***servers, char ***search);
char **srv_sysinfo_ntp(void);

/* Whether text is a DNS name as NetworkHost's DNSname can hold it. */
gboolean srv_sysinfo_dns_name_valid(const char *text);

#endif /* SRV_SYSINFO_H */
