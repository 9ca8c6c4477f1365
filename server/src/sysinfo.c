/* What the Device service reports of the system (sysinfo.h).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "sysinfo.h"

/* ------------------------------------------------------------ interfaces */

static SrvInterface *find_or_add(SrvInterface *list, guint *n, const char *name) {
  for (guint i = 0; i < *n; i++)
    if (strcmp(list[i].name, name) == 0) return &list[i];
  if (*n >= SRV_SYSINFO_MAX_INTERFACES || strlen(name) >= sizeof list->name) return NULL;
  SrvInterface *it = &list[(*n)++];
  memset(it, 0, sizeof *it);
  g_strlcpy(it->name, name, sizeof it->name);
  return it;
}

static guint prefix_of(const struct sockaddr *mask) {
  if (mask == NULL) return 0;
  const guint8 *bytes;
  gsize len;
  if (mask->sa_family == AF_INET) {
    bytes = (const guint8 *)&((const struct sockaddr_in *)mask)->sin_addr;
    len = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = (const guint8 *)&((const struct sockaddr_in6 *)mask)->sin6_addr;
    len = 16;
  } else {
    return 0;
  }
  guint bits = 0;
  for (gsize i = 0; i < len; i++)
    for (int b = 7; b >= 0 && (bytes[i] >> b) & 1; b--) bits++;
  return bits;
}

static void add_address(SrvAddress *list, guint *n, int family, const void *addr, const struct sockaddr *mask) {
  if (*n >= SRV_SYSINFO_MAX_ITEMS) return;
  SrvAddress *a = &list[*n];
  if (inet_ntop(family, addr, a->address, sizeof a->address) == NULL) return;
  a->prefix = prefix_of(mask);
  (*n)++;
}

static guint read_mtu(const char *name) {
  g_autofree char *path = g_strdup_printf("/sys/class/net/%s/mtu", name);
  g_autofree char *text = NULL;
  guint64 mtu = 0;
  if (!g_file_get_contents(path, &text, NULL, NULL)) return 0;
  if (!g_ascii_string_to_unsigned(g_strstrip(text), 10, 1, G_MAXINT32, &mtu, NULL)) return 0;
  return (guint)mtu;
}

SrvInterface *srv_sysinfo_interfaces(guint *n) {
  *n = 0;
  SrvInterface *list = g_new0(SrvInterface, SRV_SYSINFO_MAX_INTERFACES);
  struct ifaddrs *all = NULL;
  if (getifaddrs(&all) != 0) return list;
  /* First the interfaces with a hardware address, then their IP addresses. */
  for (const struct ifaddrs *i = all; i != NULL; i = i->ifa_next) {
    if (i->ifa_addr == NULL || i->ifa_addr->sa_family != AF_PACKET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const struct sockaddr_ll *ll = (const struct sockaddr_ll *)i->ifa_addr;
    if (ll->sll_halen != 6) continue;
    gboolean zero = TRUE;
    for (int b = 0; b < 6; b++) zero = zero && ll->sll_addr[b] == 0;
    if (zero) continue;
    SrvInterface *it = find_or_add(list, n, i->ifa_name);
    if (it == NULL) continue;
    it->up = (i->ifa_flags & IFF_UP) != 0;
    g_snprintf(it->hw, sizeof it->hw, "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0], ll->sll_addr[1],
               ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    it->mtu = read_mtu(it->name);
  }
  for (const struct ifaddrs *i = all; i != NULL; i = i->ifa_next) {
    if (i->ifa_addr == NULL) continue;
    /* An IPv4 address with a label ("eth0:1") is one of eth0's. */
    gsize len = strcspn(i->ifa_name, ":");
    SrvInterface *it = NULL;
    for (guint k = 0; k < *n && it == NULL; k++)
      if (strlen(list[k].name) == len && strncmp(list[k].name, i->ifa_name, len) == 0) it = &list[k];
    if (it == NULL) continue;
    if (i->ifa_addr->sa_family == AF_INET)
      add_address(it->ipv4, &it->n_ipv4, AF_INET, &((const struct sockaddr_in *)i->ifa_addr)->sin_addr,
                  i->ifa_netmask);
    else if (i->ifa_addr->sa_family == AF_INET6)
      add_address(it->ipv6, &it->n_ipv6, AF_INET6, &((const struct sockaddr_in6 *)i->ifa_addr)->sin6_addr,
                  i->ifa_netmask);
  }
  freeifaddrs(all);
  return list;
}

/* ------------------------------------------------------------ files */

static char *read_small_file(const char *path) {
  g_autofree char *text = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path, &text, &len, NULL) || len > SRV_SYSINFO_MAX_FILE) return NULL;
  /* A NUL inside ends the text there, as for any C reader of the file. */
  return g_steal_pointer(&text);
}

/* The words of a line, comments ('#', ';') left out. */
static char **words_of(const char *line) {
  g_autofree char *copy = g_strdup(line);
  copy[strcspn(copy, "#;")] = '\0';
  g_strdelimit(copy, "\t\r", ' ');
  char **parts = g_strsplit(g_strstrip(copy), " ", -1);
  guint out = 0;
  for (guint i = 0; parts[i] != NULL; i++) {
    if (parts[i][0] == '\0')
      g_free(parts[i]);
    else
      parts[out++] = parts[i];
  }
  parts[out] = NULL;
  return parts;
}

