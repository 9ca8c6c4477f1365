#!/bin/sh
# The ABI baseline of liblumo-imaging: abi/lumo-imaging.<arch>.abi, one per
# architecture (amd64, armhf), written by abidw (Debian's abigail-tools) from
# a gcc RelWithDebInfo build of the library.  It holds the exported functions
# and every type they reach that the public header or the default ONVIF
# binding defines: the property snapshot, the settings batch, the two enum
# range records and the ONVIF records with their layout.
#
#   scripts/abi-update.sh [amd64|armhf]...      regenerate (default: both)
#   scripts/abi-update.sh --check LIB ARCH [BASELINE]
#                                              compare LIB with the baseline
#                                              (BASELINE: another file, for
#                                              the check's own tests)
#
# Regenerating builds the library alone into build-abi-<arch>/ and rewrites
# the baseline; commit it with the change that it accepts.  --check (the
# ctest test abi.baseline) dumps LIB the same way and runs abidiff against
# the committed baseline: any difference, additions included, fails it and
# prints abidiff's report.  Exit status 77 (skipped) when abidiff or abidw is
# missing.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# The dump: only what the exported functions reach, and of that only the
# types that include/ (the public header) and src/platform/ (the default
# binding of the ONVIF records) define, without source locations and with
# bare file names, so that edits that change no ABI change no line of the
# baseline and the checkout's path is not in it.
dump() {
  abidw --headers-dir "$ROOT/include" --headers-dir "$ROOT/src/platform" \
    --drop-private-types --exported-interfaces-only \
    --no-corpus-path --no-comp-dir-path --no-show-locs --short-locs --out-file "$2" "$1"
}

baseline() { echo "$ROOT/abi/lumo-imaging.$1.abi"; }

if [ "${1:-}" = --check ]; then
  [ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: $0 --check LIB ARCH [BASELINE]" >&2; exit 2; }
  lib=$2 arch=$3 base=${4:-$(baseline "$3")}
  for tool in abidw abidiff; do
    if ! command -v $tool >/dev/null 2>&1; then
      echo "abi: skipped: $tool not found (Debian package abigail-tools; scripts/setup.sh test installs it)"
      exit 77
    fi
  done
  if [ ! -f "$base" ]; then
    echo "abi: no baseline $base: run scripts/abi-update.sh $arch"
    exit 1
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  dump "$lib" "$work/built.abi"
  if abidiff "$base" "$work/built.abi" > "$work/report"; then
    echo "abi: $lib matches $base"
    exit 0
  else
    rc=$?
  fi
  cat "$work/report"
  echo "abi: $lib differs from the baseline $base (abidiff exit status $rc)."
  echo "abi: if the change is meant, accept it in the same commit: scripts/abi-update.sh $arch"
  exit 1
fi

[ $# -gt 0 ] || set -- amd64 armhf
for arch in "$@"; do
  case $arch in
    amd64) toolchain="" ;;
    armhf) toolchain="-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/armhf.cmake" ;;
    *) echo "abi-update: no architecture '$arch' (have: amd64 armhf)" >&2; exit 2 ;;
  esac
  build="$ROOT/build-abi-$arch"
  # shellcheck disable=SC2086
  CC=gcc CXX=g++ cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF $toolchain >/dev/null
  cmake --build "$build" --target lumo-imaging -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  dump "$build/liblumo-imaging.so.0" "$(baseline "$arch")"
  echo "abi-update: wrote abi/lumo-imaging.$arch.abi ($(grep -c '<elf-symbol ' "$(baseline "$arch")") functions)"
done
