#!/bin/sh
# The library built against gSOAP's generated bindings of the ONVIF schema
# (default and without open content) and the tests of tests/gsoap.
set -eu
. "$(dirname "$0")/lib.sh"
ci_stage gsoap ci_gsoap_suite "$ROOT/build-ci-gsoap"
