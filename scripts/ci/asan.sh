#!/bin/sh
# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# leak detection on.
set -eu
. "$(dirname "$0")/lib.sh"
# The crowds of tests/server/test_hostile.py that this stage attacks the
# server with: the largest sizes that fit the stage on 2 cores.
LUMO_HOSTILE_CROWD=${LUMO_HOSTILE_CROWD:-72,1000,4000}
export LUMO_HOSTILE_CROWD
ci_stage asan "$ROOT/scripts/test.sh" "$ROOT/build-ci-asan" \
  -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCHMARKS=OFF
