#!/bin/sh
# The armhf suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# LeakSanitizer cannot run under qemu-user: leak detection off, here also
# for the test discovery at build time.  -marm: UBSan takes Thumb function
# addresses (odd) for misaligned ones.
set -eu
. "$(dirname "$0")/lib.sh"
# The reference server driven by its python clients (the parity test and
# tests/server's client tests) is left out here: those tests are some 40 % of
# this stage's time under qemu, more than CI's budget on 2 cores leaves, and
# they run on armhf in the armhf stage and under ASan in the asan stage.  The
# server's own unit tests (replay set, discovery messages) stay.
LUMO_TEST_EXCLUDE='^(parity\.|server_(zeep|limits|attacks|slow_clients|connections|warm_start|hostile|npm_onvif|discovery_netns)$)'
export LUMO_TEST_EXCLUDE
suite() {
  ci_require_arm &&
    ASAN_OPTIONS=detect_leaks=0 "$ROOT/scripts/test.sh" "$ROOT/build-ci-armhf-asan" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf.cmake" -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON \
      -DLUMO_BUILD_BENCHMARKS=OFF -DCMAKE_C_FLAGS=-marm -DCMAKE_CXX_FLAGS=-marm
}
ci_stage armhf-sanitize suite
