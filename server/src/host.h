/* The platform functions that liblumo-imaging calls and the host process
 * defines (host.c).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later */
#ifndef SRV_SERVER_HOST_H
#define SRV_SERVER_HOST_H

#include <stddef.h>

#include <glib.h>

struct soap;

void *tresk_malloc(struct soap *s, size_t size);
void *tresk_malloc0(struct soap *s, size_t size);
char *tresk_strdup(struct soap *s, const char *str);
gboolean lumo_focus_auto(gint32 source);
gboolean lumo_motorized_focus_auto(gint32 source);
gboolean lumo_focus_get_auto(gint32 source, gint32 *mode);
gint32 string_to_gint(const char *str, gint32 *error);

/* The focus service that host.c plays: -1 none (the default), 1 autofocus
 * on, 0 autofocus off. */
void srv_host_play_focus(gint32 mode);

#endif /* SRV_SERVER_HOST_H */
