/* Users and WS-Security UsernameToken checks.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_AUTH_H
#define SRV_SERVER_AUTH_H

#include <glib.h>

#include "soapH.h"

/* Reads a users file: one "user:password" a line; blank lines and lines
 * starting with '#' are skipped.  Refused unless it is a regular file of
 * mode 0600 that holds at least one user.  FALSE with *error set. */
gboolean srv_users_load(const char *path, GError **error);
void srv_users_clear(void);

/* Checks the request's wsse:Security header: a UsernameToken of a known
 * user with a PasswordDigest over a fresh nonce and a Created time within
 * the allowed clock skew (the wsse plugin refuses replays, stale and future
 * times).  On success the user's name is copied to user (at most size
 * bytes) and SOAP_OK returned; otherwise the NotAuthorized fault is set and
 * SOAP_FAULT returned.  Nothing of the token is logged. */
int srv_auth_check(struct soap *soap, char *user, gsize size);

#endif /* SRV_SERVER_AUTH_H */
