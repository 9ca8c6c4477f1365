/* The replay check of WS-Security UsernameTokens: which tokens were taken
 * within the accepted window of creation times.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_REPLAY_H
#define SRV_SERVER_REPLAY_H

#include <glib.h>

/* The accepted window, in seconds of the wall clock: a token created more
 * than SRV_REPLAY_SKEW_S ahead of the server's clock is refused, and so is
 * one created SRV_REPLAY_WINDOW_S ago or earlier. */
#define SRV_REPLAY_SKEW_S 300
#define SRV_REPLAY_WINDOW_S 540

/* How many tokens the set holds at most by default. */
#define SRV_REPLAY_DEFAULT_BOUND 100000

/* A token is held by the SHA-1 digest that it carries (once verified, the
 * digest binds its nonce, its creation time and the user's password). */
#define SRV_REPLAY_KEY_SIZE 20

typedef enum {
  SRV_REPLAY_FRESH,    /* taken, and held from now on */
  SRV_REPLAY_SEEN,     /* held already: a replay */
  SRV_REPLAY_FUTURE,   /* created too far ahead */
  SRV_REPLAY_STALE,    /* created too long ago */
  SRV_REPLAY_NARROWED, /* created no later than a token the full set let go */
} SrvReplayVerdict;

typedef struct SrvReplay SrvReplay;

/* A set that holds at most bound tokens (at least 1). */
SrvReplay *srv_replay_new(guint bound);
void srv_replay_free(SrvReplay *set);
G_DEFINE_AUTOPTR_CLEANUP_FUNC(SrvReplay, srv_replay_free)

/* Checks a token created at time created (seconds since the epoch) against
 * the window around now and the tokens held, and holds it when it is
 * fresh.  The cost does not depend on the number of tokens held: one hash
 * look-up and insertion, and the release of the tokens that expired, each
 * once, in the order they were taken.
 *
 * A full set lets go of its oldest token to take a new one.  From then on,
 * until the window has moved past that token's creation time, every token
 * created no later than it is refused (SRV_REPLAY_NARROWED): its replay
 * could no longer be recognised.  *narrowing_started (may be NULL) is set
 * to TRUE on the call that starts such a narrowing, so that the caller can
 * say so once. */
SrvReplayVerdict srv_replay_check(SrvReplay *set, const guint8 key[SRV_REPLAY_KEY_SIZE], gint64 created,
                                  gint64 now, gboolean *narrowing_started);

/* Number of tokens held, and the most it holds. */
guint srv_replay_size(SrvReplay *set);
guint srv_replay_bound(SrvReplay *set);

#endif /* SRV_SERVER_REPLAY_H */
