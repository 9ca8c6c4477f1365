#!/bin/sh
# Cross build for 32-bit ARM and every test under qemu-user.
set -eu
. "$(dirname "$0")/lib.sh"
# An emulated server serves a crowd some ten times slower: the attacks of
# tests/server/test_hostile.py at their smaller sizes.
LUMO_HOSTILE_CROWD=${LUMO_HOSTILE_CROWD:-72,1000}
export LUMO_HOSTILE_CROWD
suite() {
  ci_require_arm &&
    "$ROOT/scripts/test.sh" "$ROOT/build-ci-armhf" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf.cmake"
}
ci_stage armhf suite
