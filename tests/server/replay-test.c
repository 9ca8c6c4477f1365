/* The server's replay set and UsernameToken digest check, on a clock of the
 * test's own.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <string.h>

#include <glib.h>

#include "replay.h"
#include "usertoken.h"

#define T0 G_GINT64_CONSTANT(1798254000) /* 2026-12-26T03:00:00Z */

/* A distinct key per number. */
static const guint8 *key(guint n) {
  static guint8 k[SRV_REPLAY_KEY_SIZE];
  memset(k, 0x5a, sizeof k);
  memcpy(k, &n, sizeof n);
  k[SRV_REPLAY_KEY_SIZE - 1] = (guint8)(n * 7);
  return k;
}

static void test_window_and_replay(void) {
  g_autoptr(SrvReplay) set = srv_replay_new(100, 1, FALSE);
  const struct {
    gint64 created;
    SrvReplayVerdict first, again;
  } cases[] = {
      {T0, SRV_REPLAY_FRESH, SRV_REPLAY_SEEN},
      {T0 + SRV_REPLAY_SKEW_S, SRV_REPLAY_FRESH, SRV_REPLAY_SEEN},
      {T0 + SRV_REPLAY_SKEW_S + 1, SRV_REPLAY_FUTURE, SRV_REPLAY_FUTURE},
      {T0 - SRV_REPLAY_WINDOW_S + 1, SRV_REPLAY_FRESH, SRV_REPLAY_SEEN},
      {T0 - SRV_REPLAY_WINDOW_S, SRV_REPLAY_STALE, SRV_REPLAY_STALE},
  };
  for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
    g_assert_cmpint(srv_replay_check(set, key(i), cases[i].created, T0, NULL), ==, cases[i].first);
    g_assert_cmpint(srv_replay_check(set, key(i), cases[i].created, T0, NULL), ==, cases[i].again);
  }
  g_assert_cmpuint(srv_replay_size(set), ==, 3);
}

