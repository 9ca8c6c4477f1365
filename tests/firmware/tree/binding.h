/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The firmware's ONVIF records: gSOAP's generated soapStub.h. */
#ifndef FIRMWARE_BINDING_H
#define FIRMWARE_BINDING_H
#include "soapStub.h"
#endif
