#!/bin/bash
# The Debian packages: built for amd64 from a copy of the tree (the checkout
# stays clean), checked with lintian, installed on this machine with apt-get
# and tried there, then removed again, so that later stages and reruns find
# the machine as it was.
#
# The package build skips its own test run (DEB_BUILD_OPTIONS=nocheck): the
# other stages run the whole suite.  `dpkg-buildpackage -b -us -uc` without
# nocheck runs it as part of the build.
#
# Checks, each counted in the stage's summary:
#   build      dpkg-buildpackage -b of the five packages
#   reproducible  the same build in a folder of a longer path: every .deb
#              the same byte for byte
#   source     dpkg-source -b of the clean copy (so that lintian sees the
#              source package too: debian/copyright, control, rules)
#   lintian    no error, no warning without an override that gives its
#              reason, in the binary packages and the source package
#   runpath    no RPATH/RUNPATH in any packaged ELF file; no private library
#              in the public library directory
#   install    apt-get install ./*.deb
#   simulator  the installed lumo-camera-sim on a private bus, READY
#   probe      the installed lumo-imaging probe 0 against it
#   example    docs/integrating-example.c built with pkg-config against the
#              installed -dev package, run against the simulator
#   server     the installed lumo-onvif-server answers on loopback
#   unit       systemd-analyze verify on the installed units
#   manpages   the installed manual pages format without warnings
#   boot-*     the packages in a booted Debian 12 (scripts/ci/boot.sh):
#              install, the simulator's unit and a probe, the server's unit
#              with an administrator's users file (GetImagingSettings 200,
#              a wrong password NotAuthorized, SetImagingSettings read back
#              by the tool), SIGSEGV then serving again within 10 s, reload
#              of a changed password, a restarted bus (the simulator back
#              with it, the same server process serving), a users file of mode 0644 failing the
#              unit without restarts, port 80 refused naming the capability
#              and served with README.Debian's drop-in, the request lines in the journal,
#              systemd-analyze security within its bound, purge leaving no
#              process; skipped, and says why, where no container can boot
#   armhf      the same five packages cross-built for armhf (the camera's
#              architecture; dpkg-buildpackage -aarmhf), lintian on them, no
#              RPATH/RUNPATH in them; not installed.  About 70 s on 2 cores
#              of an idle machine, more than the whole run's 30-minute budget
#              on 2 cores leaves: only with LUMO_CI_PACKAGES_ARMHF=1 (else the
#              summary counts it as skipped).
set -uo pipefail
. "$(dirname "$0")/lib.sh"

WORK="$ROOT/build-ci-packages"
. "$(dirname "$0")/boot.sh"
PACKAGES="liblumo-imaging0 liblumo-imaging-dev lumo-imaging-tools lumo-camera-sim lumo-onvif-server"
APT="env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300"

passed=0
failed=0
check() {
  name=$1
  shift
  echo "-- $name"
  if "$@"; then
    echo "   $name: Passed"
    passed=$((passed + 1))
  else
    echo "   $name: ***Failed"
    failed=$((failed + 1))
  fi
}

