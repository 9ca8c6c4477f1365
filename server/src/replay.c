/* The replay check of WS-Security UsernameTokens.
 *
 * Tokens are held in a hash set (their digests), for their release in one
 * list per second of creation time (a ring of as many lists as the accepted
 * window has seconds), and per user in the order they were taken.  A check
 * looks the digest up and releases the lists that left the window; so it
 * costs the same however many tokens are held.  The entries live in chunks
 * made as the set grows (never moved, so the hash set keys on their
 * address) and are linked by their numbers: 52 bytes an entry, and the hash
 * set's slots.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "replay.h"

#include <string.h>

/* Seconds of creation time that the window accepts: (now - WINDOW, now +
 * SKEW]. */
#define SPAN (SRV_REPLAY_WINDOW_S + SRV_REPLAY_SKEW_S)
#define CHUNK 4096

typedef struct {
  guint8 key[SRV_REPLAY_KEY_SIZE]; /* first: the set's key is the entry's address */
  guint32 next, prev;              /* in its list (of a second, the orphans or the free ones), 0 for none */
  guint32 user_next, user_prev;    /* in the user's tokens, in the order taken */
  guint32 created;                 /* seconds since the epoch (unsigned: until 2106) */
  guint32 peer;
  guint32 first_ms; /* first use, on the monotonic clock modulo 2^32 */
  guint16 user;
  guint16 repeats : 15; /* accepted again, at most SRV_REPLAY_MAX_REPEATS */
  guint16 written : 1;  /* a write was accepted with the token */
} Entry;

/* Entries by number (from 1), linked through next. */
typedef struct {
  guint32 head, tail;
} List;

typedef struct {
  gint64 second; /* the creation time of every entry in the list */
  List entries;
} Bucket;

/* A user's tokens in the order taken, and the creation times refused since
 * the user's full share let go of tokens created then: [floor_low, floor]. */
typedef struct {
  guint32 head, tail;
  guint32 count;
  gboolean has_floor;
  gint64 floor, floor_low;
} UserTokens;

