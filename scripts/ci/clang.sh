#!/bin/sh
# The whole suite built with clang-14 (the project's -Werror and all), then
# the libFuzzer targets built (clang, ASan, UBSan) and run once over their
# corpora, so that they keep building and their corpora pass under libFuzzer
# too.  Longer fuzzing: scripts/fuzz.sh TARGET SECONDS.
set -eu
. "$(dirname "$0")/lib.sh"

clang_suite() {
  "$ROOT/scripts/setup.sh" clang || return 1
  # DWARF 4: clang-14 writes DWARF 5, which the valgrind of Debian 12 cannot
  # read (the benchmark's smoke test runs it under callgrind).
  CC=clang-14 CXX=clang++-14 "$ROOT/scripts/test.sh" "$ROOT/build-ci-clang" \
    -DCMAKE_C_FLAGS=-gdwarf-4 -DCMAKE_CXX_FLAGS=-gdwarf-4 || return 1
  fuzz="$ROOT/build-ci-fuzz"
  targets=$(ls "$ROOT/tests/fuzz/corpus")
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_FUZZ=ON \
    -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null || return 1
  # shellcheck disable=SC2046
  cmake --build "$fuzz" -j "$JOBS" --target $(printf 'fuzz-%s ' $targets) || return 1
  # The tests' environment (tests/CMakeLists.txt), and a full unwind of each
  # allocation: json-glib's leak is suppressed by a json-glib frame, which only
  # that finds (json-glib has no frame pointers).
  . "$fuzz/test-env.sh" || return 1
  ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
  for t in $targets; do
    if ! "$fuzz/tests/fuzz/fuzz-$t" -runs=0 "$ROOT/tests/fuzz/corpus/$t" 2>"$fuzz/fuzz-$t.log"; then
      cat "$fuzz/fuzz-$t.log"
      echo "clang: fuzz-$t failed on its corpus"
      return 1
    fi
    echo "clang: fuzz-$t ran over its corpus ($(ls "$ROOT/tests/fuzz/corpus/$t" | wc -l) inputs)"
  done
}

ci_stage clang clang_suite
