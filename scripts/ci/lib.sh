# Shared by the CI stages (sourced).  A stage runs its build and tests with
# ci_stage, which shows their output, then prints the stage's summary:
#   <stage>: N passed, N failed, N skipped
#   <stage>: ok in N s        (or: FAILED in N s)
# and returns nonzero when the build or a test failed.  When CI_RESULTS
# names a file, one line "<stage> <ok|FAILED> passed failed skipped seconds"
# is appended to it for .ci/run's closing table.
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

ci_stage() {
  stage=$1
  shift
  log=$(mktemp)
  start=$(date +%s)
  echo "== stage $stage: $*"
  # The command runs in a subshell of its own (stage functions chain their
  # steps with &&); its status goes through a file, since a pipeline's
  # status is tee's.
  { if ("$@") 2>&1; then echo 0 > "$log.rc"; else echo 1 > "$log.rc"; fi; } | tee "$log"
  rc=$(cat "$log.rc" 2>/dev/null || echo 1)
  seconds=$(($(date +%s) - start))
  # ctest's closing line: "100% tests passed, 0 tests failed out of 156";
  # skipped tests count among its passed ones and are listed as "(Skipped)".
  total=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/.*tests passed, \([0-9][0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  skipped=$(grep -c ' (Skipped)$' "$log" || true)
  rm -f "$log" "$log.rc"
  if [ -z "$total" ]; then
    echo "$stage: ran no test (the build or the setup failed)"
    rc=1
    total=0 failed=0 skipped=0
  else
    echo "$stage: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
    [ "$total" -gt 0 ] && [ "$failed" -eq 0 ] || rc=1
  fi
  if [ "$rc" -eq 0 ]; then word=ok; else word=FAILED; fi
  echo "$stage: $word in $seconds s"
  if [ -n "${CI_RESULTS:-}" ]; then
    echo "$stage $word $((total - failed - skipped)) $failed $skipped $seconds" >> "$CI_RESULTS"
  fi
  return "$rc"
}

# The armhf stages start ARM programs directly (the tests run the simulator
# and the tool): qemu-arm must be registered with binfmt_misc.
ci_require_arm() {
  "$ROOT/scripts/setup.sh" armhf || return 1
  if ! /lib/ld-linux-armhf.so.3 --version >/dev/null 2>&1; then
    echo "ARM programs do not run here: no binfmt_misc handler for qemu-arm (scripts/setup.sh armhf registers one as root)" >&2
    return 1
  fi
}
