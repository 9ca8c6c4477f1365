#!/bin/sh
# The demo: a simulated camera on a private D-Bus system bus, and what the
# library answers for it through the lumo-imaging tool: first an
# image-control camera, then a video-control camera.
# Installs what it needs and builds into build/ first.  Stops everything it
# started when it ends, however it ends.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LUMO_BUILD_DIR:-"$ROOT/build"}

"$ROOT/scripts/setup.sh" demo
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  # Only what the demo runs: no tests, no benchmarks (a build that has them
  # already, scripts/test.sh's, is used as it is).
  echo "demo: configuring $BUILD" >&2
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_BUILD_TESTS=OFF \
    -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null
fi
# Up to date in a second or two when nothing changed.
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target lumo-imaging-tool lumo-camera-sim >/dev/null
TOOL="$BUILD/tools/lumo-imaging"
SIM="$BUILD/sim/lumo-camera-sim"
PROFILES="$ROOT/sim/profiles"

TMP=$(mktemp -d "${TMPDIR:-/tmp}/lumo-demo.XXXXXX")
BUS_PID=""
SIM_PID=""
SERVER_PID=""
stop_sim() {
  if [ -n "$SIM_PID" ]; then
    exec 3>&-   # the simulator exits when its stdin closes
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
  fi
}
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  stop_sim
  if [ -n "$BUS_PID" ]; then kill "$BUS_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The project's private bus of the system type (scripts/private-bus.sh).  Its
# first line of output is its address, printed once it accepts connections;
# fd 4 keeps the read end of that output open while the bus runs.
mkdir "$TMP/bus"
mkfifo "$TMP/bus.out"
"$ROOT/scripts/private-bus.sh" "$TMP/bus" >"$TMP/bus.out" 2>"$TMP/bus.log" &
BUS_PID=$!
exec 4<"$TMP/bus.out"
if ! read -r DBUS_SYSTEM_BUS_ADDRESS <&4 || [ -z "$DBUS_SYSTEM_BUS_ADDRESS" ]; then
  cat "$TMP/bus.log" >&2
  echo "demo: the private bus did not start" >&2
  exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS

# Starts the simulator with the given arguments; its stdin is a fifo held
# open on fd 3, its stdout goes to a file that says READY when it is up.
start_sim() {
  rm -f "$TMP/sim.in" "$TMP/sim.out"
  mkfifo "$TMP/sim.in"
  "$SIM" "$@" <"$TMP/sim.in" >"$TMP/sim.out" &
  SIM_PID=$!
  exec 3>"$TMP/sim.in"
  i=0
  until grep -q '^READY$' "$TMP/sim.out" 2>/dev/null; do
    i=$((i + 1))
    kill -0 "$SIM_PID" 2>/dev/null && [ $i -le 200 ] || { echo "demo: the simulator did not start" >&2; exit 1; }
    sleep 0.05
  done
}

show() {
  printf '\n$ lumo-imaging %s\n' "$*"
  "$TOOL" "$@" || true
}

banner() {
  printf '\n==== %s ====\n' "$1"
}

banner "An image-control camera (sim/profiles/image-control.json)"
start_sim --image-control "$PROFILES/image-control.json"
show probe 0
show settings 0
show options 0
show --xml settings 0
show set 0 Brightness=70 Exposure.Mode=MANUAL Extension.Defogging.Level=0.5
show settings 0
show set 0 Brightness=170
show --focus=auto settings 1
stop_sim

banner "A video-control camera (sim/profiles/video-control.json)"
start_sim --video-control "$PROFILES/video-control.json"
show probe 0
show settings 0
show options 0
show --xml options 0
show set 0 IrCutFilter=AUTO Extension.NoiseReduction.Level=0.25
show settings 0
show check 0
stop_sim

