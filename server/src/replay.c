/* The replay check of WS-Security UsernameTokens.
 *
 * Tokens are held in a hash set (their digests) and, for their release, in
 * one bucket per second of creation time: a ring of as many buckets as the
 * accepted window has seconds.  A check looks the digest up, releases the
 * buckets that left the window and, when the set is full, lets go of a
 * token of the oldest second held; so it costs the same however many
 * tokens are held.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "replay.h"

#include <string.h>

/* Seconds of creation time that the window accepts: (now - WINDOW, now +
 * SKEW]. */
#define SPAN (SRV_REPLAY_WINDOW_S + SRV_REPLAY_SKEW_S)

typedef struct {
  guint8 key[SRV_REPLAY_KEY_SIZE]; /* first: the set's key is the entry's address */
  GList link;                      /* in its bucket */
} Entry;

typedef struct {
  gint64 second; /* the creation time of every entry in the bucket */
  GQueue entries;
} Bucket;

struct SrvReplay {
  GMutex lock;
  guint bound;
  GHashTable *set; /* Entry * (its key) */
  gint64 low;      /* no entry of the ring was created before this second */
  /* Tokens created in [floor_low, floor] are refused: the full set let go
   * of tokens created then (floor_low is the oldest of them; without a
   * clock set back, older tokens are stale anyway). */
  gboolean has_floor;
  gint64 floor, floor_low;
  /* Tokens created in [refused_from, refused_to] are refused: after the
   * clock went back, the set let go of tokens created then. */
  gboolean has_range;
  gint64 refused_from, refused_to;
  /* Entries of seconds that the clock, set back, has not reached again:
   * out of the ring, still in the set, released together. */
  GQueue orphans;
  gint64 orphans_from, orphans_to;
  Bucket buckets[SPAN];
};

static guint key_hash(gconstpointer p) {
  /* The digests are SHA-1 outputs: any four of their bytes are uniform. */
  guint h;
  memcpy(&h, p, sizeof h);
  return h;
}

static gboolean key_equal(gconstpointer a, gconstpointer b) { return memcmp(a, b, SRV_REPLAY_KEY_SIZE) == 0; }

static Bucket *bucket_of(SrvReplay *set, gint64 second) {
  gint64 i = second % SPAN;
  if (i < 0) i += SPAN;
  return &set->buckets[i];
}

static void release_queue(SrvReplay *set, GQueue *q) {
  GList *l;
  while ((l = g_queue_pop_head_link(q)) != NULL) {
    Entry *e = l->data;
    g_hash_table_remove(set->set, e);
    g_free(e);
  }
}

static gboolean narrowed_at(SrvReplay *set, gint64 now) {
  return (set->has_floor && set->floor > now - SRV_REPLAY_WINDOW_S) || set->has_range;
}

/* From now on, refuse every token created in [from, to]; below: the set
 * lets go of a token of the oldest second (to), from the ring.  TRUE when
 * this starts a narrowing (none was in force). */
static gboolean narrow(SrvReplay *set, gint64 from, gint64 to, gboolean below, gint64 now) {
  gboolean started = !narrowed_at(set, now);
  if (below) {
    gboolean in_force = set->has_floor && set->floor > now - SRV_REPLAY_WINDOW_S;
    set->floor_low = in_force ? MIN(set->floor_low, to) : to;
    set->floor = in_force ? MAX(set->floor, to) : to;
    set->has_floor = TRUE;
  } else {
    set->refused_from = set->has_range ? MIN(set->refused_from, from) : from;
    set->refused_to = set->has_range ? MAX(set->refused_to, to) : to;
    set->has_range = TRUE;
  }
  return started;
}

/* Releases every entry created at or before now - WINDOW, and the
 * refusals that the window has passed. */
static void expire(SrvReplay *set, gint64 now) {
  gint64 last = now - SRV_REPLAY_WINDOW_S;
  if (set->orphans.length > 0 && set->orphans_to <= last) release_queue(set, &set->orphans);
  if (set->has_range && set->refused_to <= last) set->has_range = FALSE;
  if (set->low > last) return;
  if (last - set->low < SPAN) {
    for (gint64 s = set->low; s <= last; s++) {
      Bucket *b = bucket_of(set, s);
      if (b->second == s) release_queue(set, &b->entries);
    }
  } else {
    /* The clock moved far: one pass over every bucket. */
    for (guint i = 0; i < SPAN; i++)
      if (set->buckets[i].second <= last) release_queue(set, &set->buckets[i].entries);
  }
  set->low = last + 1;
}