static gboolean numeric_address(const char *text) {
  guint8 buf[16];
  return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

gboolean srv_sysinfo_dns_name_valid(const char *text) {
  gsize n = text ? strlen(text) : 0;
  if (n == 0 || n > SRV_SYSINFO_MAX_NAME) return FALSE;
  for (const char *p = text; *p != '\0'; p++)
    if (!g_ascii_isalnum(*p) && *p != '-' && *p != '.' && *p != '_') return FALSE;
  return TRUE;
}

static void add_unique(GPtrArray *list, const char *text) {
  if (list->len >= SRV_SYSINFO_MAX_ITEMS) return;
  for (guint i = 0; i < list->len; i++)
    if (strcmp(g_ptr_array_index(list, i), text) == 0) return;
  g_ptr_array_add(list, g_strdup(text));
}

static char **strv_of(GPtrArray *list) {
  g_ptr_array_add(list, NULL);
  return (char **)g_ptr_array_free(list, FALSE);
}

void srv_sysinfo_parse_resolv(const char *text, char ***servers, char ***search) {
  g_autoptr(GPtrArray) found = g_ptr_array_new_with_free_func(g_free);
  g_autoptr(GPtrArray) domains = g_ptr_array_new_with_free_func(g_free);
  g_auto(GStrv) lines = g_strsplit(text ? text : "", "\n", -1);
  for (guint i = 0; lines[i] != NULL; i++) {
    g_auto(GStrv) w = words_of(lines[i]);
    if (w[0] == NULL || w[1] == NULL) continue;
    if (strcmp(w[0], "nameserver") == 0) {
      w[1][strcspn(w[1], "%")] = '\0'; /* fe80::1%eth0: the zone is no part of an address */
      if (numeric_address(w[1])) add_unique(found, w[1]);
    } else if (strcmp(w[0], "search") == 0 || strcmp(w[0], "domain") == 0) {
      /* The last of them counts, as the resolver reads the file. */
      g_ptr_array_set_size(domains, 0);
      for (guint k = 1; w[k] != NULL; k++)
        if (srv_sysinfo_dns_name_valid(w[k])) add_unique(domains, w[k]);
    }
  }
  *servers = strv_of(g_steal_pointer(&found));
  *search = strv_of(g_steal_pointer(&domains));
}

char **srv_sysinfo_parse_ntp(const char *text, SrvNtpSyntax syntax) {
  g_autoptr(GPtrArray) found = g_ptr_array_new_with_free_func(g_free);
  g_auto(GStrv) lines = g_strsplit(text ? text : "", "\n", -1);
  gboolean in_time = FALSE;
  for (guint i = 0; lines[i] != NULL; i++) {
    g_autofree char *line = g_strstrip(g_strdup(lines[i]));
    if (syntax == SRV_NTP_TIMESYNCD) {
      if (line[0] == '[') {
        in_time = strcmp(line, "[Time]") == 0;
        continue;
      }
      if (!in_time || line[0] == '#' || line[0] == ';') continue;
      char *eq = strchr(line, '=');
      if (eq == NULL) continue;
      *eq = '\0';
      if (strcmp(g_strstrip(line), "NTP") != 0) continue;
      /* Each NTP= replaces the list; an empty one clears it. */
      g_ptr_array_set_size(found, 0);
      g_auto(GStrv) w = words_of(eq + 1);
      for (guint k = 0; w[k] != NULL; k++)
        if (numeric_address(w[k]) || srv_sysinfo_dns_name_valid(w[k])) add_unique(found, w[k]);
    } else {
      g_auto(GStrv) w = words_of(line);
      if (w[0] == NULL || w[1] == NULL) continue;
      if (strcmp(w[0], "server") != 0 && strcmp(w[0], "pool") != 0) continue;
      if (numeric_address(w[1]) || srv_sysinfo_dns_name_valid(w[1])) add_unique(found, w[1]);
    }
  }
  return strv_of(g_steal_pointer(&found));
}

void srv_sysinfo_dns(char ***servers, char ***search) {
  g_autofree char *text = read_small_file("/etc/resolv.conf");
  srv_sysinfo_parse_resolv(text, servers, search);
}

char **srv_sysinfo_ntp(void) {
  static const struct {
    const char *path;
    SrvNtpSyntax syntax;
  } sources[] = {
      {"/etc/systemd/timesyncd.conf", SRV_NTP_TIMESYNCD},
      {"/etc/chrony/chrony.conf", SRV_NTP_SERVER_LINES},
      {"/etc/chrony.conf", SRV_NTP_SERVER_LINES},
      {"/etc/ntpsec/ntp.conf", SRV_NTP_SERVER_LINES},
      {"/etc/ntp.conf", SRV_NTP_SERVER_LINES},
  };
  for (gsize i = 0; i < G_N_ELEMENTS(sources); i++) {
    g_autofree char *text = read_small_file(sources[i].path);
    if (text == NULL) continue;
    char **found = srv_sysinfo_parse_ntp(text, sources[i].syntax);
    if (found[0] != NULL) return found;
    g_strfreev(found);
  }
  return g_new0(char *, 1);
}
