#!/bin/sh
# The README's test command: the default build and every test.
set -eu
. "$(dirname "$0")/lib.sh"
# The one stage that runs the scratch-row test (label scratch).
export LUMO_TEST_SCRATCH=1
ci_stage default "$ROOT/scripts/test.sh" "$ROOT/build-ci"
