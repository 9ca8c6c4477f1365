#!/bin/sh
# Cross build for 32-bit ARM and every test under qemu-user.
set -eu
. "$(dirname "$0")/lib.sh"
suite() {
  ci_require_arm &&
    "$ROOT/scripts/test.sh" "$ROOT/build-ci-armhf" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf.cmake"
}
ci_stage armhf suite
