/* The ONVIF records of this server's gSOAP binding, for building
 * liblumo-imaging against them (lumo_add_binding_library).
 *
 * SPDX-License-Identifier: GPL-2.0-or-later */
#include "soapStub.h"
