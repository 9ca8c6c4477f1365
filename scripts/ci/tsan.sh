#!/bin/sh
# ThreadSanitizer over the tests that start threads of their own (concurrent
# first calls, requests while others start).  Built with clang-14, the
# compiler that the clang stage and the fuzzers need anyway; gcc's TSan works
# the same with this set-up (both were tried, both report a race planted in
# the source count).  GLib's locks are made visible by a preloaded shim
# (tests/tsan/glib-sync.cpp); what is left of GLib's own sync is covered by
# tests/tsan.supp, GLib's frames only.
#
# Every process counts: the test programs and the simulators and tools that
# they start each write their reports to a file of their own, and any report
# fails the stage, whatever the test's verdict.
set -eu
. "$(dirname "$0")/lib.sh"

tsan_suite() {
  build="$ROOT/build-ci-tsan"
  "$ROOT/scripts/setup.sh" tsan || return 1
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_TSAN=ON \
    -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null || return 1
  cmake --build "$build" -j "$JOBS" || return 1
  # The tests that start threads of their own: the label threads (the test
  # tests.properties keeps it on exactly those).
  n=$(ctest --test-dir "$build" -N -L threads | sed -n 's/^Total Tests: //p')
  if [ "${n:-0}" -eq 0 ]; then
    echo "tsan: no test has the label threads: the selection is broken"
    return 1
  fi
  echo "tsan: $n tests that start threads (label threads)"
  reports="$build/tsan-reports"
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  rc=0
  G_SLICE=always-malloc LD_PRELOAD="$build/tests/tsan/liblumo-tsan-glib.so" \
    TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp:log_path=$reports/report:report_signal_unsafe=0" \
    ctest --test-dir "$build" --output-on-failure -j "$JOBS" --timeout 300 --no-tests=error -L threads || rc=1
  n=$(find "$reports" -type f | wc -l)
  if [ "$n" -ne 0 ]; then
    echo "tsan: $n processes reported:"
    cat "$reports"/*
    rc=1
  fi
  return $rc
}

ci_stage tsan tsan_suite
