#!/bin/sh
# Runs one fuzz target with libFuzzer (clang, ASan, UBSan, criticals fatal)
# for a given time.  Usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET: values, settings, options, token or profile (tests/fuzz/<target>.cpp).
#
# Builds into build-fuzz/.  The run starts from the corpus in the tree
# (tests/fuzz/corpus/TARGET) and keeps what it finds in build-fuzz/corpus/TARGET,
# so the tree's corpus stays small; a crash is written to build-fuzz/artifacts/.
# To keep an input for good, copy it into the tree's corpus: the replay test
# (FuzzReplay.TARGET) then runs it in every build.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
TARGET=$1
SECONDS_=$2
shift 2
if [ ! -d "$ROOT/tests/fuzz/corpus/$TARGET" ]; then
  echo "fuzz: no target '$TARGET' (have: $(ls "$ROOT/tests/fuzz/corpus" | tr '\n' ' '))" >&2
  exit 2
fi

"$ROOT/scripts/setup.sh" clang
BUILD=${LUMO_FUZZ_BUILD:-"$ROOT/build-fuzz"}
JOBS=$(nproc 2>/dev/null || echo 2)
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} \
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_FUZZ=ON \
  -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "fuzz-$TARGET"

CORPUS="$BUILD/corpus/$TARGET"
ARTIFACTS="$BUILD/artifacts/$TARGET"
mkdir -p "$CORPUS" "$ARTIFACTS"
# The tests' environment (tests/CMakeLists.txt): criticals fatal, no slice
# allocator (it would hide leaks), sanitizers stop at the first report.
. "$BUILD/test-env.sh"
# The profile reader leaves json-glib's own leak to a suppression of a
# json-glib frame (tests/lsan.supp), which only a full unwind of each
# allocation finds (json-glib has no frame pointers).  It costs the other
# targets most of their speed, so they keep the fast unwinder.
[ "$TARGET" != profile ] || ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
exec "$BUILD/tests/fuzz/fuzz-$TARGET" -max_total_time="$SECONDS_" -print_final_stats=1 \
  -artifact_prefix="$ARTIFACTS/" "$@" "$CORPUS" "$ROOT/tests/fuzz/corpus/$TARGET"
