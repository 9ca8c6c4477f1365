/* Refusals logged as episodes, on a clock of the test's own.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <stdio.h>
#include <string.h>

#include <glib.h>

#include "episode.h"

#define S G_USEC_PER_SEC

static GPtrArray *lines;
static GMutex lines_lock;

static void capture(const char *line) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&lines_lock);
  g_ptr_array_add(lines, g_strdup(line));
}

static void reset(void) {
  g_clear_pointer(&lines, g_ptr_array_unref);
  lines = g_ptr_array_new_with_free_func(g_free);
}

static const char *line(guint i) { return i < lines->len ? g_ptr_array_index(lines, i) : "(no line)"; }

/* Short runs, line for line.  A step hits every `every` seconds from `at`
 * to `to` (once when every is 0), or ticks at `at` when hit is NULL. */
static void test_lines(void) {
  const struct {
    const char *name;
    struct {
      gint64 at, to, every;
      const char *hit;
    } steps[6];
    const char *expected[6];
  } cases[] = {
      {"one hit, then quiet",
       {{0, 0, 0, "10.0.0.1"}, {9, 0, 0, NULL}, {10, 0, 0, NULL}, {30, 0, 0, NULL}},
       {"x: started: 10.0.0.1", "x: ended, 1 refused in 0 s"}},
      {"hits 9 s apart are one episode",
       {{0, 18, 9, "a"}, {27, 0, 0, NULL}, {28, 0, 0, NULL}},
       {"x: started: a", "x: ended, 3 refused in 18 s"}},
      {"a hit after a quiet period ends the episode before it starts the next (no tick)",
       {{0, 1, 1, "a"}, {12, 0, 0, "b"}, {30, 0, 0, NULL}},
       {"x: started: a", "x: ended, 2 refused in 1 s", "x: started: b", "x: ended, 1 refused in 0 s"}},
      {"a count when a minute has passed, at a hit",
       {{0, 60, 5, "a"}},
       {"x: started: a", "x: continues, 12 refused in the last 60 s (13 since it started)"}},
      {"a count when a minute has passed, at a tick; none with the end line",
       {{0, 55, 5, "a"}, {60, 0, 0, NULL}, {64, 0, 0, "a"}, {124, 0, 0, NULL}, {125, 0, 0, NULL}},
       {"x: started: a", "x: continues, 11 refused in the last 60 s (12 since it started)",
        "x: ended, 13 refused in 64 s"}},
      {"no count when nothing came since the last line",
       {{0, 0, 0, "a"}, {5, 0, 0, NULL}, {61, 0, 0, NULL}},
       {"x: started: a", "x: ended, 1 refused in 0 s"}},
  };
  for (guint c = 0; c < G_N_ELEMENTS(cases); c++) {
    reset();
    SrvEpisode e = SRV_EPISODE_INIT("x");
    for (guint s = 0; s < G_N_ELEMENTS(cases[c].steps) && (s == 0 || cases[c].steps[s].at != 0); s++) {
      if (cases[c].steps[s].hit == NULL) {
        srv_episode_tick_at(&e, cases[c].steps[s].at * S);
        continue;
      }
      for (gint64 t = cases[c].steps[s].at; t <= MAX(cases[c].steps[s].to, cases[c].steps[s].at);
           t += MAX(cases[c].steps[s].every, 1))
        srv_episode_hit_at(&e, cases[c].steps[s].hit, t * S);
    }
    guint n = 0;
    while (n < G_N_ELEMENTS(cases[c].expected) && cases[c].expected[n] != NULL) n++;
    for (guint i = 0; i < MAX(n, lines->len); i++)
      if (g_strcmp0(line(i), i < n ? cases[c].expected[i] : "(no line)") != 0)
        g_error("%s: line %u is '%s', expected '%s'", cases[c].name, i, line(i),
                i < n ? cases[c].expected[i] : "(no line)");
  }
}