/* The bucket of the oldest second in the ring, or NULL when it is empty. */
static Bucket *oldest(SrvReplay *set) {
  if (g_hash_table_size(set->set) == set->orphans.length) return NULL;
  for (gint64 s = set->low; s < set->low + SPAN; s++) {
    Bucket *b = bucket_of(set, s);
    if (b->second == s && b->entries.length > 0) {
      set->low = s;
      return b;
    }
  }
  /* Seconds spread wider than the ring: look at every bucket. */
  Bucket *min = NULL;
  for (guint i = 0; i < SPAN; i++) {
    Bucket *b = &set->buckets[i];
    if (b->entries.length > 0 && (min == NULL || b->second < min->second)) min = b;
  }
  set->low = min->second;
  return min;
}

static void drop_entry(SrvReplay *set, GQueue *q) {
  Entry *e = g_queue_pop_head_link(q)->data;
  g_hash_table_remove(set->set, e);
  g_free(e);
}

SrvReplay *srv_replay_new(guint bound) {
  SrvReplay *set = g_new0(SrvReplay, 1);
  g_mutex_init(&set->lock);
  set->bound = MAX(bound, 1);
  set->set = g_hash_table_new(key_hash, key_equal);
  set->low = G_MAXINT64;
  return set;
}

void srv_replay_free(SrvReplay *set) {
  if (set == NULL) return;
  for (guint i = 0; i < SPAN; i++) release_queue(set, &set->buckets[i].entries);
  release_queue(set, &set->orphans);
  g_hash_table_unref(set->set);
  g_mutex_clear(&set->lock);
  g_free(set);
}

guint srv_replay_size(SrvReplay *set) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&set->lock);
  return g_hash_table_size(set->set);
}

guint srv_replay_bound(SrvReplay *set) { return set->bound; }

SrvReplayVerdict srv_replay_check(SrvReplay *set, const guint8 key[SRV_REPLAY_KEY_SIZE], gint64 created,
                                  gint64 now, gboolean *narrowing_started) {
  if (narrowing_started != NULL) *narrowing_started = FALSE;
  if (created > now + SRV_REPLAY_SKEW_S) return SRV_REPLAY_FUTURE;
  if (created <= now - SRV_REPLAY_WINDOW_S) return SRV_REPLAY_STALE;

  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&set->lock);
  expire(set, now);
  if ((set->has_floor && created >= set->floor_low && created <= set->floor) ||
      (set->has_range && created >= set->refused_from && created <= set->refused_to))
    return SRV_REPLAY_NARROWED;
  if (g_hash_table_contains(set->set, key)) return SRV_REPLAY_SEEN;

  gboolean started = FALSE;
  if (g_hash_table_size(set->set) >= set->bound) {
    Bucket *b = oldest(set);
    if (b != NULL) {
      started = narrow(set, b->second, b->second, TRUE, now);
      drop_entry(set, &b->entries);
    } else {
      started = narrow(set, set->orphans_from, set->orphans_to, FALSE, now);
      drop_entry(set, &set->orphans);
    }
  }
  Bucket *b = bucket_of(set, created);
  if (b->second != created && b->entries.length > 0) {
    /* The bucket holds another second, one that the window does not hold:
     * one before it (expired), or one after it, taken before the clock
     * went back, whose replays must stay refused. */
    if (b->second <= now - SRV_REPLAY_WINDOW_S) {
      release_queue(set, &b->entries);
    } else {
      set->orphans_from = set->orphans.length > 0 ? MIN(set->orphans_from, b->second) : b->second;
      set->orphans_to = set->orphans.length > 0 ? MAX(set->orphans_to, b->second) : b->second;
      GList *l;
      while ((l = g_queue_pop_head_link(&b->entries)) != NULL) g_queue_push_tail_link(&set->orphans, l);
    }
  }
  b->second = created;
  Entry *e = g_new(Entry, 1);
  memcpy(e->key, key, SRV_REPLAY_KEY_SIZE);
  e->link = (GList){.data = e};
  g_queue_push_tail_link(&b->entries, &e->link);
  g_hash_table_add(set->set, e);
  if (created < set->low) set->low = created;
  if (narrowing_started != NULL) *narrowing_started = started;
  return SRV_REPLAY_FRESH;
}