struct SrvReplay {
  GMutex lock;
  guint bound, share, users;
  gboolean strict;
  GHashTable *set;   /* Entry * (its key) */
  UserTokens *held;  /* of each user */
  Entry **chunks;   /* entry n is chunks[(n - 1) / CHUNK][(n - 1) % CHUNK] */
  guint32 made;     /* entries made so far */
  guint32 free;     /* released entries, linked through next */
  gint64 low;       /* no entry of the ring was created before this second */
  /* Entries of seconds that the clock, set back, has not reached again:
   * out of the ring, still in the set, released together. */
  List orphans;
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

static Entry *entry_at(SrvReplay *set, guint32 n) { return &set->chunks[(n - 1) / CHUNK][(n - 1) % CHUNK]; }

static Bucket *bucket_of(SrvReplay *set, gint64 second) {
  gint64 i = second % SPAN;
  if (i < 0) i += SPAN;
  return &set->buckets[i];
}

static void append(SrvReplay *set, List *l, guint32 n) {
  Entry *e = entry_at(set, n);
  e->next = 0;
  e->prev = l->tail;
  if (l->tail != 0)
    entry_at(set, l->tail)->next = n;
  else
    l->head = n;
  l->tail = n;
}

static void unlink_entry(SrvReplay *set, List *l, guint32 n) {
  Entry *e = entry_at(set, n);
  if (e->prev != 0)
    entry_at(set, e->prev)->next = e->next;
  else
    l->head = e->next;
  if (e->next != 0)
    entry_at(set, e->next)->prev = e->prev;
  else
    l->tail = e->prev;
}

static void splice(SrvReplay *set, List *to, List *from) {
  if (from->head == 0) return;
  entry_at(set, from->head)->prev = to->tail;
  if (to->tail != 0)
    entry_at(set, to->tail)->next = from->head;
  else
    to->head = from->head;
  to->tail = from->tail;
  *from = (List){0, 0};
}

/* Takes the entry out of the hash set and of its user's tokens, and frees
 * it (its list is the caller's). */
static void release_entry(SrvReplay *set, guint32 n) {
  Entry *e = entry_at(set, n);
  g_hash_table_remove(set->set, e);
  UserTokens *u = &set->held[e->user];
  u->count--;
  if (e->user_prev != 0)
    entry_at(set, e->user_prev)->user_next = e->user_next;
  else
    u->head = e->user_next;
  if (e->user_next != 0)
    entry_at(set, e->user_next)->user_prev = e->user_prev;
  else
    u->tail = e->user_prev;
  e->next = set->free;
  set->free = n;
}

static void release_list(SrvReplay *set, List *l) {
  for (guint32 n = l->head; n != 0;) {
    guint32 next = entry_at(set, n)->next;
    release_entry(set, n);
    n = next;
  }
  *l = (List){0, 0};
}

/* A free entry's number; there is always one, since the shares add up to
 * no more than the bound. */
static guint32 take_entry(SrvReplay *set) {
  if (set->free != 0) {
    guint32 n = set->free;
    set->free = entry_at(set, n)->next;
    return n;
  }
  guint32 n = ++set->made;
  guint c = (n - 1) / CHUNK;
  if (set->chunks[c] == NULL) set->chunks[c] = g_new(Entry, MIN(CHUNK, set->bound - c * CHUNK));
  return n;
}

/* Releases every entry created at or before now - WINDOW. */
static void expire(SrvReplay *set, gint64 now) {
  gint64 last = now - SRV_REPLAY_WINDOW_S;
  if (set->orphans.head != 0 && set->orphans_to <= last) release_list(set, &set->orphans);
  if (set->low > last) return;
  if (last - set->low < SPAN) {
    for (gint64 s = set->low; s <= last; s++) {
      Bucket *b = bucket_of(set, s);
      if (b->second == s) release_list(set, &b->entries);
    }
  } else {
    /* The clock moved far: one pass over every bucket. */
    for (guint i = 0; i < SPAN; i++)
      if (set->buckets[i].second <= last) release_list(set, &set->buckets[i].entries);
  }
  set->low = last + 1;
}

SrvReplay *srv_replay_new(guint bound, guint users, gboolean strict) {
  SrvReplay *set = g_new0(SrvReplay, 1);
  g_mutex_init(&set->lock);
  set->bound = MAX(bound, 1);
  set->users = CLAMP(users, 1, G_MAXUINT16 + 1u);
  set->share = MAX(set->bound / set->users, 1);
  /* At least one token each, even when the users outnumber the bound. */
  set->bound = MAX(set->bound, set->users);
  set->strict = strict;
  set->set = g_hash_table_new(key_hash, key_equal);
  set->held = g_new0(UserTokens, set->users);
  set->chunks = g_new0(Entry *, (set->bound + CHUNK - 1) / CHUNK);
  set->low = G_MAXINT64;
  return set;
}

void srv_replay_free(SrvReplay *set) {
  if (set == NULL) return;
  for (guint c = 0; c < (set->bound + CHUNK - 1) / CHUNK; c++) g_free(set->chunks[c]);
  g_free(set->chunks);
  g_free(set->held);
  g_hash_table_unref(set->set);
  g_mutex_clear(&set->lock);
  g_free(set);
}

guint srv_replay_size(SrvReplay *set) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&set->lock);
  return g_hash_table_size(set->set);
}

guint srv_replay_user_size(SrvReplay *set, guint user) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&set->lock);
  return user < set->users ? set->held[user].count : 0;
}

guint srv_replay_bound(SrvReplay *set) { return set->bound; }
guint srv_replay_share(SrvReplay *set) { return set->share; }

/* May a token taken already be accepted again?  A write only when no
 * write was accepted with the token before: a token carries one write at
 * most, so the replay of a write never passes. */
static gboolean may_repeat(const SrvReplay *set, const Entry *e, const SrvReplayUse *use) {
  return !set->strict && use != NULL && (use->read_only || !e->written) && e->user == use->user &&
         e->peer == use->peer && (guint32)use->now_ms - e->first_ms <= SRV_REPLAY_REPEAT_MS &&
         e->repeats < SRV_REPLAY_MAX_REPEATS;
}

