#!/bin/sh
# The gSOAP-binding builds and their tests on armhf (4-byte pointers: every
# record offset differs from amd64).  wsdl2h and soapcpp2 run natively.
set -eu
. "$(dirname "$0")/lib.sh"
suite() {
  ci_require_arm &&
    ci_gsoap_suite "$ROOT/build-ci-armhf-gsoap" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf.cmake"
}
ci_stage armhf-gsoap suite
