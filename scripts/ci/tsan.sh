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

# The tests whose bodies start threads: TEST*(Suite, Name) blocks that call
# run_together, std::thread or g_thread_new, in every test folder but the
# support library; as a ctest regular expression.
thread_tests() {
  grep -l -E 'run_together\(|std::thread|g_thread_(try_)?new' "$ROOT"/tests/*/*.cpp | grep -v '/tests/support/' |
    xargs awk '
      /^TEST(_F|_P)?\(/ { s = $0; sub(/^TEST(_F|_P)?\( */, "", s); split(s, p, /[ ,)]+/); cur = p[1] "." p[2] }
      /run_together\(|std::thread|g_thread_(try_)?new/ && cur != "" { print cur }' | sort -u
}

tsan_suite() {
  build="$ROOT/build-ci-tsan"
  names=$(thread_tests)
  if [ -z "$names" ]; then
    echo "tsan: no test starts threads: the selection is broken"
    return 1
  fi
  echo "tsan: $(echo "$names" | wc -l) tests that start threads:" $names
  regex="(^|/)($(echo "$names" | sed 's/\./\\./' | paste -sd '|'))(/| |\$)"
  "$ROOT/scripts/setup.sh" tsan || return 1
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_TSAN=ON \
    -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null || return 1
  cmake --build "$build" -j "$JOBS" || return 1
  reports="$build/tsan-reports"
  rm -rf "$reports" && mkdir -p "$reports" || return 1
  rc=0
  G_SLICE=always-malloc LD_PRELOAD="$build/tests/tsan/liblumo-tsan-glib.so" \
    TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp:log_path=$reports/report:report_signal_unsafe=0" \
    ctest --test-dir "$build" --output-on-failure -j "$JOBS" --timeout 300 --no-tests=error -R "$regex" || rc=1
  n=$(find "$reports" -type f | wc -l)
  if [ "$n" -ne 0 ]; then
    echo "tsan: $n processes reported:"
    cat "$reports"/*
    rc=1
  fi
  return $rc
}

ci_stage tsan tsan_suite
