#!/bin/sh
# The benchmark's smoke test: a quick run, then checks that it wrote a
# well-formed CSV with every section and a PNG plot of it.  Nothing here
# judges a speed.
#   smoke.sh LUMO_BENCH PLOT_GP OUT_DIR [lumo-bench options...]
set -eu
bench=$1 plot=$2 out=$3
shift 3
rm -rf "$out"
mkdir -p "$out"
"$bench" --quick --sizes 30,1000 --out "$out" "$@" > "$out/stdout.txt"
instructions=yes
for a in "$@"; do [ "$a" = --no-instructions ] && instructions=no; done

csv="$out/bench.csv"
fail() { echo "smoke: $*" >&2; exit 1; }
[ -s "$csv" ] || fail "no $csv"
[ "$(head -n 1 "$csv")" = "section,operation,side,profile,entries,threads,run,statistic,value,unit" ] ||
  fail "unexpected header: $(head -n 1 "$csv")"

# Every row: ten fields, counts where counts belong, a finite number as
# value (negative only for an instruction difference).
awk -F, 'NR > 1 {
  if (NF != 10) { print "line " NR ": " NF " fields"; bad = 1 }
  if ($5 !~ /^[0-9]+$/ || $6 !~ /^[0-9]+$/) { print "line " NR ": entries or threads not a count"; bad = 1 }
  if ($9 !~ /^-?[0-9.]+(e[-+]?[0-9]+)?$/) { print "line " NR ": value not a number: " $9; bad = 1 }
  if ($9 + 0 < 0 && $3 != "extra") { print "line " NR ": negative " $8; bad = 1 }
} END { exit bad }' "$csv" || fail "malformed rows in $csv"

# The rows every run must have; S stands for the shipped profile's entries.
need() {
  pattern="^$(printf '%s' "$1" | sed 's/,S,/,[0-9]+,/'),"
  grep -Eq "$pattern" "$csv" || fail "no row matching $pattern"
}
for op in settings options save; do
  for side in library bare; do
    need "latency,$op,$side,shipped,S,1,all,median"
    need "latency,$op,$side,shipped,S,1,all,p99"
  done
  need "latency,$op,ratio,shipped,S,1,all,ratio_of_medians"
done
for op in settings options; do
  need "arena,$op,library,shipped,S,1,all,bytes"
  need "arena,$op,library,shipped,S,1,all,blocks"
done
for t in 1 2 4 8; do need "throughput,settings,library,shipped,S,$t,all,median"; done
need "throughput,settings,bare,shipped,S,8,all,median"
need "throughput,settings,ratio,shipped,S,8,all,ratio_of_medians"
for n in 30 1000; do
  for op in settings options; do need "entries,$op,ratio,generated,$n,1,all,ratio_of_medians"; done
done
if [ $instructions = yes ]; then
  for p in shipped,S generated,30 generated,1000; do
    for op in reader range_lookups builders; do need "instructions,$op,library,$p,1,all,per_request"; done
    for op in settings options save; do
      for side in library bare extra; do need "instructions,$op,$side,$p,1,all,per_request"; done
    done
  done
fi
grep -q '^done in ' "$out/stdout.txt" || fail "no end line in the report"
cmp -s "$out/stdout.txt" "$out/bench.txt" || fail "bench.txt differs from what was printed"

gnuplot -e "csv='$csv'; png='$out/bench.png'" "$plot" 2> "$out/gnuplot.txt" || fail "gnuplot failed: $(cat "$out/gnuplot.txt")"
[ ! -s "$out/gnuplot.txt" ] || fail "gnuplot complained: $(cat "$out/gnuplot.txt")"
[ "$(head -c 8 "$out/bench.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "bench.png is not a PNG"
echo "smoke: ok ($(($(wc -l < "$csv") - 1)) rows)"
