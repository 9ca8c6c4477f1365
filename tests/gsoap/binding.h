/* The ONVIF records as the gSOAP test hosts bind them: the soapStub.h that
 * soapcpp2 generated from the vendored schema, in the build tree. */
#ifndef LUMO_TEST_GSOAP_BINDING_H
#define LUMO_TEST_GSOAP_BINDING_H
#include "soapStub.h"
#endif
