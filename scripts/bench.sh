#!/bin/sh
# Runs the benchmark and draws its plot.  Usage:
#   scripts/bench.sh [OUT_DIR] [lumo-bench options...]
# Writes OUT_DIR/bench.csv, bench.txt and bench.png (default build/bench-out;
# the README's figures come from "scripts/bench.sh docs").  A full run takes
# a few minutes; lumo-bench --help lists the options (--quick for a short one).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" bench
OUT=${1:-"$ROOT/build/bench-out"}
[ $# -gt 0 ] && shift
BUILD="$ROOT/build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target lumo-bench
"$BUILD/bench/lumo-bench" --out "$OUT" "$@"
gnuplot -e "csv='$OUT/bench.csv'; png='$OUT/bench.png'" "$ROOT/bench/plot.gp"
echo "bench: $OUT/bench.csv, $OUT/bench.txt, $OUT/bench.png"
# One stream's CPU share of the simulator, against a bare pipeline.
if grep -q '^LUMO_SIM_PICTURE:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  cmake --build "$BUILD" --target lumo-camera-sim
  python3 "$ROOT/bench/stream-cpu.py" --sim "$BUILD/sim/lumo-camera-sim" --profile "$ROOT/sim/profiles/image-control.json" \
    --private-bus "$ROOT/scripts/private-bus.sh" --out "$OUT"
  echo "bench: $OUT/stream-cpu.csv, $OUT/stream-cpu.txt"
fi
