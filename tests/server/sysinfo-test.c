/* The system files the Device service reports from: resolv.conf and the
 * time daemons' configurations, read by the server's parsers.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include <glib.h>

#include "sysinfo.h"

static char *joined(char **v) { return g_strjoinv(" ", v); }

static void test_resolv_conf(void) {
  const struct {
    const char *name, *text, *servers, *search;
  } cases[] = {
      {"empty", "", "", ""},
      {"servers in order, comments and options left out",
       "# generated\nnameserver 10.0.0.53\n; old\nnameserver 2001:db8::35 # v6\noptions edns0\n"
       "nameserver\tfe80::1%eth0\n",
       "10.0.0.53 2001:db8::35 fe80::1", ""},
      {"no name, a name, a repeat", "nameserver\nnameserver dns.example\nnameserver 10.0.0.1\nnameserver 10.0.0.1\n",
       "10.0.0.1", ""},
      {"the last of search and domain counts", "search a.example b.example\ndomain c.example\n", "", "c.example"},
      {"a search domain that is no DNS name left out", "search good.example bad<name> x\n", "",
       "good.example x"},
  };
  for (gsize i = 0; i < G_N_ELEMENTS(cases); i++) {
    g_auto(GStrv) servers = NULL;
    g_auto(GStrv) search = NULL;
    srv_sysinfo_parse_resolv(cases[i].text, &servers, &search);
    g_autofree char *s = joined(servers);
    g_autofree char *d = joined(search);
    if (strcmp(s, cases[i].servers) != 0 || strcmp(d, cases[i].search) != 0)
      g_error("%s: servers '%s' search '%s'", cases[i].name, s, d);
  }
  /* At most SRV_SYSINFO_MAX_ITEMS, whatever the file holds. */
  g_autoptr(GString) many = g_string_new(NULL);
  for (int i = 0; i < 100; i++) g_string_append_printf(many, "nameserver 10.0.%d.1\n", i);
  g_auto(GStrv) servers = NULL;
  g_auto(GStrv) search = NULL;
  srv_sysinfo_parse_resolv(many->str, &servers, &search);
  g_assert_cmpuint(g_strv_length(servers), ==, SRV_SYSINFO_MAX_ITEMS);
}

static void test_ntp(void) {
  const struct {
    const char *name, *text;
    SrvNtpSyntax syntax;
    const char *servers;
  } cases[] = {
      {"timesyncd: NTP= of [Time]", "[Time]\nNTP=0.pool.example 10.1.1.1\nFallbackNTP=f.example\n",
       SRV_NTP_TIMESYNCD, "0.pool.example 10.1.1.1"},
      {"timesyncd: commented out, the shipped file", "[Time]\n#NTP=\n#FallbackNTP=0.debian.pool.ntp.org\n",
       SRV_NTP_TIMESYNCD, ""},
      {"timesyncd: the last NTP= counts, an empty one clears", "[Time]\nNTP=a.example\nNTP=\n", SRV_NTP_TIMESYNCD,
       ""},
      {"timesyncd: another section's NTP=", "[Other]\nNTP=x.example\n[Time]\nNTP = y.example\n", SRV_NTP_TIMESYNCD,
       "y.example"},
      {"chrony and ntpd: server and pool lines",
       "# comment\npool 2.debian.pool.ntp.org iburst\nserver 192.0.2.7 prefer\nrefclock SHM 0\nserver bad<host>\n"
       "server 2001:db8::123\n",
       SRV_NTP_SERVER_LINES, "2.debian.pool.ntp.org 192.0.2.7 2001:db8::123"},
      {"server lines in timesyncd syntax mean nothing", "server x.example\n", SRV_NTP_TIMESYNCD, ""},
  };
  for (gsize i = 0; i < G_N_ELEMENTS(cases); i++) {
    g_auto(GStrv) servers = srv_sysinfo_parse_ntp(cases[i].text, cases[i].syntax);
    g_autofree char *s = joined(servers);
    if (strcmp(s, cases[i].servers) != 0) g_error("%s: '%s'", cases[i].name, s);
  }
}

static void test_interfaces(void) {
  /* The loopback has no hardware address: never listed; every one listed
   * has six bytes that are not all zero. */
  guint n = 0;
  g_autofree SrvInterface *list = srv_sysinfo_interfaces(&n);
  g_assert_cmpuint(n, <=, SRV_SYSINFO_MAX_INTERFACES);
  for (guint i = 0; i < n; i++) {
    g_assert_cmpstr(list[i].name, !=, "lo");
    g_assert_cmpuint(strlen(list[i].hw), ==, 17);
    g_assert_cmpstr(list[i].hw, !=, "00:00:00:00:00:00");
  }
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  g_test_add_func("/sysinfo/resolv-conf", test_resolv_conf);
  g_test_add_func("/sysinfo/ntp", test_ntp);
  g_test_add_func("/sysinfo/interfaces", test_interfaces);
  return g_test_run();
}
