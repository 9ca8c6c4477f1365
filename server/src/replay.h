/* The replay check of WS-Security UsernameTokens: which tokens were taken
 * within the accepted window of creation times, and when a token already
 * taken may come again.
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

/* How many tokens the set holds at most by default, over all users. */
#define SRV_REPLAY_DEFAULT_BOUND 100000

/* A token taken may come again, for a client that signs the requests of one
 * second with one token, only when all of these hold: the same user, from
 * the same peer address, within SRV_REPLAY_REPEAT_MS of its first use, and
 * fewer than SRV_REPLAY_MAX_REPEATS times before; and the operation only
 * reads, or it writes and no write was accepted with the token before.  A
 * token carries one write at most: the replay of a write is always refused,
 * while a client's write that shares the token of its reads just before
 * (such a client sends a Get before each Set) passes. */
#define SRV_REPLAY_REPEAT_MS 2000
#define SRV_REPLAY_MAX_REPEATS 8

/* A token is held by the SHA-1 digest that it carries (once verified, the
 * digest binds its nonce, its creation time and the user's password). */
#define SRV_REPLAY_KEY_SIZE 20

typedef enum {
  SRV_REPLAY_FRESH,    /* taken, and held from now on */
  SRV_REPLAY_REPEATED, /* held already, and accepted again by the repeat rule */
  SRV_REPLAY_SEEN,     /* held already: a replay */
  SRV_REPLAY_FUTURE,   /* created too far ahead */
  SRV_REPLAY_STALE,    /* created too long ago */
  SRV_REPLAY_FULL,     /* the user's share is full of tokens created after now */
  SRV_REPLAY_NARROWED, /* created no later than a token of the user that their full share let go */
} SrvReplayVerdict;

/* Who uses the token, and how. */
typedef struct {
  guint user;         /* the user's number, below the users the set was made for */
  guint32 peer;       /* the peer's address, as srv_replay_peer() gives it */
  gboolean read_only; /* the operation only reads */
  gint64 now_ms;      /* a monotonic clock, in milliseconds */
} SrvReplayUse;

typedef struct SrvReplay SrvReplay;

/* A set that holds at most bound tokens (at least 1), shared among users:
 * each user holds at most bound / users of them (at least 1), so that no
 * user's tokens can take the room of another's.  strict: no token is ever
 * accepted twice. */
SrvReplay *srv_replay_new(guint bound, guint users, gboolean strict);
void srv_replay_free(SrvReplay *set);
G_DEFINE_AUTOPTR_CLEANUP_FUNC(SrvReplay, srv_replay_free)

/* Checks a token created at time created (seconds since the epoch) against
 * the window around now and the tokens held, and holds it when it is
 * fresh.  The cost does not depend on the number of tokens held: one hash
 * look-up and insertion, and the release of the tokens that expired, each
 * once.
 *
 * A user whose share is full lets go of the first token of theirs it took
 * to take a new one, and from then on, until the window has passed that
 * token's creation time, every token of that user created no later than it
 * is refused (SRV_REPLAY_NARROWED): its replay could no longer be
 * recognised.  A token created after now is never let go, so that nothing
 * a user sends narrows their window past now: while the first token of a
 * full share is dated after now, the user's new tokens are refused
 * (SRV_REPLAY_FULL).  Nobody else's tokens or window are touched.  use
 * NULL: user 0, and no repeat accepted. */
SrvReplayVerdict srv_replay_check(SrvReplay *set, const guint8 key[SRV_REPLAY_KEY_SIZE], gint64 created,
                                  gint64 now, const SrvReplayUse *use);

/* Number of tokens held (in all, or of one user), the most it holds, and
 * the most one user holds. */
guint srv_replay_size(SrvReplay *set);
guint srv_replay_user_size(SrvReplay *set, guint user);
guint srv_replay_bound(SrvReplay *set);
guint srv_replay_share(SrvReplay *set);

/* The peer address (without its port) as the set compares it: a hash keyed
 * with a secret of the process, so that no client can pick an address that
 * compares equal to another's. */
guint32 srv_replay_peer(const char *address);

#endif /* SRV_SERVER_REPLAY_H */
