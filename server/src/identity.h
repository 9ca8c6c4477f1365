/* The device's identity: one UUID, WS-Discovery's endpoint address, from
 * --uuid or derived from the machine, and the serial number and hardware id
 * that GetDeviceInformation reports, which follow it.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#ifndef SRV_IDENTITY_H
#define SRV_IDENTITY_H

#include <glib.h>

/* The longest serial number --serial takes. */
#define SRV_SERIAL_MAX 64

/* Whether text is a serial number --serial takes: 1 to SRV_SERIAL_MAX
 * letters, digits and "-._:/", so that it stays one plain word in every
 * answer and log line. */
gboolean srv_identity_serial_valid(const char *text);

/* The serial number of an identity: the UUID's 32 hex digits, upper case.
 * Two UUIDs never share one.  g_free the result. */
char *srv_identity_serial_of(const char *uuid);

/* Sets the identity once, before the workers start: uuid (NULL: the
 * machine's, srv_discovery_machine_uuid) and serial (NULL: from the UUID);
 * both already checked.  srv_identity_clear releases it. */
void srv_identity_init(const char *uuid, const char *serial);
void srv_identity_clear(void);

const char *srv_identity_uuid(void);        /* lower case, no "urn:uuid:" */
const char *srv_identity_serial(void);
const char *srv_identity_hardware_id(void); /* "urn:uuid:" and the UUID */

#endif /* SRV_IDENTITY_H */
