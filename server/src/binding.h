/* The ONVIF records of this server's gSOAP binding, for building
 * liblumo-imaging against them (lumo_add_binding_library). */
#include "soapStub.h"
