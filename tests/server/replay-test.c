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
  g_autoptr(SrvReplay) set = srv_replay_new(100);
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
  g_autoptr(SrvReplay) set = srv_replay_new(100);
  for (guint i = 0; i < 10; i++) g_assert_cmpint(srv_replay_check(set, key(i), T0, T0, NULL), ==, SRV_REPLAY_FRESH);
  /* Still held one second before the window passes them. */
  g_assert_cmpint(srv_replay_check(set, key(3), T0, T0 + SRV_REPLAY_WINDOW_S - 1, NULL), ==, SRV_REPLAY_SEEN);
  g_assert_cmpint(srv_replay_check(set, key(100), T0 + 1, T0 + SRV_REPLAY_WINDOW_S, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpuint(srv_replay_size(set), ==, 1);
  /* A clock that jumps far ahead releases everything. */
  g_assert_cmpint(srv_replay_check(set, key(101), T0 + 86400, T0 + 86400, NULL), ==, SRV_REPLAY_FRESH);
  g_assert_cmpuint(srv_replay_size(set), ==, 1);
}

/* At and past the bound, no token is ever taken twice, whatever the order
 * of creation times; the narrowing is reported once. */
static void test_bound_never_takes_a_replay(void) {
  const guint bound = 50, tokens = 2000;
  g_autoptr(SrvReplay) set = srv_replay_new(bound);
  g_autoptr(GRand) rand = g_rand_new_with_seed(21);
  g_autofree gint64 *created = g_new(gint64, tokens);
  g_autofree gboolean *taken = g_new0(gboolean, tokens);
  guint started = 0, fresh = 0;
  for (guint i = 0; i < tokens; i++) {
    gint64 now = T0 + i / 20; /* 20 tokens a second */
    /* Mostly the client's clock, sometimes well behind or ahead of it. */
    created[i] = now + (g_rand_int_range(rand, 0, 10) == 0 ? g_rand_int_range(rand, -500, 300) : 0);
    gboolean s = FALSE;
    SrvReplayVerdict v = srv_replay_check(set, key(i), created[i], now, &s);
    started += s;
    taken[i] = v == SRV_REPLAY_FRESH;
    fresh += taken[i];
    g_assert_cmpuint(srv_replay_size(set), <=, bound);
    /* Every replay of a token taken so far is refused. */
    for (guint j = (i >= 200 ? i - 200 : 0); j <= i; j++)
      if (taken[j]) g_assert_cmpint(srv_replay_check(set, key(j), created[j], now, NULL), !=, SRV_REPLAY_FRESH);
  }
  g_assert_cmpuint(srv_replay_size(set), ==, bound);
  g_assert_cmpuint(started, ==, 1);
  /* The set stays usable: most tokens created on time are taken. */
  g_assert_cmpuint(fresh, >, tokens / 2);
}

static void test_narrowing(void) {
  g_autoptr(SrvReplay) set = srv_replay_new(3);
  gboolean started = FALSE;
  for (guint i = 0; i < 3; i++) {
    g_assert_cmpint(srv_replay_check(set, key(i), T0 - 3 + i, T0, &started), ==, SRV_REPLAY_FRESH);
    g_assert_false(started);
  }
  /* Full: the token of T0-3 goes, and from now on every token created
   * then, its replay first. */
  g_assert_cmpint(srv_replay_check(set, key(3), T0, T0, &started), ==, SRV_REPLAY_FRESH);
  g_assert_true(started);
  g_assert_cmpint(srv_replay_check(set, key(0), T0 - 3, T0, &started), ==, SRV_REPLAY_NARROWED);
  g_assert_false(started);
  g_assert_cmpint(srv_replay_check(set, key(50), T0 - 3, T0, NULL), ==, SRV_REPLAY_NARROWED);
  /* A token older than any let go was never seen: taken, and the token of
   * T0-2 goes to make room, which widens the refused times to it. */
  g_assert_cmpint(srv_replay_check(set, key(51), T0 - 10, T0, &started), ==, SRV_REPLAY_FRESH);
  g_assert_false(started); /* said once */
  g_assert_cmpint(srv_replay_check(set, key(1), T0 - 2, T0, NULL), ==, SRV_REPLAY_NARROWED);
  g_assert_cmpint(srv_replay_check(set, key(52), T0 - 2, T0, NULL), ==, SRV_REPLAY_NARROWED);
  g_assert_cmpint(srv_replay_check(set, key(2), T0 - 1, T0, NULL), ==, SRV_REPLAY_SEEN);
  g_assert_cmpint(srv_replay_check(set, key(51), T0 - 10, T0, NULL), ==, SRV_REPLAY_SEEN);
  /* Once the window has passed the narrowed time, a new narrowing is said
   * again. */
  gint64 later = T0 + SRV_REPLAY_WINDOW_S;
  for (guint i = 0; i < 4; i++) {
    g_assert_cmpint(srv_replay_check(set, key(60 + i), later + i, later, &started), ==, SRV_REPLAY_FRESH);
    g_assert_cmpint(started, ==, i == 3);
  }
}

/* A clock set back: tokens go on being taken at the earlier time (no
 * refusal of everything), and the tokens of the later time are still
 * refused when the clock comes back to it, although the ring had to move
 * them out of its bucket. */
static void test_clock_set_back(void) {
  g_autoptr(SrvReplay) set = srv_replay_new(100);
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
  g_autoptr(SrvReplay) set = srv_replay_new(100);
  for (guint i = 0; i < G_N_ELEMENTS(cases); i++) {
    SrvTokenVerdict v = srv_token_verify(set, cases[i].nonce, cases[i].created, cases[i].digest, cases[i].password,
                                         cases[i].now, NULL);
    if (v != cases[i].verdict)
      g_error("%s: verdict %d (%s), expected %d", cases[i].name, v, srv_token_verdict_text(v), cases[i].verdict);
  }
  /* Without a set, only the digest is checked, and nothing is held. */
  g_autoptr(SrvReplay) empty = srv_replay_new(100);
  g_assert_cmpint(srv_token_verify(NULL, NONCE16, CREATED, DIGEST16, PASSWORD, 0, NULL), ==, SRV_TOKEN_OK);
  g_assert_cmpint(srv_token_verify(NULL, NONCE16, CREATED, DIGEST16, "x", 0, NULL), ==, SRV_TOKEN_WRONG_DIGEST);
  g_assert_cmpint(srv_token_verify(empty, NONCE16, CREATED, DIGEST16, PASSWORD, T0, NULL), ==, SRV_TOKEN_OK);
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  g_test_add_func("/replay/window-and-replay", test_window_and_replay);
  g_test_add_func("/replay/expiry", test_expiry);
  g_test_add_func("/replay/bound-never-takes-a-replay", test_bound_never_takes_a_replay);
  g_test_add_func("/replay/narrowing", test_narrowing);
  g_test_add_func("/replay/clock-set-back", test_clock_set_back);
  g_test_add_func("/replay/token", test_token);
  return g_test_run();
}
