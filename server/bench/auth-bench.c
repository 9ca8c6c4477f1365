/* lumo-auth-bench: the server's authentication check (UsernameToken digest
 * and replay set) with no token held and with many held, interleaved in one
 * run; each figure also as a ratio against the empty set.
 *
 *   lumo-auth-bench [--held N] [--rounds R] [--quick]
 *
 * Every round times 200 checks of fresh tokens of one user on each of three
 * sets of two users: an empty one (made anew every round), one where the
 * other user holds N tokens under a larger share, and one where the user
 * timed holds their whole share of N, so that every check also lets go of
 * their first token.  The sets are filled with tokens
 * created over the last 500 seconds.  Each check is timed alone; the report
 * gives medians and 90th percentiles in microseconds, and the memory that
 * the set of N tokens takes (the heap's growth while it is filled).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <glib.h>
#include <malloc.h>
#include <openssl/evp.h>

#include "replay.h"
#include "usertoken.h"

#define PER_ROUND 200
#define PASSWORD "s3cret-Pass"

typedef struct {
  char nonce[32];
  char created[32];
  char digest[32];
} Token;

static void make_token(Token *t, GRand *rand, gint64 now) {
  guint8 nonce[16];
  for (gsize i = 0; i < sizeof nonce; i++) nonce[i] = (guint8)g_rand_int_range(rand, 0, 256);
  g_autofree char *n = g_base64_encode(nonce, sizeof nonce);
  g_strlcpy(t->nonce, n, sizeof t->nonce);
  g_autoptr(GDateTime) dt = g_date_time_new_from_unix_utc(now);
  g_autofree char *c = g_date_time_format(dt, "%Y-%m-%dT%H:%M:%SZ");
  g_strlcpy(t->created, c, sizeof t->created);
  guint8 sha[20];
  unsigned int len = 0;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), NULL);
  EVP_DigestUpdate(ctx, nonce, sizeof nonce);
  EVP_DigestUpdate(ctx, t->created, strlen(t->created));
  EVP_DigestUpdate(ctx, PASSWORD, strlen(PASSWORD));
  EVP_DigestFinal_ex(ctx, sha, &len);
  EVP_MD_CTX_free(ctx);
  g_autofree char *d = g_base64_encode(sha, sizeof sha);
  g_strlcpy(t->digest, d, sizeof t->digest);
}

/* A set of two users (each with a share of bound / 2) where user holds
 * held tokens. */
static SrvReplay *filled(guint bound, guint user, guint held, GRand *rand, gint64 now) {
  SrvReplay *set = srv_replay_new(bound, 2, FALSE);
  guint8 key[SRV_REPLAY_KEY_SIZE];
  for (guint i = 0; i < held; i++) {
    for (gsize b = 0; b < sizeof key; b++) key[b] = (guint8)g_rand_int_range(rand, 0, 256);
    /* Created over the last 500 s, oldest first as a steady load has it. */
    gint64 created = now - 500 + (gint64)i * 500 / MAX(held, 1);
    SrvReplayUse use = {.user = user, .now_ms = created * 1000};
    srv_replay_check(set, key, created, created, &use);
  }
  return set;
}

