/* Refusals logged as episodes (see episode.h).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "episode.h"

static void default_log(const char *line) { g_message("%s", line); }

static gint64 (*clock_now)(void) = g_get_monotonic_time;
static void (*log_line)(const char *line) = default_log;

void srv_episode_set_clock(gint64 (*now_us)(void)) { clock_now = now_us != NULL ? now_us : g_get_monotonic_time; }
void srv_episode_set_log(void (*log)(const char *line)) { log_line = log != NULL ? log : default_log; }

void srv_episode_init(SrvEpisode *episode, const char *name) {
  *episode = (SrvEpisode)SRV_EPISODE_INIT(name);
  g_mutex_init(&episode->lock);
}

void srv_episode_clear(SrvEpisode *episode) { g_mutex_clear(&episode->lock); }

/* Seconds, rounded, for the lines. */
static gint64 seconds(gint64 us) { return (us + G_USEC_PER_SEC / 2) / G_USEC_PER_SEC; }

/* The lines are formatted under the episode's lock into a buffer on the
 * stack and written after it is released. */
typedef char Line[256];

static gboolean end_if_quiet(SrvEpisode *e, gint64 now, Line line) {
  if (!e->active || now - e->last_hit_us < SRV_EPISODE_QUIET_US) return FALSE;
  e->active = FALSE;
  g_snprintf(line, sizeof(Line), "%s: ended, %" G_GUINT64_FORMAT " refused in %" G_GINT64_FORMAT " s", e->name,
             e->total, seconds(e->last_hit_us - e->started_us));
  return TRUE;
}

static gboolean count_if_due(SrvEpisode *e, gint64 now, Line line) {
  if (!e->active || e->unreported == 0 || now - e->last_line_us < SRV_EPISODE_REPORT_US) return FALSE;
  g_snprintf(line, sizeof(Line),
             "%s: continues, %" G_GUINT64_FORMAT " refused in the last %" G_GINT64_FORMAT " s (%" G_GUINT64_FORMAT
             " since it started)",
             e->name, e->unreported, seconds(now - e->last_line_us), e->total);
  e->unreported = 0;
  e->last_line_us = now;
  return TRUE;
}

void srv_episode_hit_at(SrvEpisode *e, const char *what, gint64 now) {
  Line ended = "", started = "", count = "";
  {
    G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&e->lock);
    end_if_quiet(e, now, ended);
    if (!e->active) {
      e->active = TRUE;
      e->total = 0;
      e->unreported = 0;
      e->started_us = e->last_line_us = now;
      g_snprintf(started, sizeof started, "%s: started: %s", e->name, what != NULL ? what : "");
    }
    e->total++;
    /* The first hit is told by the line that starts the episode. */
    if (e->total > 1) e->unreported++;
    e->last_hit_us = now;
    count_if_due(e, now, count);
  }
  if (ended[0] != '\0') log_line(ended);
  if (started[0] != '\0') log_line(started);
  if (count[0] != '\0') log_line(count);
}

void srv_episode_hit(SrvEpisode *episode, const char *what) { srv_episode_hit_at(episode, what, clock_now()); }

gboolean srv_episode_tick_at(SrvEpisode *e, gint64 now) {
  Line ended = "", count = "";
  gboolean active;
  {
    G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&e->lock);
    /* An end line carries the total: no count is due with it. */
    if (!end_if_quiet(e, now, ended)) count_if_due(e, now, count);
    active = e->active;
  }
  if (ended[0] != '\0') log_line(ended);
  if (count[0] != '\0') log_line(count);
  return active;
}

gboolean srv_episode_tick(SrvEpisode *episode) { return srv_episode_tick_at(episode, clock_now()); }
