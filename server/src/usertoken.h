/* Verification of a WS-Security UsernameToken with PasswordDigest, from its
 * texts as they came in the request: no gSOAP here.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_USERTOKEN_H
#define SRV_SERVER_USERTOKEN_H

#include <glib.h>

#include "replay.h"

/* Bound of a nonce, decoded; ONVIF clients send 16 to 20 bytes. */
#define SRV_TOKEN_MAX_NONCE 64

typedef enum {
  SRV_TOKEN_OK,
  SRV_TOKEN_BAD_NONCE,   /* not Base64, empty, or longer than SRV_TOKEN_MAX_NONCE */
  SRV_TOKEN_BAD_DIGEST,  /* not the Base64 of 20 bytes */
  SRV_TOKEN_BAD_CREATED, /* not a date and time */
  SRV_TOKEN_WRONG_DIGEST,
  SRV_TOKEN_FUTURE,
  SRV_TOKEN_STALE,
  SRV_TOKEN_REPLAY,
  SRV_TOKEN_FULL,     /* the user's share of the replay set is full of tokens dated ahead */
  SRV_TOKEN_NARROWED, /* created before the user's narrowed window */
  SRV_TOKEN_REPEATED, /* a repeat that the rule accepts (replay.h): valid */
} SrvTokenVerdict;

/* Checks digest == Base64(SHA-1(nonce + created + password)) in constant
 * time, then the creation time and the replay set (srv_replay_check, which
 * holds the token when it is fresh).  now is the wall clock in seconds;
 * use as srv_replay_check takes it.  Without a replay set (NULL) only the
 * digest is checked.  SRV_TOKEN_OK and SRV_TOKEN_REPEATED accept. */
SrvTokenVerdict srv_token_verify(SrvReplay *replay, const char *nonce_b64, const char *created,
                                 const char *digest_b64, const char *password, gint64 now,
                                 const SrvReplayUse *use);

/* A short English phrase for a verdict, for the log (nothing of the token). */
const char *srv_token_verdict_text(SrvTokenVerdict verdict);

#endif /* SRV_SERVER_USERTOKEN_H */
