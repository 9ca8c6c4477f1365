#!/bin/sh
# The server's soak and chaos runs, 60 s each (ctest -L soak: tests/server-load), in
# the default stage's build directory, so that they cost no build of their
# own: run after the default stage (an up-to-date build is a no-op here).
set -eu
. "$(dirname "$0")/lib.sh"
BUILD=$ROOT/build-ci
run() {
  if [ ! -f "$BUILD/CTestTestfile.cmake" ]; then
    "$ROOT/scripts/setup.sh" test &&
      cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_TESTS=ON \
        -DLUMO_BUILD_BENCHMARKS=ON >/dev/null || return 1
  fi
  cmake --build "$BUILD" -j "$JOBS" >/dev/null &&
    ctest --test-dir "$BUILD" --output-on-failure --verbose --no-tests=error -L soak
}
ci_stage soak run
