#!/bin/bash
# A soak run of lumo-onvif-server on the camera simulator, or a chaos run.
#
#   scripts/soak.sh MINUTES            (MINUTES may have a fraction: 0.5)
#   scripts/soak.sh --chaos SECONDS    (what scripts/chaos.sh runs)
#
# Starts a private bus (scripts/private-bus.sh), the simulator and the server
# with a users file of mode 0600 holding a random password, then runs
# lumo-server-load: 8 authenticated clients on kept-alive connections mixing
# GetImagingSettings, GetOptions and SetImagingSettings (Brightness 40/60,
# inside the range), for the time given.
#
# Soak: no request may fail, and the server's resident memory (VmRSS of
# /proc/PID/status, sampled every second) may grow at most 2 MiB after the
# warm-up: the first minute, or the first half of a run shorter than two.
# The server's replay set holds at most 10,000 tokens here (see below).
#
# Chaos: the simulator is killed (SIGKILL) and started again every 5 s under
# the load, and once, half-way, the bus is killed and started again with it.
# Only requests in flight while a daemon is down (up to 1 s after it is back)
# may fail; after each restart a request is served within 1 s; no request
# runs into the 10 s time-out.
#
# Both stop by themselves (the load is bounded in time and count), print a
# summary, and exit 0 when every criterion held, 1 when one failed, 2 on a
# usage error.  Programs come from LUMO_SERVER, LUMO_SIM and LUMO_LOAD, or
# from the build directory LUMO_BUILD (default build/).  Loopback only.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LUMO_BUILD:-$ROOT/build}
SERVER=${LUMO_SERVER:-$BUILD/server/lumo-onvif-server}
SIM=${LUMO_SIM:-$BUILD/sim/lumo-camera-sim}
LOAD=${LUMO_LOAD:-$BUILD/server/bench/lumo-server-load}
PROFILE=$ROOT/sim/profiles/image-control.json
CLIENTS=8
TIMEOUT=10

usage() {
  echo "usage: soak.sh MINUTES | soak.sh --chaos SECONDS (a positive number, at most a day)" >&2
  exit 2
}
mode=soak
if [ "${1:-}" = --chaos ]; then
  mode=chaos
  shift
fi
[ $# -eq 1 ] || usage
case $1 in '' | *[!0-9.]* | *.*.*) usage ;; esac
if [ $mode = soak ]; then
  seconds=$(awk -v m="$1" 'BEGIN { printf "%d", m * 60 + 0.5 }')
else
  seconds=$(awk -v s="$1" 'BEGIN { printf "%d", s + 0.5 }')
fi
[ "$seconds" -ge 1 ] && [ "$seconds" -le 86400 ] || usage
for p in "$SERVER" "$SIM" "$LOAD"; do
  [ -x "$p" ] || { echo "soak.sh: $p not built (cmake --build build, with LUMO_BUILD_BENCHMARKS=ON)" >&2; exit 1; }
done
command -v dbus-daemon >/dev/null || { echo "soak.sh: dbus-daemon not found" >&2; exit 1; }

