/* Warm start: what the first request would find out for itself (which
 * daemon is present, the source count, the library's bus connection) is
 * found out before the server answers, and again after a bus restart.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_SERVER_WARM_H
#define SRV_SERVER_WARM_H

#include "soapH.h"

/* Warms up at once on soap (a context of the caller's, left empty), then
 * starts a thread that watches a bus connection of its own and warms up
 * again in the background once a lost bus is back. */
void srv_warm_start(struct soap *soap);

/* Stops that thread; the context passed to srv_warm_start may then go. */
void srv_warm_stop(void);

#endif /* SRV_SERVER_WARM_H */