copy_tree() {
  rm -rf "$WORK"
  mkdir -p "$WORK/src"
  # What git tracks or would track, as it is in the checkout now (edits
  # included); not the build folders, nor the npm packages that setup.sh
  # fetched (a package build has no network and gets none of it).
  (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
     grep -zv -e '^build' -e '/node_modules/' |
     tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$WORK/src"
}

source_package() {
  # From a second copy, before anything is built in the first.
  rm -rf "$WORK/lumo-imaging"
  cp -a "$WORK/src" "$WORK/lumo-imaging"
  (cd "$WORK" && dpkg-source -b lumo-imaging) > "$WORK/source.log" 2>&1 || { cat "$WORK/source.log"; return 1; }
  rm -rf "$WORK/lumo-imaging"
  ls "$WORK"/lumo-imaging_*.dsc
}

build() { # [DIR [dpkg-buildpackage options]]: the packages land in DIR
  local dir=${1:-$WORK}
  [ $# -eq 0 ] || shift
  # No -dbgsym packages: ./*.deb is then exactly the five.
  (cd "$dir/src" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$JOBS" DEB_BUILD_PROFILES=nocheck \
     dpkg-buildpackage -b -us -uc "$@") > "$dir/build.log" 2>&1
  rc=$?
  tail -n 5 "$dir/build.log"
  [ $rc -eq 0 ] || { tail -n 60 "$dir/build.log"; return 1; }
  for p in $PACKAGES; do
    ls "$dir/${p}_"*.deb >/dev/null 2>&1 || { echo "no package $p"; return 1; }
  done
  for deb in "$dir"/*.deb; do
    echo "   $(basename "$deb"):"
    dpkg-deb -c "$deb" | awk '{ print "     " $1 " " $6 ($7 ? " " $7 " " $8 : "") }'
  done
}

run_lintian() {
  # Overrides are shown with their reasons; an error, or a warning that no
  # override explains, fails the check.
  lintian --fail-on error,warning --display-info --show-overrides "$WORK"/lumo-imaging_*.changes "$WORK"/lumo-imaging_*.dsc
}

reproducible() {
  # The same tree built again where its path is longer: what differs by the
  # build folder shows here.
  local dir="$WORK/reproducible/a-build-folder-of-a-much-longer-path" ok=0 deb other x y
  rm -rf "$WORK/reproducible"
  mkdir -p "$dir"
  cp -a "$WORK/src.clean" "$dir/src"
  build "$dir" > /dev/null || { tail -n 30 "$dir/build.log"; return 1; }
  for deb in "$WORK"/*.deb; do
    other="$dir/$(basename "$deb")"
    if cmp -s "$deb" "$other"; then
      echo "   $(basename "$deb"): identical"
      continue
    fi
    ok=1
    echo "   $(basename "$deb"): differs; files that differ:"
    x=$(mktemp -d) y=$(mktemp -d)
    dpkg-deb -x "$deb" "$x" && dpkg-deb -x "$other" "$y"
    (cd "$x" && find . -type f | while read -r f; do cmp -s "$f" "$y/$f" || echo "     $f"; done)
    rm -rf "$x" "$y"
  done
  rm -rf "$WORK/reproducible"
  return $ok
}

no_runpath() { # [DIR]
  local ok=0 dir f
  dir=$(mktemp -d)
  for deb in "${1:-$WORK}"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  while IFS= read -r -d '' f; do
    if readelf -h "$f" >/dev/null 2>&1 && readelf -d "$f" 2>/dev/null | grep -qE '\((RPATH|RUNPATH)\)'; then
      echo "${f#"$dir"}: $(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)')"
      ok=1
    fi
  done < <(find "$dir" -type f -print0)
  # The public library directory holds liblumo-imaging alone.
  others=$(find "$dir"/usr/lib/*/ -maxdepth 1 -name 'lib*.so*' ! -name 'liblumo-imaging.so*' 2>/dev/null)
  if [ -n "$others" ]; then
    echo "other libraries in the public library directory: $others"
    ok=1
  fi
  rm -rf "$dir"
  return $ok
}

install_packages() {
  $APT install -y -qq --no-install-recommends "$WORK"/*.deb > "$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log"; return 1; }
  dpkg-query -W $PACKAGES
}

remove_packages() {
  installed=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && installed="$installed $p"
  done
  [ -z "$installed" ] || $APT purge -y -qq $installed > "$WORK/remove.log" 2>&1 || cat "$WORK/remove.log"
}

# The project's private bus of the system type (scripts/private-bus.sh, as
# the tests and scripts/demo.sh start it) and the installed simulator on it,
# on the shipped profile.
BUS_PID=""
SIM_PID=""
SERVER_PID=""
stop_all() {
  for pid in $SERVER_PID $SIM_PID $BUS_PID; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  SERVER_PID="" SIM_PID="" BUS_PID=""
  exec 3>&- 2>/dev/null
}

wait_for() { # FILE TEXT: up to 10 s
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1:"
  cat "$1"
  return 1
}

start_simulator() {
  local bus=$WORK/bus
  rm -rf "$bus" && mkdir -p "$bus"
  "$ROOT/scripts/private-bus.sh" "$bus" > "$bus/address" 2> "$bus/bus.log" &
  BUS_PID=$!
  wait_for "$bus/address" unix: || return 1
  BUS_ADDRESS=$(head -n 1 "$bus/address")
  rm -f "$bus/sim.in"
  mkfifo "$bus/sim.in"
  /usr/bin/lumo-camera-sim --address "$BUS_ADDRESS" \
    --image-control /usr/share/lumo-imaging/profiles/image-control.json < "$bus/sim.in" > "$bus/sim.out" 2>&1 &
  SIM_PID=$!
  exec 3> "$bus/sim.in"
  wait_for "$bus/sim.out" '^READY$' || return 1
  /usr/bin/lumo-camera-sim --version
}

probe() {
  out=$(/usr/bin/lumo-imaging --bus-address "$BUS_ADDRESS" --json probe 0) || { echo "$out"; return 1; }
  echo "$out"
  echo "$out" | grep -q '"daemon" *: *"image-control"' &&
    echo "$out" | grep -q '"exists" *: *true' &&
    ldd /usr/bin/lumo-imaging | grep -E 'liblumo-imaging.so.0 => (/usr)?/lib/[^/]+/liblumo-imaging.so.0 '
}

example() {
  local dir=$WORK/example
  rm -rf "$dir" && mkdir -p "$dir"
  # The example's platform functions come from the stand-ins of the source
  # tree, compiled into the program and exported from it, as a SOAP server
  # does with its own; everything of the library comes from the package.
  cc -std=c99 -pedantic-errors -Wall -Werror -I"$ROOT/standin" -I"$ROOT/src/platform" \
     $(pkg-config --cflags lumo-imaging) -c "$ROOT/docs/integrating-example.c" -o "$dir/example.o" &&
    c++ -std=c++17 -Wall -Werror -I"$ROOT/standin" -I"$ROOT/src/platform" $(pkg-config --cflags glib-2.0) \
      -c "$ROOT/standin/tresk-standin.cpp" -o "$dir/standin.o" &&
    c++ "$dir/example.o" "$dir/standin.o" -o "$dir/integrating-example" \
      -Wl,--dynamic-list="$ROOT/standin/platform.dynamic-list" $(pkg-config --libs lumo-imaging) &&
    DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS "$dir/integrating-example" 0 > "$dir/out" 2>&1
  rc=$?
  cat "$dir/out" 2>/dev/null
  [ $rc -eq 0 ] && grep -q '^set: ok$' "$dir/out"
}

server() {
  local log=$WORK/server.log
  /usr/sbin/lumo-onvif-server --version || return 1
  /usr/sbin/lumo-onvif-server --listen 127.0.0.1:0 --no-auth --bus-address "$BUS_ADDRESS" > "$log" 2>&1 &
  SERVER_PID=$!
  wait_for "$log" '^READY http' || return 1
  url=$(sed -n 's/^READY //p' "$log" | head -n 1)
  body='<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>
<GetImagingSettings xmlns="http://www.onvif.org/ver20/imaging/wsdl"><VideoSourceToken>0</VideoSourceToken></GetImagingSettings>
</s:Body></s:Envelope>'
  answer=$(python3 - "${url%/device_service}/imaging_service" "$body" <<'PY'
import sys, urllib.request
req = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(),
                             headers={"Content-Type": "application/soap+xml"})
print(urllib.request.urlopen(req, timeout=10).read().decode())
PY
  ) || { cat "$log"; return 1; }
  kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null; SERVER_PID=""
  echo "$answer" | grep -q 'Brightness>' || { echo "$answer"; cat "$log"; return 1; }
  echo "GetImagingSettings answered with the camera's Brightness"
}

verify_unit() {
  # The units as installed, against the machine's own units (dbus.service).
  systemd-analyze verify /lib/systemd/system/lumo-onvif-server.service /lib/systemd/system/lumo-camera-sim.service \
    2>&1 | tee "$WORK/verify.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] && ! grep -q . "$WORK/verify.log"
}

armhf() {
  build "$WORK/armhf" -aarmhf &&
    lintian --fail-on error,warning --display-info --show-overrides "$WORK"/armhf/lumo-imaging_*_armhf.changes &&
    no_runpath "$WORK/armhf" &&
    dpkg-deb -x "$WORK"/armhf/lumo-imaging-tools_*_armhf.deb "$WORK/armhf/x" &&
    file "$WORK/armhf/x/usr/bin/lumo-imaging" | grep -q 'ELF 32-bit LSB .* ARM, EABI5'
}

manpages() {
  local ok=0 page warnings
  for page in /usr/share/man/man1/lumo-imaging.1.gz /usr/share/man/man1/lumo-camera-sim.1.gz \
              /usr/share/man/man8/lumo-onvif-server.8.gz; do
    [ -f "$page" ] || { echo "missing $page"; ok=1; continue; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings"; ok=1; }
  done
  return $ok
}

stage() {
  "$ROOT/scripts/setup.sh" packages armhf || return 1
  # A stop by a signal goes through the EXIT trap too: the booted system is
  # powered off, whatever ends the stage.
  trap 'stop_all; remove_packages; boot_stop' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  copy_tree
  mkdir -p "$WORK/armhf" && cp -a "$WORK/src" "$WORK/armhf/src"
  cp -a "$WORK/src" "$WORK/src.clean"
  check source source_package
  check build build
  if [ $failed -eq 0 ]; then
    check lintian run_lintian
    check runpath no_runpath
    check reproducible reproducible
    remove_packages
    check install install_packages
    if [ $failed -eq 0 ] || dpkg-query -W lumo-camera-sim >/dev/null 2>&1; then
      check simulator start_simulator
      check probe probe
      check example example
      check server server
      check unit verify_unit
      check manpages manpages
    fi
  fi
  stop_all
  remove_packages
  if ls "$WORK"/lumo-onvif-server_*.deb >/dev/null 2>&1; then
    boot_checks
  else
    check boot-start false
  fi
  trap - EXIT INT TERM HUP
  if [ "${LUMO_CI_PACKAGES_ARMHF:-0}" = 0 ]; then
    # ctest counts a skipped test among its passed ones, and so does ci_stage.
    echo "   armhf: only with LUMO_CI_PACKAGES_ARMHF=1 (Skipped)"
    passed=$((passed + 1))
  else
    check armhf armhf
  fi
  total=$((passed + failed))
  # The closing line in ctest's words, which ci_stage counts.
  echo "$((total ? passed * 100 / total : 0))% tests passed, $failed tests failed out of $total"
  [ $failed -eq 0 ]
}

ci_stage packages stage
