/* Users and WS-Security UsernameToken checks.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_AUTH_H
#define SRV_SERVER_AUTH_H

#include <glib.h>

#include "soapH.h"

/* Reads a users file: one "user:password" a line; blank lines and lines
 * starting with '#' are skipped.  Refused unless it is a regular file
 * without permissions for others, and for its group none, or read only
 * where the owner gives it to this process's group, that holds at least
 * one user.  FALSE with *error set, the users in force kept.  Safe while
 * requests are checked: the new table replaces the old one at once. */
gboolean srv_users_load(const char *path, GError **error);
void srv_users_clear(void);
/* Users of the table in force (a load that failed keeps the one before). */
guint srv_users_count(void);
/* The names of the users in force (no password), sorted; NULL-terminated,
 * g_strfreev them. */
char **srv_users_names(void);

/* The replay set of srv_auth_check, holding at most replay_bound tokens,
 * shared among the users loaded; strict_replay: no token is accepted twice
 * (otherwise the repeat rule of replay.h holds).  Called once after the
 * users are loaded and before the workers start, and cleared after they
 * stopped. */
void srv_auth_init(guint replay_bound, gboolean strict_replay);
void srv_auth_clear(void);

/* gSOAP's fignore hook: notes a second Security header or UsernameToken
 * (gSOAP would skip it unread), so that srv_auth_check refuses the request;
 * otherwise what gSOAP does without a hook. */
int srv_auth_ignore(struct soap *soap, const char *tag);

/* Checks the request's wsse:Security header: one UsernameToken of a known
 * user with a PasswordDigest (checked here, not by the wsse plugin) over a
 * nonce of 1 to 64 bytes that the replay set has not seen (or may see
 * again: replay.h), created within the accepted window; an expired
 * wsu:Timestamp is refused too.
 * On success the user's name is copied to user (at most size bytes) and
 * SOAP_OK returned; otherwise the NotAuthorized fault is set, the reason
 * put in the request's outcome for the log, and SOAP_FAULT returned.
 * Nothing of the token is logged. */
int srv_auth_check(struct soap *soap, char *user, gsize size);

/* Ends the authentication episodes (replays, a full share) that have gone
 * quiet; called by the main loop's periodic tick. */
void srv_auth_tick(void);

#endif /* SRV_SERVER_AUTH_H */