TMP=$(mktemp -d "${TMPDIR:-/tmp}/lumo-$mode.XXXXXX")
bus_pid='' sim_pid='' server_pid='' load_pid=''
cleanup() {
  for p in $load_pid $server_pid $sim_pid $bus_pid; do kill "$p" 2>/dev/null; done
  for p in $load_pid $server_pid $sim_pid $bus_pid; do wait "$p" 2>/dev/null; done
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Waits up to $2 tenths of a second for file $1 to hold a line; prints it.
first_line() {
  local i=0
  while [ $i -lt "$2" ]; do
    if [ -s "$1" ] && line=$(head -n 1 "$1") && [ -n "$line" ]; then
      printf '%s\n' "$line"
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

start_bus() {
  mkdir -p "$TMP/bus"
  rm -f "$TMP/bus/system_bus_socket" "$TMP/bus.out"
  sh "$ROOT/scripts/private-bus.sh" "$TMP/bus" > "$TMP/bus.out" 2>> "$TMP/bus.log" &
  bus_pid=$!
  address=$(first_line "$TMP/bus.out" 100) || { echo "soak.sh: the private bus did not start" >&2; return 1; }
}

start_sim() {
  rm -f "$TMP/sim.out"
  DBUS_SYSTEM_BUS_ADDRESS=$address "$SIM" --no-stdin --image-control "$PROFILE" \
    > "$TMP/sim.out" 2>> "$TMP/sim.log" < /dev/null &
  sim_pid=$!
  [ "$(first_line "$TMP/sim.out" 200)" = READY ] || { echo "soak.sh: the simulator did not start" >&2; return 1; }
}

now() { date +%s.%N; }

start_bus || exit 1
start_sim || exit 1
# The users file: mode 0600 from the start, a random password of our own.
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
(umask 077 && printf 'soak:%s\n' "$password" > "$TMP/users")
unset password
# The server logs one line per request: only the others are kept.  The
# replay set keeps each token for 9 minutes, up to its bound (100,000 tokens,
# about 7 MB): growth by design, which would take the first minutes of a
# soak.  A bound of 10,000 (under 1 MB) fills within the warm-up, so that
# what the memory check sees afterwards is what a request leaves behind;
# tokens created now are still taken at the bound.
"$SERVER" --listen 127.0.0.1:0 --bus-address "$address" --users "$TMP/users" --replay-bound 10000 > "$TMP/server.out" \
  2> >(grep -v ' ok ' > "$TMP/server.log") &
server_pid=$!
url=$(first_line "$TMP/server.out" 300) || { echo "soak.sh: the server did not start" >&2; exit 1; }
url=${url#READY }

echo "== $mode: $seconds s, $CLIENTS clients, server pid $server_pid, $url"
: > "$TMP/events"
events=()
[ $mode = chaos ] && events=(--events "$TMP/events")
"$LOAD" --url "$url" --users "$TMP/users" --clients $CLIENTS --seconds "$seconds" --timeout $TIMEOUT \
  --max-requests 100000000 "${events[@]}" > "$TMP/load.out" 2>&1 &
load_pid=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status" 2>/dev/null; }
start=$(date +%s)
: > "$TMP/rss"
next_kill=5 bus_done=no kills=0 restart_failed=0
# Bounded: the load stops by itself after $seconds; this loop ends with it,
# or after $seconds + 60 s at the latest.
while kill -0 "$load_pid" 2>/dev/null; do
  elapsed=$(($(date +%s) - start))
  [ $elapsed -le $((seconds + 60)) ] || { echo "soak.sh: the load did not stop" >&2; kill "$load_pid"; break; }
  echo "$elapsed $(rss)" >> "$TMP/rss"
  if [ $mode = chaos ] && [ $elapsed -ge $next_kill ] && [ $elapsed -lt $((seconds - 2)) ]; then
    echo "kill $(now)" >> "$TMP/events"
    kill -KILL "$sim_pid"
    wait "$sim_pid" 2>/dev/null
    kills=$((kills + 1))
    if [ $bus_done = no ] && [ $elapsed -ge $((seconds / 2)) ]; then
      bus_done=yes
      kill "$bus_pid"
      wait "$bus_pid" 2>/dev/null
      start_bus || restart_failed=1
    fi
    start_sim || restart_failed=1
    echo "ready $(now)" >> "$TMP/events"
    next_kill=$((elapsed + 5))
  fi
  sleep 1
done
wait "$load_pid"
load_status=$?
load_pid=''
cat "$TMP/load.out"

status=0
fail() { echo "$mode: FAILED: $*"; status=1; }
[ $load_status -eq 0 ] || fail "the load's criteria (above)"
kill -0 "$server_pid" 2>/dev/null || fail "the server is gone"
if [ $mode = soak ]; then
  warm=60
  [ "$seconds" -ge 120 ] || warm=$((seconds / 2))
  read -r base top last samples < <(awk -v w=$warm '$2 != "" && $1 >= w {
      if (n == 0) b = $2; if ($2 > m) m = $2; l = $2; n++ }
    END { print b + 0, m + 0, l + 0, n + 0 }' "$TMP/rss")
  growth=$((top - base))
  echo "rss: $base kB at $warm s, at most $top kB after it, $last kB at the end ($samples samples; growth $growth kB, at most 2048)"
  [ "$samples" -ge 2 ] || fail "too few memory samples"
  [ $growth -le 2048 ] || fail "the server's memory grew by $growth kB after the warm-up"
else
  echo "chaos: $kills simulator kills, bus restarted: $bus_done; rss at the end $(rss) kB"
  [ $restart_failed -eq 0 ] || fail "a daemon did not come back"
  [ $bus_done = yes ] || [ "$seconds" -lt 10 ] || fail "the bus was never restarted"
  [ $kills -ge 1 ] || [ "$seconds" -lt 10 ] || fail "the simulator was never killed"
fi
# The server stops cleanly on SIGTERM.
kill "$server_pid"
wait "$server_pid"
server_status=$?
server_pid=''
[ $server_status -eq 0 ] || fail "the server exited with status $server_status on SIGTERM"
if [ $status -ne 0 ] && [ -s "$TMP/server.log" ]; then
  echo "-- the server's log, without the requests served (last 20 lines):"
  tail -n 20 "$TMP/server.log"
fi
[ $status -eq 0 ] && echo "$mode: ok"
exit $status
