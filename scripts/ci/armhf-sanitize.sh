#!/bin/sh
# The armhf suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# LeakSanitizer cannot run under qemu-user: leak detection off, here also
# for the test discovery at build time.  -marm: UBSan takes Thumb function
# addresses (odd) for misaligned ones.
set -eu
. "$(dirname "$0")/lib.sh"
suite() {
  ci_require_arm &&
    ASAN_OPTIONS=detect_leaks=0 "$ROOT/scripts/test.sh" "$ROOT/build-ci-armhf-asan" \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf.cmake" -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON \
      -DLUMO_BUILD_BENCHMARKS=OFF -DCMAKE_C_FLAGS=-marm -DCMAKE_CXX_FLAGS=-marm
}
ci_stage armhf-sanitize suite
