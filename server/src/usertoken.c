/* Verification of a WS-Security UsernameToken with PasswordDigest.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "usertoken.h"

#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#define SHA1_SIZE 20

static int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/* xs:base64Binary into out (at most size bytes): groups of four, '=' only
 * as the padding of the last one, XML white space anywhere.  The decoded
 * length, or -1 when the text is not that or does not fit. */
static gssize base64_decode(const char *text, guint8 *out, gsize size) {
  guint32 group = 0;
  guint n = 0, pad = 0;
  gsize len = 0;
  for (const char *p = text; *p != '\0'; p++) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    int v;
    if (c == '=') {
      if (n < 2) return -1;
      pad++;
      v = 0;
    } else {
      if (pad > 0) return -1;
      v = base64_value(c);
      if (v < 0) return -1;
    }
    group = (group << 6) | (guint32)v;
    if (++n < 4) continue;
    guint bytes = 3 - pad;
    if (len + bytes > size) return -1;
    for (guint i = 0; i < bytes; i++) out[len++] = (guint8)(group >> (16 - 8 * i));
    group = 0;
    n = 0;
    if (pad > 0) {
      /* Padding ends the text. */
      for (p++; *p != '\0'; p++)
        if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) return -1;
      break;
    }
  }
  return n == 0 ? (gssize)len : -1;
}

static gboolean parse_created(const char *text, gint64 *seconds) {
  g_autoptr(GTimeZone) utc = g_time_zone_new_utc();
  g_autoptr(GDateTime) t = g_date_time_new_from_iso8601(text, utc);
  if (t == NULL) return FALSE;
  *seconds = g_date_time_to_unix(t);
  return TRUE;
}

static gboolean sha1_of(const guint8 *nonce, gsize nonce_len, const char *created, const char *password,
                        guint8 out[SHA1_SIZE]) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  unsigned int len = 0;
  gboolean ok = ctx != NULL && EVP_DigestInit_ex(ctx, EVP_sha1(), NULL) == 1 &&
                EVP_DigestUpdate(ctx, nonce, nonce_len) == 1 &&
                EVP_DigestUpdate(ctx, created, strlen(created)) == 1 &&
                EVP_DigestUpdate(ctx, password, strlen(password)) == 1 && EVP_DigestFinal_ex(ctx, out, &len) == 1 &&
                len == SHA1_SIZE;
  EVP_MD_CTX_free(ctx);
  return ok;
}

SrvTokenVerdict srv_token_verify(SrvReplay *replay, const char *nonce_b64, const char *created,
                                 const char *digest_b64, const char *password, gint64 now,
                                 const SrvReplayUse *use) {
  guint8 nonce[SRV_TOKEN_MAX_NONCE];
  gssize nonce_len = nonce_b64 != NULL ? base64_decode(nonce_b64, nonce, sizeof nonce) : -1;
  if (nonce_len <= 0) return SRV_TOKEN_BAD_NONCE;
  guint8 given[SHA1_SIZE];
  if (digest_b64 == NULL || base64_decode(digest_b64, given, sizeof given) != SHA1_SIZE)
    return SRV_TOKEN_BAD_DIGEST;
  gint64 when = 0;
  if (created == NULL || !parse_created(created, &when)) return SRV_TOKEN_BAD_CREATED;
  guint8 expected[SHA1_SIZE];
  if (!sha1_of(nonce, (gsize)nonce_len, created, password, expected) ||
      CRYPTO_memcmp(expected, given, SHA1_SIZE) != 0)
    return SRV_TOKEN_WRONG_DIGEST;
  if (replay == NULL) return SRV_TOKEN_OK;
  switch (srv_replay_check(replay, expected, when, now, use)) {
    case SRV_REPLAY_FRESH:
      return SRV_TOKEN_OK;
    case SRV_REPLAY_REPEATED:
      return SRV_TOKEN_REPEATED;
    case SRV_REPLAY_SEEN:
      return SRV_TOKEN_REPLAY;
    case SRV_REPLAY_FUTURE:
      return SRV_TOKEN_FUTURE;
    case SRV_REPLAY_STALE:
      return SRV_TOKEN_STALE;
    case SRV_REPLAY_FULL:
      return SRV_TOKEN_FULL;
    case SRV_REPLAY_NARROWED:
      return SRV_TOKEN_NARROWED;
  }
  return SRV_TOKEN_REPLAY;
}

const char *srv_token_verdict_text(SrvTokenVerdict verdict) {
  switch (verdict) {
    case SRV_TOKEN_OK:
      return "valid";
    case SRV_TOKEN_BAD_NONCE:
      return "nonce empty, too long or not Base64";
    case SRV_TOKEN_BAD_DIGEST:
      return "digest not the Base64 of 20 bytes";
    case SRV_TOKEN_BAD_CREATED:
      return "creation time unreadable";
    case SRV_TOKEN_WRONG_DIGEST:
      return "wrong digest";
    case SRV_TOKEN_FUTURE:
      return "created in the future";
    case SRV_TOKEN_STALE:
      return "created too long ago";
    case SRV_TOKEN_REPLAY:
      return "replayed";
    case SRV_TOKEN_FULL:
      return "the user's share of the replay set is full of tokens dated ahead";
    case SRV_TOKEN_NARROWED:
      return "created before the user's narrowed window";
    case SRV_TOKEN_REPEATED:
      return "valid, repeated";
  }
  return "refused";
}
