#!/bin/sh
# The README's test command: the default build and every test.
set -eu
. "$(dirname "$0")/lib.sh"
ci_stage default "$ROOT/scripts/test.sh" "$ROOT/build-ci"
