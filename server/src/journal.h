/* The server's log: every line carries the program's identifier, and goes
 * to journald's native protocol when standard error is a journal stream,
 * else as one text line to standard error.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_JOURNAL_H
#define SRV_SERVER_JOURNAL_H

#include <glib.h>

#define SRV_LOG_IDENTIFIER "lumo-onvif-server"

/* Installs the log writer for the whole process (the library's and GLib's
 * messages too); called once, first thing in main. */
void srv_journal_init(void);

/* A line of the server's own (notice; a text that starts with "warning: "
 * is logged as a warning). */
void srv_log(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* A fault that ends the server (a configuration error): at the journal's
 * error priority, so that journalctl -p warning shows why it stopped. */
void srv_log_error(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* One line per request served, at info level: an administrator can filter them out
 * (journalctl -p notice). */
void srv_log_request(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* A line at debug level, written only where G_MESSAGES_DEBUG is set (a
 * refused request's line, say); costs nothing otherwise. */
void srv_log_debug(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* The text of a log line on standard error, without its newline, into
 * buf (at most size bytes, always terminated); the time is that of
 * now_us (microseconds since the epoch).  For tests. */
gsize srv_journal_format(char *buf, gsize size, GLogLevelFlags level, const char *domain, const char *message,
                         gint64 now_us);

#endif /* SRV_SERVER_JOURNAL_H */
