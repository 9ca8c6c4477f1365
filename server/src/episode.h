/* Refusals logged as episodes: a line when a run of refusals starts, a count
 * at most once a minute while it lasts, and a line when it has ended.  No
 * flood of refused requests, datagrams or connections can make the log grow
 * faster than a few lines a minute per episode.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_EPISODE_H
#define SRV_EPISODE_H

#include <glib.h>

/* While hits continue, a count at most this often. */
#define SRV_EPISODE_REPORT_US (60 * G_USEC_PER_SEC)
/* An episode has ended after this long without a hit. */
#define SRV_EPISODE_QUIET_US (10 * G_USEC_PER_SEC)

typedef struct SrvEpisode {
  GMutex lock;       /* zero is an unlocked mutex: static episodes need no init */
  const char *name;  /* what is refused, e.g. "discovery: probes over the rate"; static text */
  gboolean active;
  guint64 total;      /* hits since the episode started */
  guint64 unreported; /* hits since the last line */
  gint64 started_us, last_hit_us, last_line_us;
} SrvEpisode;

/* A static or automatic episode: SrvEpisode e = SRV_EPISODE_INIT("..."). */
#define SRV_EPISODE_INIT(episode_name) \
  { .name = (episode_name) }

/* For an episode in allocated memory; clear releases nothing else. */
void srv_episode_init(SrvEpisode *episode, const char *name);
void srv_episode_clear(SrvEpisode *episode);

/* One refusal.  what says what was refused (a peer address and the limit,
 * say); it is logged only on the hit that starts an episode.  An episode
 * that has been quiet for SRV_EPISODE_QUIET_US is ended first.  Cheap: one
 * lock, no allocation, and a log line only when one is due. */
void srv_episode_hit(SrvEpisode *episode, const char *what);
void srv_episode_hit_at(SrvEpisode *episode, const char *what, gint64 now_us);

/* Ends the episode when it has been quiet long enough, and writes a count
 * that is due; to be called now and then (once a second, say) by the loop
 * that owns the episode, so that the end is told without a further hit.
 * Returns whether an episode is still running. */
gboolean srv_episode_tick(SrvEpisode *episode);
gboolean srv_episode_tick_at(SrvEpisode *episode, gint64 now_us);

/* The monotonic clock (microseconds) of srv_episode_hit and _tick, and where
 * the lines go (g_message by default); tests replace both.  NULL restores
 * the default.  Not to be changed while episodes are hit. */
void srv_episode_set_clock(gint64 (*now_us)(void));
void srv_episode_set_log(void (*log)(const char *line));

#endif /* SRV_EPISODE_H */
