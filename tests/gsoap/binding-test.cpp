// SPDX-License-Identifier: GPL-2.0-or-later
// The binding tests of tests/binding on gSOAP's generated binding instead of
// their own open-content one: binding.h brings soapStub.h, and the guard of
// open-records.h keeps that header out.  Same cases, same expectations: the
// answers equal the default build's, open content stays 0, a Window only
// with all four edges (Rectangle's edges are plain floats in both of
// gSOAP's bindings).
#include "binding.h"
#define LUMO_TEST_OPEN_RECORDS_H
#include "../binding/binding-test.cpp"
