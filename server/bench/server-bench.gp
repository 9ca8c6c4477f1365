# Draws what lumo-server-bench wrote:
#   gnuplot -e "csv='out/server-bench.csv'; png='out/server-bench.png'" server/bench/server-bench.gp
# Four panels: latency of GetImagingSettings end to end against the bare
# calls, throughput by clients with and without authentication, the
# authentication check by tokens held, the first request after a start.
if (!exists("csv")) csv = "server-bench.csv"
if (!exists("png")) png = "server-bench.png"

# sel(cond, cols): the CSV rows for which the awk condition holds, printing cols.
sel(cond, cols) = sprintf("< awk -F, 'NR > 1 && %s { print %s }' '%s'", cond, cols, csv)
# One value of the CSV, chosen by an awk condition (NaN when missing).
val(cond) = real(system(sprintf("awk -F, 'NR > 1 && %s { v = $9 } END { print (v == \"\" ? \"NaN\" : v) }' '%s'", cond, csv)))

kept = val("$1==\"connection\" && $8==\"kept_alive\"")
set terminal pngcairo size 1400,1000 font "DejaVu Sans,11" noenhanced
set output png
set multiplot layout 2,2 title "lumo-onvif-server end to end (lumo-server-bench)"
set grid ytics
set key top left

# 1. Latency: median with whiskers to p99.
set title sprintf("Warm GetImagingSettings (median; whiskers to p99), %s", \
                  kept > 0 ? "kept-alive connection" : "a new connection per request")
set ylabel "microseconds"
set yrange [0:*]
set xrange [-0.6:2.6]
set style fill solid 0.6 border -1
set boxwidth 0.6
set xtics ("server, authenticated" 0, "server, --no-auth" 1, "bare GetAll calls" 2)
plot sel("$1==\"latency\" && $7==\"all\" && $8==\"median\"", \
         "($3==\"server\" ? 0 : $3==\"server-noauth\" ? 1 : 2), $9") using 1:2 with boxes notitle lc rgb "#c0504d", \
     "< awk -F, 'NR > 1 && $1==\"latency\" && $7==\"all\" && ($8==\"median\" || $8==\"p99\") { v[$3\",\"$8]=$9 } \
        END { n=split(\"server server-noauth bare\", s, \" \"); for (i=1;i<=n;i++) print i-1, v[s[i]\",median\"], v[s[i]\",p99\"] }' '".csv."'" \
       using 1:2:2:3 with yerrorbars notitle lc rgb "black" pt 0
set xtics autofreq
set xrange [*:*]

# 2. Throughput by clients.
set title "GetImagingSettings throughput by clients (median of windows)"
set key bottom right
set ylabel "requests per second"
set xlabel "clients"
set logscale x 2
set xrange [0.8:20]
set xtics (1, 4, 8, 16)
plot sel("$1==\"throughput\" && $3==\"server\" && $7==\"all\" && $8==\"median\"", "$6, $9") using 1:2 \
       with linespoints title "authenticated" lw 2 pt 7 lc rgb "#c0504d", \
     sel("$1==\"throughput\" && $3==\"server-noauth\" && $7==\"all\" && $8==\"median\"", "$6, $9") using 1:2 \
       with linespoints title "--no-auth" lw 2 pt 5 lc rgb "#4f81bd", \
     sel("$1==\"throughput\" && $3==\"server\" && $7==\"held\" && $8==\"median\"", "$6, $9") using 1:2 \
       with points title "authenticated, replay set filled" pt 9 ps 2 lc rgb "#c0504d", \
     sel("$1==\"throughput\" && $3==\"server-noauth\" && $7==\"held\" && $8==\"median\"", "$6, $9") using 1:2 \
       with points title "--no-auth, same time" pt 8 ps 2 lc rgb "#4f81bd"
unset logscale x
unset xlabel
set xtics autofreq
set xrange [*:*]

set key top left

# 3. The authentication check by tokens held.
set title "Authentication check (lumo-auth-bench; median, whiskers to p90)"
set ylabel "microseconds"
set yrange [0:*]
set xrange [-0.6:2.6]
set xtics ("none held" 0, "N held" 1, "N held, at the bound" 2)
plot "< awk -F, 'NR > 1 && $1==\"auth\" { v[$3\",\"$8]=$9 } \
        END { n=split(\"empty held bound\", s, \" \"); for (i=1;i<=n;i++) print i-1, v[s[i]\",median\"], v[s[i]\",p90\"] }' '".csv."'" \
       using 1:2 with boxes notitle lc rgb "#9bbb59", \
     "" using 1:2:2:3 with yerrorbars notitle lc rgb "black" pt 0

# 4. First request after a start against the next twenty.
set title "First request after a start against the median of the next twenty"
set xtics ("first request" 0, "next twenty (median)" 1)
set xrange [-0.6:1.6]
plot sel("$1==\"first\" && $3==\"server\"", "($8==\"first\" ? 0 : 1), $9") using 1:2 with boxes notitle lc rgb "#8064a2"
unset multiplot
