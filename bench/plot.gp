# Draws what lumo-bench wrote:
#   gnuplot -e "csv='out/bench.csv'; png='out/bench.png'" bench/plot.gp
# Four panels: latency on the shipped profile, ratios by dictionary size,
# throughput by thread count, the library's instructions by dictionary size.
if (!exists("csv")) csv = "bench.csv"
if (!exists("png")) png = "bench.png"

# Rows of the CSV as whitespace-separated columns, chosen with awk.
# sel(cond, cols): the rows for which the awk condition holds, printing cols.
sel(cond, cols) = sprintf("< awk -F, 'NR > 1 && %s { print %s }' '%s'", cond, cols, csv)

set terminal pngcairo size 1400,1000 font "DejaVu Sans,11" noenhanced
set output png
set multiplot layout 2,2 title "lumo-imaging against its bare D-Bus calls (lumo-bench)"
set grid ytics
set key top left
set xrange [-0.6:2.6]

# 1. Latency of the three requests, shipped profile: medians, p99 as bars.
set title "Latency, shipped profile (median; whiskers to p99)"
set ylabel "microseconds"
set style data histogram
set style histogram errorbars gap 2 lw 1
set style fill solid 0.6 border -1
set boxwidth 0.9
set yrange [0:*]
lat(side, stat) = sprintf("$1==\"latency\" && $3==\"%s\" && $7==\"all\" && $8==\"%s\"", side, stat)
set xtics nomirror
plot "< awk -F, 'NR > 1 && $1==\"latency\" && $7==\"all\" { v[$2\",\"$3\",\"$8]=$9; ops[$2]=1 } \
      END { n=split(\"settings options save\", o, \" \"); for (i=1;i<=n;i++) if (o[i] in ops) \
      print o[i], v[o[i]\",library,median\"], v[o[i]\",library,p99\"], v[o[i]\",bare,median\"], v[o[i]\",bare,p99\"] }' '".csv."'" \
     using 2:2:3:xtic(1) title "library" lc rgb "#c0504d", \
  "" using 4:4:5 title "bare calls" lc rgb "#4f81bd"
unset style
set style data linespoints
set xrange [*:*]

# 2. Ratios by dictionary size, with the per-round interval.
set title "Library / bare by entries per dictionary (median of runs)"
set ylabel "ratio"
set xlabel "entries per dictionary"
set logscale x
set xrange [20:1500]
set yrange [0.9:*]
set xtics (30, 100, 300, 1000)
plot sel("$1==\"entries\" && $2==\"settings\" && $3==\"ratio\" && $7==\"all\" && $8==\"ratio_of_medians\"", "$5, $9") \
       using 1:2 title "GetImagingSettings" lw 2 pt 7 lc rgb "#c0504d", \
     sel("$1==\"entries\" && $2==\"options\" && $3==\"ratio\" && $7==\"all\" && $8==\"ratio_of_medians\"", "$5, $9") \
       using 1:2 title "GetOptions" lw 2 pt 5 lc rgb "#4f81bd", \
     1.15 title "goal at 1,000 entries (1.15)" with lines dt 2 lc rgb "gray40", \
     1.0 notitle with lines lc rgb "black"
unset logscale x
unset xlabel
set xtics autofreq
set xrange [*:*]

# 3. Throughput by thread count.
set title "GetImagingSettings throughput, one connection"
set ylabel "requests per second"
set xlabel "threads"
set yrange [0:*]
set xrange [0.5:8.5]
set xtics (1, 2, 4, 8)
plot sel("$1==\"throughput\" && $3==\"library\"", "$6, $9") using 1:2 title "library" lw 2 pt 7 lc rgb "#c0504d", \
     sel("$1==\"throughput\" && $3==\"bare\"", "$6, $9") using 1:2 title "8 bare threads" with points pt 9 ps 2 lc rgb "#4f81bd"
set xrange [*:*]
set xtics autofreq

# 4. Instructions of the library's own work by dictionary size.
set title "The library's own instructions per request (callgrind)"
set ylabel "instructions"
set xlabel "entries per dictionary"
set logscale xy
set xrange [20:1500]
set yrange [*:*]
set xtics (30, 100, 300, 1000)
set format y "%.0s%c"
set key bottom right
ins(op, side) = sel(sprintf("$1==\"instructions\" && $2==\"%s\" && $3==\"%s\" && $4==\"generated\"", op, side), "$5, $9")
# A run with --no-instructions has no counts: the panel says so.
n_ins = int(system(sprintf("awk -F, '$1 == \"instructions\"' '%s' | wc -l", csv)))
if (n_ins > 0) {
  plot ins("reader", "library") using 1:2 title "reader on a snapshot" lw 2 pt 7 lc rgb "#c0504d", \
       ins("range_lookups", "library") using 1:2 title "range lookups" lw 2 pt 5 lc rgb "#9bbb59", \
       ins("builders", "library") using 1:2 title "option builders" lw 2 pt 9 lc rgb "#8064a2", \
       ins("settings", "extra") using 1:($2 > 0 ? $2 : NaN) title "GetImagingSettings, library - bare" lw 2 dt 2 pt 6 lc rgb "#c0504d", \
       ins("options", "extra") using 1:($2 > 0 ? $2 : NaN) title "GetOptions, library - bare" lw 2 dt 2 pt 4 lc rgb "#4f81bd"
} else {
  set label 1 "no instruction counts in this run (--no-instructions)" at graph 0.5, graph 0.5 center
  set yrange [1e4:1e7]
  plot 1e6 notitle with lines lc rgb "white"
  unset label 1
}
unset multiplot
