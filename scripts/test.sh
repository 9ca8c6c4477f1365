#!/bin/sh
# Builds the project and runs every test.  Usage: scripts/test.sh [BUILD_DIR] [cmake options...]
# Installs what it needs first (scripts/setup.sh).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD=${1:-"$ROOT/build"}
[ $# -gt 0 ] && shift
JOBS=$(nproc 2>/dev/null || echo 2)
# The gSOAP test hosts too (tests/gsoap, GPL-2.0-or-later, test-only): they are
# tests like the others, so every build of the suite runs them.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_TEST_GSOAP=ON "$@" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 120
