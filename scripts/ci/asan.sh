#!/bin/sh
# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# leak detection on.
set -eu
. "$(dirname "$0")/lib.sh"
ci_stage asan "$ROOT/scripts/test.sh" "$ROOT/build-ci-asan" \
  -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCHMARKS=OFF
