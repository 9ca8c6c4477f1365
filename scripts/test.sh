#!/bin/sh
# Builds the project and runs every test.  Usage: scripts/test.sh [BUILD_DIR] [cmake options...]
# Installs what it needs first (scripts/setup.sh test).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" test
BUILD=${1:-"$ROOT/build"}
[ $# -gt 0 ] && shift
JOBS=$(nproc 2>/dev/null || echo 2)
# Most tests wait (on a bus, a time-out, a socket) more than they compute:
# at least four run at once, also on a machine with fewer cores.
TEST_JOBS=$((JOBS > 4 ? JOBS : 4))
# Tests and benchmarks on, whatever the build directory had (the demo
# configures build/ without them); the gSOAP test hosts (tests/gsoap) are on
# wherever gSOAP is found, as in any build.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_TESTS=ON -DLUMO_BUILD_BENCHMARKS=ON \
  "$@" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
# The soak and chaos runs (label soak, 2 minutes) are CI's soak stage; the
# scratch-row test (label scratch: a second build of the tree and its suite)
# runs only where LUMO_TEST_SCRATCH=1, in CI's default stage.
EXCLUDE_LABELS=soak
[ "${LUMO_TEST_SCRATCH:-0}" = 1 ] || EXCLUDE_LABELS='soak|scratch'

# LUMO_TEST_EXCLUDE: a regular expression of test names that a CI stage
# leaves out (the armhf + ASan stage: see scripts/ci/armhf-sanitize.sh).
ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS" --timeout 120 -LE "$EXCLUDE_LABELS" \
  ${LUMO_TEST_EXCLUDE:+-E "$LUMO_TEST_EXCLUDE"}
