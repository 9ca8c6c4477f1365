/* The server's life under a service manager: exit statuses, readiness and
 * reload notifications (systemd's notify protocol), SIGHUP's re-reading of
 * the users file, and start-up failures told in plain words.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_LIFECYCLE_H
#define SRV_SERVER_LIFECYCLE_H

#include <glib.h>

/* Exit statuses.  A usage or configuration error does not go away by
 * trying again: the unit lists both in RestartPreventExitStatus=. */
#define SRV_EXIT_FAILURE 1 /* anything else: worth a restart */
#define SRV_EXIT_USAGE 2   /* wrong options */
#define SRV_EXIT_CONFIG 78 /* the users file, the listen address, a port without the permission (EX_CONFIG) */

/* Blocks SIGHUP in the calling thread and so in every thread made after it;
 * srv_reload_start's thread takes it.  Called before any thread starts. */
void srv_lifecycle_block_signals(void);

/* Sends state ("READY=1", ...) to the service manager when NOTIFY_SOCKET
 * names its socket; FALSE when there is none or the send failed. */
gboolean srv_notify(const char *state);

/* Starts the thread that re-reads users_path on each SIGHUP (NULL: no users
 * file, SIGHUP is only logged).  A file that does not load keeps the users
 * read before, with a warning naming the file. */
void srv_reload_start(const char *users_path);
void srv_reload_stop(void);

/* Logs why listening on host:port failed (err is the errno of bind or
 * listen) and returns the exit status for it. */
int srv_listen_failed(const char *host, int port, int err);

#endif /* SRV_SERVER_LIFECYCLE_H */