/* Bytes allocated: on the heap, and in blocks of their own (mmap). */
static size_t heap_bytes(void) {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static int compare_double(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double quantile(GArray *samples, double q) {
  qsort(samples->data, samples->len, sizeof(double), compare_double);
  return g_array_index(samples, double, (guint)(q * (samples->len - 1)));
}

/* Times PER_ROUND checks of fresh tokens on set; FALSE if one is refused. */
static gboolean time_checks(SrvReplay *set, GRand *rand, gint64 now, GArray *samples) {
  Token tokens[PER_ROUND];
  for (guint i = 0; i < PER_ROUND; i++) make_token(&tokens[i], rand, now);
  for (guint i = 0; i < PER_ROUND; i++) {
    double start = now_us();
    SrvReplayUse use = {.user = 1, .now_ms = now * 1000};
    SrvTokenVerdict v = srv_token_verify(set, tokens[i].nonce, tokens[i].created, tokens[i].digest, PASSWORD, now,
                                         &use);
    double took = now_us() - start;
    if (v != SRV_TOKEN_OK) {
      fprintf(stderr, "lumo-auth-bench: a fresh token was refused: %s\n", srv_token_verdict_text(v));
      return FALSE;
    }
    g_array_append_val(samples, took);
  }
  return TRUE;
}

int main(int argc, char **argv) {
  gint held = 100000, rounds = 50;
  gboolean quick = FALSE;
  GOptionEntry entries[] = {
      {"held", 0, 0, G_OPTION_ARG_INT, &held, "Tokens held in the full sets (default 100000)", "N"},
      {"rounds", 0, 0, G_OPTION_ARG_INT, &rounds, "Rounds of 200 checks on each set (default 50)", "R"},
      {"quick", 0, 0, G_OPTION_ARG_NONE, &quick, "A short run: 1000 tokens held, 3 rounds", NULL},
      {NULL, 0, 0, 0, NULL, NULL, NULL}};
  g_autoptr(GOptionContext) context = g_option_context_new("- the server's authentication check");
  g_option_context_add_main_entries(context, entries, NULL);
  g_autoptr(GError) error = NULL;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    fprintf(stderr, "lumo-auth-bench: %s\n", error->message);
    return 2;
  }
  if (quick) held = 1000, rounds = 3;
  if (held < 1 || rounds < 1) {
    fprintf(stderr, "lumo-auth-bench: --held and --rounds take positive numbers\n");
    return 2;
  }

  g_autoptr(GRand) rand = g_rand_new_with_seed(21);
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  size_t heap_before = heap_bytes();
  g_autoptr(SrvReplay) roomy = filled((guint)held * 4, 0, (guint)held, rand, now);
  double bytes_per_token = (double)(heap_bytes() - heap_before) / held;
  g_autoptr(SrvReplay) full = filled((guint)held * 2, 1, (guint)held, rand, now);
  g_autoptr(GArray) empty_us = g_array_new(FALSE, FALSE, sizeof(double));
  g_autoptr(GArray) roomy_us = g_array_new(FALSE, FALSE, sizeof(double));
  g_autoptr(GArray) full_us = g_array_new(FALSE, FALSE, sizeof(double));
  for (gint r = 0; r < rounds; r++) {
    g_autoptr(SrvReplay) empty = srv_replay_new((guint)held * 2, 2, FALSE);
    if (!time_checks(empty, rand, now, empty_us) || !time_checks(roomy, rand, now, roomy_us) ||
        !time_checks(full, rand, now, full_us))
      return 1;
  }
  double base = quantile(empty_us, 0.5);
  printf("authentication check (digest and replay set), %d rounds of %d checks each, interleaved\n", rounds,
         PER_ROUND);
  printf("%-34s %10s %10s %8s\n", "tokens held", "median us", "p90 us", "ratio");
  const struct {
    const char *name;
    GArray *samples;
  } rows[] = {{"none", empty_us}, {"N, below the bound (another user)", roomy_us},
                {"N, at the bound (own full share)", full_us}};
  for (gsize i = 0; i < G_N_ELEMENTS(rows); i++) {
    double median = quantile(rows[i].samples, 0.5), p90 = quantile(rows[i].samples, 0.9);
    printf("%-34s %10.2f %10.2f %8.2f\n", rows[i].name, median, p90, median / base);
  }
  printf("N = %d; held at the end: %u below the share, %u at it\n", held, srv_replay_size(roomy),
         srv_replay_size(full));
  printf("memory of the set of N tokens: %.0f bytes a token, %.1f MB\n", bytes_per_token,
         bytes_per_token * held / 1e6);
  return 0;
}