static void test_expiry(void) {
  g_autoptr(SrvReplay) set = srv_replay_new(100, 1, FALSE);
  for (guint i = 0; i < 10; i++) g_assert_cmpint(srv_replay_check(set, key(i), T0, T0, NULL), ==, SRV_REPLAY_FRESH);
  /* Still held one second before the window passes them. */
  g_assert_cmpint(srv_replay_check(set, key(3), T0, T0 + SRV_REPLAY_WINDOW_S - 1, NULL), ==, SRV_REPLAY_SEEN);
  g_assert_cmpint(srv_replay_check(set, key(100), T0 + 1, T0 + SRV_REPLAY_WINDOW_S, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpuint(srv_replay_size(set), ==, 1);
  /* A clock that jumps far ahead releases everything. */
  g_assert_cmpint(srv_replay_check(set, key(101), T0 + 86400, T0 + 86400, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpuint(srv_replay_size(set), ==, 1);
}

/* User A floods at three times the whole bound (100 tokens a second), with
 * tokens created now, at the far edge of the future, or both in turn; user
 * B's fresh tokens are all taken meanwhile, also from a clock 60 s behind,
 * and no token is ever taken twice.  Only A's own new tokens may be
 * refused: A's window narrows to what A's share holds, and a share full of
 * tokens dated ahead refuses A's new tokens rather than narrow A's window
 * past now. */
static void test_flood_refuses_only_the_flooder(void) {
  const guint bound = 300, a_tokens = 3 * bound, share = bound / 2;
  const struct {
    const char *name;
    gint64 ahead[2]; /* A's creation time, from now: even tokens, odd ones */
    guint a_taken;
    SrvReplayVerdict a_5s_behind; /* after the flood */
  } cases[] = {
      {"created now", {0, 0}, a_tokens, SRV_REPLAY_NARROWED},
      {"created 299 s ahead", {SRV_REPLAY_SKEW_S - 1, SRV_REPLAY_SKEW_S - 1}, share, SRV_REPLAY_FULL},
      {"ahead and now in turn", {SRV_REPLAY_SKEW_S - 1, 0}, share, SRV_REPLAY_FULL},
  };
  for (guint c = 0; c < G_N_ELEMENTS(cases); c++) {
    g_autoptr(SrvReplay) set = srv_replay_new(bound, 2, FALSE);
    g_assert_cmpuint(srv_replay_share(set), ==, share);
    SrvReplayUse a = {.user = 0, .peer = 1}, b = {.user = 1, .peer = 2};
    guint a_taken = 0, b_tokens = 0;
    g_autofree gint64 *a_created = g_new0(gint64, a_tokens);
    gint64 now = T0;
    for (guint i = 0; i < a_tokens; i++) {
      now = T0 + i / 100;
      a.now_ms = b.now_ms = now * 1000;
      a_created[i] = now + cases[c].ahead[i % 2];
      SrvReplayVerdict v = srv_replay_check(set, key(i), a_created[i], now, &a);
      g_assert_true(v == SRV_REPLAY_FRESH || v == SRV_REPLAY_FULL || v == SRV_REPLAY_NARROWED);
      a_taken += v == SRV_REPLAY_FRESH;
      /* B, one token for eight of A's: on time, or 60 s behind. */
      if (i % 8 == 0) {
        guint k = 100000 + i;
        gint64 b_created = (i / 8) % 2 == 0 ? now : now - 60;
        if (srv_replay_check(set, key(k), b_created, now, &b) != SRV_REPLAY_FRESH)
          g_error("%s: B's token %u refused", cases[c].name, b_tokens);
        g_assert_cmpint(srv_replay_check(set, key(k), b_created, now, NULL), ==, SRV_REPLAY_SEEN);
        b_tokens++;
      }
      g_assert_cmpuint(srv_replay_size(set), <=, bound);
      g_assert_cmpuint(srv_replay_user_size(set, 0), <=, share);
    }
    g_assert_cmpuint(a_taken, ==, cases[c].a_taken);
    /* None of A's tokens is taken twice. */
    for (guint i = 0; i < a_tokens; i++)
      g_assert_cmpint(srv_replay_check(set, key(i), a_created[i], now, NULL), !=, SRV_REPLAY_FRESH);
    /* A's own window (the flood started 9 s ago), and B's. */
    g_assert_cmpint(srv_replay_check(set, key(300000), now - 5, now, &a), ==, cases[c].a_5s_behind);
    g_assert_cmpint(srv_replay_check(set, key(300001), now - 60, now, &b), ==, SRV_REPLAY_FRESH);
    /* Once the window has passed A's tokens of now, and now has passed
     * those dated ahead, A is taken again from a clock 60 s behind; A's
     * first token is still refused. */
    gint64 later = now + SRV_REPLAY_WINDOW_S + 61;
    g_assert_cmpint(srv_replay_check(set, key(400000), later - 60, later, &a), ==, SRV_REPLAY_FRESH);
    g_assert_cmpint(srv_replay_check(set, key(0), a_created[0], later, NULL), !=, SRV_REPLAY_FRESH);
  }
}

/* At the bound, whatever the order of creation times, no token is ever
 * taken twice, and the set never holds more than the bound. */
static void test_bound_never_takes_a_replay(void) {
  const guint bound = 50, tokens = 2000;
  g_autoptr(SrvReplay) set = srv_replay_new(bound, 1, TRUE);
  g_autoptr(GRand) rand = g_rand_new_with_seed(21);
  g_autofree gint64 *created = g_new(gint64, tokens);
  g_autofree gboolean *taken = g_new0(gboolean, tokens);
  guint fresh = 0;
  for (guint i = 0; i < tokens; i++) {
    gint64 now = T0 + i / 2; /* 2 tokens a second */
    /* Mostly the client's clock, sometimes well behind or ahead of it. */
    created[i] = now + (g_rand_int_range(rand, 0, 10) == 0 ? g_rand_int_range(rand, -500, 300) : 0);
    taken[i] = srv_replay_check(set, key(i), created[i], now, NULL) == SRV_REPLAY_FRESH;
    fresh += taken[i];
    g_assert_cmpuint(srv_replay_size(set), <=, bound);
    /* Every replay of a token taken so far is refused. */
    for (guint j = (i >= 200 ? i - 200 : 0); j <= i; j++)
      if (taken[j]) g_assert_cmpint(srv_replay_check(set, key(j), created[j], now, NULL), !=, SRV_REPLAY_FRESH);
  }
  /* The set stays usable: tokens are taken again as older ones expire. */
  g_assert_cmpuint(fresh, >, bound * 2);
}

/* A token taken may come again only from the same user and address,
 * within 2 s, fewer than 8 times before; for a read, or for a write when no
 * write was accepted with it before; never on a strict set. */
static void test_repeat_rule(void) {
  const struct {
    const char *name;
    gboolean strict;
    const char *before; /* uses accepted before, by user 1 from address 7 at 5 s: R a read, W a write */
    SrvReplayUse again;
    SrvReplayVerdict verdict;
  } cases[] = {
      {"a read again at once", FALSE, "R", {1, 7, TRUE, 5000}, SRV_REPLAY_REPEATED},
      {"a read again 2 s later", FALSE, "R", {1, 7, TRUE, 7000}, SRV_REPLAY_REPEATED},
      {"a read again 2.001 s later", FALSE, "R", {1, 7, TRUE, 7001}, SRV_REPLAY_SEEN},
      {"the eighth repeat", FALSE, "RRRRRRRR", {1, 7, TRUE, 6000}, SRV_REPLAY_REPEATED},
      {"the ninth repeat", FALSE, "RRRRRRRRR", {1, 7, TRUE, 6000}, SRV_REPLAY_SEEN},
      {"a write with the token of a read", FALSE, "R", {1, 7, FALSE, 5000}, SRV_REPLAY_REPEATED},
      {"a write with the token of reads", FALSE, "RRRR", {1, 7, FALSE, 6000}, SRV_REPLAY_REPEATED},
      {"a write after a write with the token of a read", FALSE, "RW", {1, 7, FALSE, 5000}, SRV_REPLAY_SEEN},
      {"a write after the reads and the write of its token", FALSE, "RRWR", {1, 7, FALSE, 5000}, SRV_REPLAY_SEEN},
      {"a write with the token of a write", FALSE, "W", {1, 7, FALSE, 5000}, SRV_REPLAY_SEEN},
      {"a write 2.001 s after the read of its token", FALSE, "R", {1, 7, FALSE, 7001}, SRV_REPLAY_SEEN},
      {"a write as the ninth repeat", FALSE, "RRRRRRRRR", {1, 7, FALSE, 6000}, SRV_REPLAY_SEEN},
      {"a write from another address", FALSE, "R", {1, 8, FALSE, 5000}, SRV_REPLAY_SEEN},
      {"a write of another user", FALSE, "R", {0, 7, FALSE, 5000}, SRV_REPLAY_SEEN},
      {"a read with the token of a write", FALSE, "W", {1, 7, TRUE, 5000}, SRV_REPLAY_REPEATED},
      {"a read after a write with the token of a read", FALSE, "RW", {1, 7, TRUE, 5000}, SRV_REPLAY_REPEATED},
      {"another address", FALSE, "R", {1, 8, TRUE, 5000}, SRV_REPLAY_SEEN},
      {"another user", FALSE, "R", {0, 7, TRUE, 5000}, SRV_REPLAY_SEEN},
      {"strict", TRUE, "R", {1, 7, TRUE, 5000}, SRV_REPLAY_SEEN},
      {"strict, a write with the token of a read", TRUE, "R", {1, 7, FALSE, 5000}, SRV_REPLAY_SEEN},
  };
  for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
    g_autoptr(SrvReplay) set = srv_replay_new(100, 2, cases[i].strict);
    for (const char *u = cases[i].before; *u != '\0'; u++) {
      const SrvReplayUse use = {.user = 1, .peer = 7, .read_only = *u == 'R', .now_ms = 5000};
      SrvReplayVerdict v = srv_replay_check(set, key(i), T0, T0, &use);
      if (v != (u == cases[i].before ? SRV_REPLAY_FRESH : SRV_REPLAY_REPEATED))
        g_error("%s: use %u before it: verdict %d", cases[i].name, (guint)(u - cases[i].before), v);
    }
    SrvReplayVerdict v = srv_replay_check(set, key(i), T0, T0 + 1, &cases[i].again);
    if (v != cases[i].verdict) g_error("%s: verdict %d, expected %d", cases[i].name, v, cases[i].verdict);
    /* Without a use, nothing is repeated. */
    g_assert_cmpint(srv_replay_check(set, key(i), T0, T0 + 1, NULL), ==, SRV_REPLAY_SEEN);
  }
  /* The address without its port. */
  g_assert_cmpuint(srv_replay_peer("192.0.2.1:5000"), ==, srv_replay_peer("192.0.2.1:5001"));
  g_assert_cmpuint(srv_replay_peer("192.0.2.1:5000"), !=, srv_replay_peer("192.0.2.10:5000"));
  g_assert_cmpuint(srv_replay_peer("::1:5000"), !=, srv_replay_peer("::2:5000"));
}

/* A clock set back: tokens go on being taken at the earlier time, and the
 * tokens of the later time are still refused when the clock comes back to
 * it, although the ring had to move them out of its bucket. */
static void test_clock_set_back(void) {
  g_autoptr(SrvReplay) set = srv_replay_new(100, 1, FALSE);
  gint64 back = T0 - 3 * (SRV_REPLAY_WINDOW_S + SRV_REPLAY_SKEW_S); /* the same bucket */
  g_assert_cmpint(srv_replay_check(set, key(1), T0, T0, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpint(srv_replay_check(set, key(2), back, back, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpint(srv_replay_check(set, key(2), back, back + 1, NULL), ==, SRV_REPLAY_SEEN);
  g_assert_cmpint(srv_replay_check(set, key(1), T0, back + 1, NULL), ==, SRV_REPLAY_FUTURE);
  g_assert_cmpuint(srv_replay_size(set), ==, 2);
  g_assert_cmpint(srv_replay_check(set, key(1), T0, T0, NULL), ==, SRV_REPLAY_SEEN);
  g_assert_cmpint(srv_replay_check(set, key(3), T0, T0, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpint(srv_replay_check(set, key(4), T0 + SRV_REPLAY_WINDOW_S, T0 + SRV_REPLAY_WINDOW_S, NULL), ==,
                  SRV_REPLAY_FRESH);
  g_assert_cmpuint(srv_replay_size(set), ==, 1);
}

/* Vectors from Python: base64(sha1(nonce + created + password)). */
#define NONCE16 "AAECAwQFBgcICQoLDA0ODw=="
#define DIGEST16 "4nqChaAsWB6OWSMrCmvJU3EadvQ="
#define NONCE64 \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="
#define DIGEST64 "g5UmuQf1gj/MHmoUgDYYDN47Tw8="
#define NONCE65 \
  "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A="
#define DIGEST65 "+jxtz4V7zoBiMZHWL4QKRJc6KKY="
#define CREATED "2026-12-26T03:00:00Z"
#define PASSWORD "s3cret-Pass"

static void test_token(void) {
  const struct {
    const char *name, *nonce, *created, *digest, *password;
    gint64 now;
    SrvTokenVerdict verdict;
  } cases[] = {
      {"valid", NONCE16, CREATED, DIGEST16, PASSWORD, T0, SRV_TOKEN_OK},
      {"replayed", NONCE16, CREATED, DIGEST16, PASSWORD, T0 + 1, SRV_TOKEN_REPLAY},
      {"nonce spelled otherwise", "AAECAwQF BgcICQoL\nDA0ODw==", CREATED, DIGEST16, PASSWORD, T0, SRV_TOKEN_REPLAY},
      {"64-byte nonce, fraction of a second", NONCE64, "2026-12-26T03:00:00.250Z", DIGEST64, PASSWORD, T0,
       SRV_TOKEN_OK},
      {"65-byte nonce", NONCE65, CREATED, DIGEST65, PASSWORD, T0, SRV_TOKEN_BAD_NONCE},
      {"empty nonce", "", CREATED, DIGEST16, PASSWORD, T0, SRV_TOKEN_BAD_NONCE},
      {"nonce not Base64", "AAEC*wQF", CREATED, DIGEST16, PASSWORD, T0, SRV_TOKEN_BAD_NONCE},
      {"nonce cut short", "AAECAwQ", CREATED, DIGEST16, PASSWORD, T0, SRV_TOKEN_BAD_NONCE},
      {"text after the padding", "AAECAw==AAEC", CREATED, DIGEST16, PASSWORD, T0, SRV_TOKEN_BAD_NONCE},
      {"digest of 15 bytes", NONCE16, CREATED, "4nqChaAsWB6OWSMrCmvJ", PASSWORD, T0, SRV_TOKEN_BAD_DIGEST},
      {"wrong password", NONCE16, CREATED, DIGEST16, "s3cret-pass", T0, SRV_TOKEN_WRONG_DIGEST},
      {"creation time changed", NONCE16, "2026-12-26T03:00:01Z", DIGEST16, PASSWORD, T0, SRV_TOKEN_WRONG_DIGEST},
      {"creation time unreadable", NONCE16, "yesterday", DIGEST16, PASSWORD, T0, SRV_TOKEN_BAD_CREATED},
      {"stale", NONCE16, CREATED, DIGEST16, PASSWORD, T0 + SRV_REPLAY_WINDOW_S, SRV_TOKEN_STALE},
      {"future", NONCE16, CREATED, DIGEST16, PASSWORD, T0 - SRV_REPLAY_SKEW_S - 1, SRV_TOKEN_FUTURE},
  };
  g_autoptr(SrvReplay) set = srv_replay_new(100, 1, FALSE);
  for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
    SrvTokenVerdict v = srv_token_verify(set, cases[i].nonce, cases[i].created, cases[i].digest, cases[i].password,
                                         cases[i].now, NULL);
    if (v != cases[i].verdict)
      g_error("%s: verdict %d (%s), expected %d", cases[i].name, v, srv_token_verdict_text(v), cases[i].verdict);
  }
  /* Without a set, only the digest is checked, and nothing is held. */
  g_autoptr(SrvReplay) empty = srv_replay_new(100, 1, FALSE);
  g_assert_cmpint(srv_token_verify(NULL, NONCE16, CREATED, DIGEST16, PASSWORD, 0, NULL), ==, SRV_TOKEN_OK);
  g_assert_cmpint(srv_token_verify(NULL, NONCE16, CREATED, DIGEST16, "x", 0, NULL), ==, SRV_TOKEN_WRONG_DIGEST);
  g_assert_cmpint(srv_token_verify(empty, NONCE16, CREATED, DIGEST16, PASSWORD, T0, NULL), ==, SRV_TOKEN_OK);
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  g_test_add_func("/replay/window-and-replay", test_window_and_replay);
  g_test_add_func("/replay/expiry", test_expiry);
  g_test_add_func("/replay/flood-refuses-only-the-flooder", test_flood_refuses_only_the_flooder);
  g_test_add_func("/replay/bound-never-takes-a-replay", test_bound_never_takes_a_replay);
  g_test_add_func("/replay/repeat-rule", test_repeat_rule);
  g_test_add_func("/replay/clock-set-back", test_clock_set_back);
  g_test_add_func("/replay/token", test_token);
  return g_test_run();
}