SrvReplayVerdict srv_replay_check(SrvReplay *set, const guint8 key[SRV_REPLAY_KEY_SIZE], gint64 created,
                                  gint64 now, const SrvReplayUse *use) {
  if (created > now + SRV_REPLAY_SKEW_S) return SRV_REPLAY_FUTURE;
  if (created <= now - SRV_REPLAY_WINDOW_S) return SRV_REPLAY_STALE;
  guint user = use != NULL ? use->user : 0;
  g_return_val_if_fail(user < set->users, SRV_REPLAY_FULL);

  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&set->lock);
  expire(set, now);
  Entry *held = g_hash_table_lookup(set->set, key);
  if (held != NULL) {
    if (!may_repeat(set, held, use)) return SRV_REPLAY_SEEN;
    held->repeats++;
    if (!use->read_only) held->written = 1;
    return SRV_REPLAY_REPEATED;
  }
  UserTokens *u = &set->held[user];
  if (u->has_floor && u->floor <= now - SRV_REPLAY_WINDOW_S) u->has_floor = FALSE;
  if (u->has_floor && created >= u->floor_low && created <= u->floor) return SRV_REPLAY_NARROWED;
  if (u->count >= set->share) {
    /* The user's share is full: their first token taken goes, and from
     * now on every token of theirs created no later than it is refused
     * (its replay could no longer be recognised).  Never one created
     * after now: that would refuse the user's tokens of now. */
    guint32 first = u->head;
    Entry *f = entry_at(set, first);
    gint64 second = f->created;
    if (second > now) return SRV_REPLAY_FULL;
    Bucket *fb = bucket_of(set, second);
    unlink_entry(set, fb->second == second ? &fb->entries : &set->orphans, first);
    release_entry(set, first);
    u->floor_low = u->has_floor ? MIN(u->floor_low, second) : second;
    u->floor = u->has_floor ? MAX(u->floor, second) : second;
    u->has_floor = TRUE;
  }

  Bucket *b = bucket_of(set, created);
  if (b->second != created && b->entries.head != 0) {
    /* The bucket holds another second, one that the window does not hold:
     * one before it (expired), or one after it, taken before the clock
     * went back, whose replays must stay refused. */
    if (b->second <= now - SRV_REPLAY_WINDOW_S) {
      release_list(set, &b->entries);
    } else {
      gboolean any = set->orphans.head != 0;
      set->orphans_from = any ? MIN(set->orphans_from, b->second) : b->second;
      set->orphans_to = any ? MAX(set->orphans_to, b->second) : b->second;
      splice(set, &set->orphans, &b->entries);
    }
  }
  b->second = created;
  guint32 n = take_entry(set);
  Entry *e = entry_at(set, n);
  memcpy(e->key, key, SRV_REPLAY_KEY_SIZE);
  e->created = (guint32)created;
  e->user = (guint16)user;
  e->peer = use != NULL ? use->peer : 0;
  e->first_ms = use != NULL ? (guint32)use->now_ms : 0;
  e->repeats = 0;
  /* Without a use, the operation is not known to read only. */
  e->written = use == NULL || !use->read_only;
  append(set, &b->entries, n);
  e->user_next = 0;
  e->user_prev = u->tail;
  if (u->tail != 0)
    entry_at(set, u->tail)->user_next = n;
  else
    u->head = n;
  u->tail = n;
  u->count++;
  g_hash_table_add(set->set, e);
  if (created < set->low) set->low = created;
  return SRV_REPLAY_FRESH;
}

guint32 srv_replay_peer(const char *address) {
  static gsize once;
  static guint64 secret;
  if (g_once_init_enter(&once)) {
    secret = (guint64)g_random_int() << 32 | g_random_int();
    g_once_init_leave(&once, 1);
  }
  /* FNV-1a over the address without its port, started from the secret,
   * then mixed (SplitMix64's finaliser). */
  const char *end = strrchr(address, ':');
  gsize len = end != NULL ? (gsize)(end - address) : strlen(address);
  guint64 h = secret;
  for (gsize i = 0; i < len; i++) h = (h ^ (guint8)address[i]) * G_GUINT64_CONSTANT(0x100000001b3);
  h ^= h >> 30;
  h *= G_GUINT64_CONSTANT(0xbf58476d1ce4e5b9);
  h ^= h >> 27;
  h *= G_GUINT64_CONSTANT(0x94d049bb133111eb);
  h ^= h >> 31;
  return (guint32)(h >> 32);
}