banner "The reference ONVIF server (lumo-onvif-server) and a real ONVIF client (python3-zeep)"
SERVER="$BUILD/server/lumo-onvif-server"
if cmake --build "$BUILD" --target help 2>/dev/null | grep -q lumo-onvif-server; then
  echo "demo: building lumo-onvif-server (its gSOAP binding is generated on the first build)" >&2
  # gSOAP's generators print banners and notes on every run: shown only when
  # the build fails.
  cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target lumo-onvif-server \
    >"$TMP/server-build.log" 2>&1 || { cat "$TMP/server-build.log" >&2; echo "demo: lumo-onvif-server did not build" >&2; exit 1; }
fi
if [ -x "$SERVER" ] && /usr/bin/python3 -c "import zeep" 2>/dev/null; then
  # The camera with its picture: the shipped profile at 640x360, 15 frames a
  # second; the simulator binds free ports and prints its URIs before READY.
  /usr/bin/python3 - "$PROFILES/image-control.json" "$TMP/picture.json" <<'EOF'
import json, sys
profile = json.load(open(sys.argv[1]))
profile["stream"]["Resolution"] = {"value": "640x360"}
profile["stream"]["FrameRate"]["value"] = 15
json.dump(profile, open(sys.argv[2], "w"))
EOF
  start_sim --image-control "$TMP/picture.json" --stream --rtsp-port 0 --snapshot-port 0
  STREAM_URI=$(sed -n 's/^STREAM //p' "$TMP/sim.out")
  SNAPSHOT_URI=$(sed -n 's/^SNAPSHOT //p' "$TMP/sim.out")
  SNAPSHOTS="$BUILD/demo"
  mkdir -p "$SNAPSHOTS"
  # No built-in user: a users file of mode 0600 with a password made up now.
  PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077 && printf 'demo:%s\n' "$PASSWORD" > "$TMP/users")
  "$SERVER" --listen 127.0.0.1:0 --users "$TMP/users" --stream-uri "$STREAM_URI" --snapshot-uri "$SNAPSHOT_URI" \
    --stream-resolution 640x360 --stream-rate 15 --stream-quality 70 >"$TMP/server.out" 2>"$TMP/server.log" &
  SERVER_PID=$!
  i=0
  until grep -q '^READY ' "$TMP/server.out" 2>/dev/null; do
    i=$((i + 1))
    kill -0 "$SERVER_PID" 2>/dev/null && [ $i -le 200 ] || { cat "$TMP/server.log" >&2; echo "demo: the server did not start" >&2; exit 1; }
    sleep 0.05
  done
  URL=$(sed -n 's/^READY //p' "$TMP/server.out")
  printf '\n$ lumo-camera-sim --image-control picture.json --stream   # %s, %s\n' "$STREAM_URI" "$SNAPSHOT_URI"
  printf '$ lumo-onvif-server --listen 127.0.0.1:0 --users users --stream-uri ... --snapshot-uri ...   # listening at %s\n' "$URL"
  printf '\n$ server/examples/zeep-client.py %s demo *** 0 80 %s\n' "$URL" "$SNAPSHOTS"
  /usr/bin/python3 "$ROOT/server/examples/zeep-client.py" "$URL" demo "$PASSWORD" 0 80 "$SNAPSHOTS" || true
  # The same two pictures as PNG, which the README shows (docs/picture-*.png).
  for s in before after; do
    if [ -f "$SNAPSHOTS/snapshot-$s.jpg" ] && command -v ffmpeg >/dev/null; then
      ffmpeg -nostdin -loglevel error -y -i "$SNAPSHOTS/snapshot-$s.jpg" "$SNAPSHOTS/snapshot-$s.png" &&
        echo "demo: the snapshot $s the change: $SNAPSHOTS/snapshot-$s.jpg (and .png)"
    fi
  done
  show settings 0
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
  printf '\nthe server'"'"'s request log:\n'
  sed 's/^\*\* Message: //' "$TMP/server.log"
  stop_sim
else
  echo "demo: lumo-onvif-server or python3-zeep is missing (gSOAP not found at configure time?): skipped"
fi

banner "No camera at all"
show probe
printf '\ndemo: done\n'
