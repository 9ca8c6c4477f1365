#!/bin/sh
# The server benchmark's smoke test: a quick pass of lumo-server-bench, then
# checks that it wrote a well-formed CSV with every section and a PNG plot of
# it.  Nothing here judges a speed.
#   smoke.sh LUMO_SERVER_BENCH PLOT_GP OUT_DIR
set -eu
bench=$1 plot=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
"$bench" --quick --out "$out" > "$out/stdout.txt"

csv="$out/server-bench.csv"
fail() { echo "smoke: $*" >&2; exit 1; }
[ -s "$csv" ] || fail "no $csv"
[ "$(head -n 1 "$csv")" = "section,operation,side,profile,entries,threads,run,statistic,value,unit" ] ||
  fail "unexpected header: $(head -n 1 "$csv")"
awk -F, 'NR > 1 {
  if (NF != 10) { print "line " NR ": " NF " fields"; bad = 1 }
  if ($5 !~ /^[0-9]+$/ || $6 !~ /^[0-9]+$/) { print "line " NR ": entries or threads not a count"; bad = 1 }
  if ($9 !~ /^[0-9.]+(e[-+]?[0-9]+)?$/) { print "line " NR ": value not a non-negative number: " $9; bad = 1 }
} END { exit bad }' "$csv" || fail "malformed rows in $csv"

# The rows every run must have; S stands for the shipped profile's entries.
need() {
  pattern="^$(printf '%s' "$1" | sed 's/,S,/,[0-9]+,/'),"
  grep -Eq "$pattern" "$csv" || fail "no row matching $pattern"
}
need "connection,settings,server,shipped,S,1,all,kept_alive"
for side in server server-noauth bare; do
  for stat in median p99; do need "latency,settings,$side,shipped,S,1,all,$stat"; done
done
for stat in ratio_of_medians median_of_ratios; do need "latency,settings,ratio,shipped,S,1,all,$stat"; done
for c in 1 4 8 16; do
  for side in server server-noauth; do need "throughput,settings,$side,shipped,S,$c,all,median"; done
  need "throughput,settings,ratio,shipped,S,$c,all,ratio_of_medians"
done
need "throughput,settings,server,shipped,S,8,held,served_before"
need "throughput,settings,ratio,shipped,S,8,held,ratio_of_medians"
need "throughput,settings,ratio,shipped,S,8,held,median_of_ratios"
for side in empty held bound; do
  for stat in median p90 ratio_to_empty; do need "auth,check,$side,shipped,[0-9]+,1,all,$stat"; done
done
for stat in first next20_median; do need "first,settings,server,shipped,S,1,all,$stat"; done
need "first,settings,ratio,shipped,S,1,all,median_of_ratios"
grep -q '^lumo-server-bench: seed [0-9]' "$out/stdout.txt" || fail "no seed in the report"
grep -q '^done in ' "$out/stdout.txt" || fail "no end line in the report"
cmp -s "$out/stdout.txt" "$out/server-bench.txt" || fail "server-bench.txt differs from what was printed"

gnuplot -e "csv='$csv'; png='$out/server-bench.png'" "$plot" 2> "$out/gnuplot.txt" ||
  fail "gnuplot failed: $(cat "$out/gnuplot.txt")"
[ ! -s "$out/gnuplot.txt" ] || fail "gnuplot complained: $(cat "$out/gnuplot.txt")"
[ "$(head -c 8 "$out/server-bench.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "server-bench.png is not a PNG"
echo "smoke: ok ($(($(wc -l < "$csv") - 1)) rows)"