/* Counts are read back from the lines: started (1) + every count = total. */
static guint64 lines_total(guint64 *ended_total, guint *episodes) {
  guint64 sum = 0;
  *ended_total = 0;
  *episodes = 0;
  for (guint i = 0; i < lines->len; i++) {
    guint64 n = 0, m = 0;
    gint64 secs = 0;
    if (g_str_has_prefix(line(i), "flood: started:")) {
      sum++;
      (*episodes)++;
    } else if (sscanf(line(i), "flood: continues, %" G_GUINT64_FORMAT " refused in the last %" G_GINT64_FORMAT " s (%" G_GUINT64_FORMAT,
                      &n, &secs, &m) == 3) {
      g_assert_cmpint(secs, >=, SRV_EPISODE_REPORT_US / S);
      sum += n;
      g_assert_cmpuint(m, ==, sum);
    } else if (sscanf(line(i), "flood: ended, %" G_GUINT64_FORMAT, &n) == 1) {
      *ended_total += n;
    } else {
      g_error("unexpected line '%s'", line(i));
    }
  }
  return sum;
}

/* A flood of 1,000 hits a second for ten minutes, ticked every second: a
 * line a minute, and the counts add up. */
static void test_flood_is_a_few_lines(void) {
  reset();
  SrvEpisode e = SRV_EPISODE_INIT("flood");
  const gint64 seconds = 600;
  for (gint64 t = 0; t < seconds; t++) {
    for (guint i = 0; i < 1000; i++) srv_episode_hit_at(&e, "10.0.0.1 over its rate", t * S + i * 1000);
    g_assert_true(srv_episode_tick_at(&e, (t + 1) * S - 1));
  }
  for (gint64 t = seconds; t < seconds + 20; t++) srv_episode_tick_at(&e, t * S);
  g_assert_false(srv_episode_tick_at(&e, (seconds + 21) * S));
  guint64 ended = 0;
  guint episodes = 0;
  g_assert_cmpuint(lines_total(&ended, &episodes), ==, seconds * 1000);
  g_assert_cmpuint(ended, ==, seconds * 1000);
  g_assert_cmpuint(episodes, ==, 1);
  /* started, one count a minute (the tenth is due with the end line or
   * just before it), ended */
  g_assert_cmpuint(lines->len, >=, 1 + 9 + 1);
  g_assert_cmpuint(lines->len, <=, 1 + 10 + 1);
}

/* Hits from many threads on the real clock: none lost. */
typedef struct {
  SrvEpisode *episode;
  guint hits;
} Hammer;

static gpointer hammer(gpointer data) {
  Hammer *h = data;
  for (guint i = 0; i < h->hits; i++) srv_episode_hit(h->episode, "thread");
  return NULL;
}

static void test_threads(void) {
  reset();
  SrvEpisode e;
  srv_episode_init(&e, "flood");
  Hammer h = {&e, 20000};
  GThread *threads[8];
  for (guint i = 0; i < G_N_ELEMENTS(threads); i++) threads[i] = g_thread_new("hammer", hammer, &h);
  for (guint i = 0; i < G_N_ELEMENTS(threads); i++) g_thread_join(threads[i]);
  g_assert_false(srv_episode_tick_at(&e, g_get_monotonic_time() + SRV_EPISODE_QUIET_US));
  guint64 ended = 0;
  guint episodes = 0;
  lines_total(&ended, &episodes);
  g_assert_cmpuint(ended, ==, G_N_ELEMENTS(threads) * h.hits);
  srv_episode_clear(&e);
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  srv_episode_set_log(capture);
  g_test_add_func("/episode/lines", test_lines);
  g_test_add_func("/episode/flood-is-a-few-lines", test_flood_is_a_few_lines);
  g_test_add_func("/episode/threads", test_threads);
  int rc = g_test_run();
  g_clear_pointer(&lines, g_ptr_array_unref);
  return rc;
}
