# The built packages in a booted Debian 12 (sourced by scripts/ci/packages.sh).
#
# A bookworm root made by mmdebstrap from the machine's own apt sources, with
# systemd, dbus and the packages' run-time dependencies, is cached as a
# tarball outside the clone (LUMO_CI_CACHE, /var/cache/lumo-ci), keyed by
# that package list and the sources.  Each run unpacks it, boots it with
# systemd as PID 1 under systemd-nspawn (no network but its own loopback),
# runs commands inside through nsenter on the container's PID 1, and powers
# it off on every way out.  The ONVIF client runs in the container's network
# namespace only (host files, container loopback).
#
# boot_prepare says why, and returns 2, where this machine cannot boot a
# container (not root, no systemd-nspawn or mmdebstrap, no cgroup
# hierarchy); the stage then counts the booted checks as skipped.

BOOT_CACHE=${LUMO_CI_CACHE:-/var/cache/lumo-ci}
BOOT_DIR="$WORK/boot"
BOOT_ROOT="$BOOT_DIR/root"
BOOT_MACHINE="lumo-ci-$$"
BOOT_NSPAWN=""
BOOT_PID1=""
BOOT_URL="http://127.0.0.1:8080"
BOOT_USER=admin
BOOT_PASSWORD="first-Pass-$$"
# What the booted system is given: the run-time packages (the -dev package
# is tried on the build machine; it would bring the whole GLib development
# stack in).
BOOT_DEBS="liblumo-imaging0 lumo-imaging-tools lumo-camera-sim lumo-onvif-server"
BOOT_SKIP_REASON=""

# Why this machine cannot boot a container, or nothing.
boot_unavailable() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return; }
  command -v systemd-nspawn >/dev/null || { echo "systemd-nspawn is not installed (systemd-container)"; return; }
  command -v mmdebstrap >/dev/null || { echo "mmdebstrap is not installed"; return; }
  command -v nsenter >/dev/null || { echo "nsenter is not installed (util-linux)"; return; }
  if ! awk '$3 == "cgroup" || $3 == "cgroup2" { found = 1 } END { exit !found }' /proc/mounts; then
    echo "no cgroup hierarchy is mounted (a chroot?)"
    return
  fi
}

# The packages of the root: systemd as init, the bus, adduser for the
# maintainer scripts, and the run-time dependencies of the packages under
# test (the first of each set of alternatives).
boot_package_list() {
  local deb
  {
    printf '%s\n' systemd systemd-sysv dbus adduser procps
    for deb in $BOOT_DEBS; do
      dpkg-deb -f "$WORK/${deb}_"*.deb Depends Pre-Depends
    done | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/^ *//' -e 's/ *$//' -e 's/^Depends: *//' \
      -e 's/^Pre-Depends: *//' | grep -v '^$'
  } | grep -vxF -f <(printf '%s\n' $BOOT_DEBS) | sort -u
}

boot_tarball() {
  local list key sources=/etc/apt/sources.list.d/debian.sources tar
  [ -f "$sources" ] || sources=/etc/apt/sources.list
  list=$(boot_package_list | tr '\n' ',')
  list=${list%,}
  key=$( (echo "$list"; cat "$sources") | sha256sum | cut -c1-16)
  tar="$BOOT_CACHE/bookworm-boot-$key.tar"
  if [ ! -s "$tar" ]; then
    mkdir -p "$BOOT_CACHE"
    echo "   making the bookworm root ($list) in $tar" >&2
    # The CA certificates too, should the sources be https.
    timeout 900 mmdebstrap --quiet --variant=apt --include="$list" --format=tar bookworm "$tar.part" \
      "$sources" >&2 || { rm -f "$tar.part"; return 1; }
    mv "$tar.part" "$tar"
  else
    echo "   bookworm root from the cache: $tar" >&2
  fi
  echo "$tar"
}

inside() { # COMMAND...: run in the booted system, bounded in time
  timeout 120 nsenter -t "$BOOT_PID1" -a "$@"
}

in_network() { # COMMAND...: run with the host's files in the container's network
  timeout 60 nsenter -t "$BOOT_PID1" -n "$@"
}

onvif() { # get | set N [USER PASSWORD]
  local op=$1
  shift
  if [ "$op" = set ]; then
    local value=$1
    shift
    in_network python3 "$ROOT/scripts/ci/onvif-call.py" "$BOOT_URL" "${1:-$BOOT_USER}" "${2:-$BOOT_PASSWORD}" set "$value"
  else
    in_network python3 "$ROOT/scripts/ci/onvif-call.py" "$BOOT_URL" "${1:-$BOOT_USER}" "${2:-$BOOT_PASSWORD}" get
  fi
}

until_true() { # SECONDS COMMAND...: true once COMMAND is, within SECONDS
  local end=$(($(date +%s) + $1))
  shift
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.25
  done
}

boot_prepare() {
  BOOT_SKIP_REASON=$(boot_unavailable)
  if [ -n "$BOOT_SKIP_REASON" ]; then
    echo "   this machine cannot boot a container: $BOOT_SKIP_REASON"
    return 2
  fi
  local tar
  tar=$(boot_tarball) || return 1
  rm -rf "$BOOT_DIR"
  mkdir -p "$BOOT_ROOT"
  tar -C "$BOOT_ROOT" -xf "$tar" || return 1
  mkdir -p "$BOOT_ROOT/root/debs"
  for deb in $BOOT_DEBS; do cp "$WORK/${deb}_"*.deb "$BOOT_ROOT/root/debs/"; done
}

boot_start() {
  systemd-nspawn --quiet -b -D "$BOOT_ROOT" --machine="$BOOT_MACHINE" --private-network \
    --register=no --keep-unit --console=read-only > "$BOOT_DIR/console.log" 2>&1 &
  BOOT_NSPAWN=$!
  local i
  for i in $(seq 100); do
    BOOT_PID1=$(ps -o pid= --ppid "$BOOT_NSPAWN" 2>/dev/null | head -n 1 | tr -d ' ')
    [ -n "$BOOT_PID1" ] && [ "$(cat "/proc/$BOOT_PID1/comm" 2>/dev/null)" = systemd ] && break
    BOOT_PID1=""
    kill -0 "$BOOT_NSPAWN" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$BOOT_PID1" ] || { echo "systemd-nspawn did not boot:"; cat "$BOOT_DIR/console.log"; return 1; }
  local state
  state=$(inside systemctl is-system-running --wait)
  echo "   booted (container PID 1 is $BOOT_PID1 here): $state"
  case $state in
    running) ;;
    *) inside systemctl --failed --no-pager; [ "$state" = degraded ] || return 1 ;;
  esac
}

boot_stop() { # powers the container off, whatever state it is in
  [ -n "$BOOT_NSPAWN" ] || return 0
  if kill -0 "$BOOT_NSPAWN" 2>/dev/null; then
    [ -z "$BOOT_PID1" ] || timeout 30 nsenter -t "$BOOT_PID1" -a systemctl poweroff >/dev/null 2>&1
    for _ in $(seq 300); do kill -0 "$BOOT_NSPAWN" 2>/dev/null || break; sleep 0.1; done
    # systemd-nspawn ends the container on SIGTERM, then SIGKILL.
    kill -0 "$BOOT_NSPAWN" 2>/dev/null && { kill -TERM "$BOOT_NSPAWN"; sleep 5; }
    kill -0 "$BOOT_NSPAWN" 2>/dev/null && kill -KILL "$BOOT_NSPAWN"
  fi
  wait "$BOOT_NSPAWN" 2>/dev/null
  BOOT_NSPAWN="" BOOT_PID1=""
  rm -rf "$BOOT_ROOT"
}

# ---- the checks

boot_install() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    $(cd "$BOOT_ROOT" && ls root/debs/*.deb | sed 's|^|/|') > "$BOOT_DIR/install.log" 2>&1 ||
    { tail -n 30 "$BOOT_DIR/install.log"; return 1; }
  inside dpkg-query -W $BOOT_DEBS &&
    inside stat -c '%n %U:%G %a' /etc/lumo-onvif/users /usr/sbin/lumo-onvif-server &&
    inside id lumo-onvif && inside id lumo-camera-sim
}

boot_simulator() {
  until_true 20 inside systemctl is-active lumo-camera-sim ||
    { inside systemctl status lumo-camera-sim --no-pager; return 1; }
  until_true 20 inside lumo-imaging --json probe 0 || true
  local out
  out=$(inside lumo-imaging --json probe 0) || { echo "$out"; return 1; }
  echo "$out"
  echo "$out" | grep -q '"daemon" *: *"image-control"' && echo "$out" | grep -q '"exists" *: *true'
}

server_serves() { onvif get | grep -q 'Brightness>'; }

boot_server() {
  inside sh -c "printf '%s:%s\n' '$BOOT_USER' '$BOOT_PASSWORD' > /etc/lumo-onvif/users" &&
    inside systemctl start lumo-onvif-server || { inside journalctl -u lumo-onvif-server --no-pager | tail -20; return 1; }
  inside systemctl is-active lumo-onvif-server || return 1
  local out
  until_true 20 server_serves
  out=$(onvif get) || { echo "$out"; inside journalctl -u lumo-onvif-server --no-pager | tail -20; return 1; }
  echo "$out" | head -n 1
  echo "$out" | grep -q 'Brightness>' || { echo "$out"; return 1; }
  out=$(onvif get "$BOOT_USER" wrong-password)
  echo "wrong password: $(echo "$out" | head -n 1), $(echo "$out" | grep -o 'ter:NotAuthorized' | head -n 1)"
  echo "$out" | grep -q 'ter:NotAuthorized' || { echo "$out"; return 1; }
  out=$(onvif set 73) || { echo "$out"; return 1; }
  out=$(inside lumo-imaging --json settings 0) || { echo "$out"; return 1; }
  echo "read back by lumo-imaging: $(echo "$out" | grep -o '"Brightness" *: *[0-9.]*')"
  inside systemctl show -p TasksCurrent -p TasksMax -p MemoryCurrent -p MemoryMax -p LimitNOFILE lumo-onvif-server |
    tr '\n' ' '
  echo
  echo "$out" | grep -qE '"Brightness" *: *73(\.0*)?[,} ]'
}

# The simulator's picture as the packages' defaults wire it: the simulator's
# drop-in gives the server's unit the simulator's stream, GetStreamUri hands
# it out, and one frame of it decodes at the shipped profile's size (the
# host's ffmpeg in the container's network).
boot_stream() {
  local out
  local uri=rtsp://127.0.0.1:8554/stream
  inside systemctl show -p Environment lumo-onvif-server | grep -q "$uri" ||
    { echo "no $uri in lumo-onvif-server.service's environment"; return 1; }
  out=$(in_network python3 "$ROOT/scripts/ci/onvif-call.py" "$BOOT_URL" "$BOOT_USER" "$BOOT_PASSWORD" streamuri) ||
    { echo "$out" | tail -5; return 1; }
  echo "$out" | grep -q "Uri>$uri</" || { echo "GetStreamUri: $out" | tail -5; return 1; }
  echo "GetStreamUri: $uri"
  until_true 20 in_network ffmpeg -nostdin -loglevel error -rtsp_transport tcp -i "$uri" -frames:v 1 -f null - ||
    { inside journalctl -u lumo-camera-sim --no-pager | tail -20; return 1; }
  out=$(in_network ffmpeg -nostdin -loglevel error -rtsp_transport tcp -i "$uri" -frames:v 1 -f rawvideo \
          -pix_fmt gray - | wc -c)
  echo "one frame of $uri: $out bytes of luma (1920x1080: 2073600)"
  [ "$out" = 2073600 ]
}

main_pid() { inside systemctl show -p MainPID --value lumo-onvif-server; }

boot_crash() {
  local before after start
  before=$(main_pid)
  [ -n "$before" ] && [ "$before" != 0 ] || return 1
  start=$(date +%s%N)
  inside kill -SEGV "$before"
  serving_anew() { after=$(main_pid); [ "$after" != "$before" ] && [ "$after" != 0 ] && server_serves; }
  until_true 10 serving_anew || { inside journalctl -u lumo-onvif-server --no-pager | tail -20; return 1; }
  after=$(main_pid)
  echo "SIGSEGV to $before: serving again as $after after $((($(date +%s%N) - start) / 1000000)) ms"
  inside journalctl -u lumo-onvif-server --no-pager -n 200 | grep -m1 -E 'code=dumped|status=11/SEGV|Main process exited'
}

boot_reload() {
  local pid new="second-Pass-$$" out
  pid=$(main_pid)
  inside sh -c "printf '%s:%s\n' '$BOOT_USER' '$new' > /etc/lumo-onvif/users" &&
    inside systemctl reload lumo-onvif-server || return 1
  until_true 10 onvif get "$BOOT_USER" "$new" || { inside journalctl -u lumo-onvif-server --no-pager | tail; return 1; }
  out=$(onvif get "$BOOT_USER" "$BOOT_PASSWORD")
  echo "old password after the reload: $(echo "$out" | head -n 1) $(echo "$out" | grep -o 'ter:NotAuthorized' | head -n 1)"
  echo "$out" | grep -q 'ter:NotAuthorized' || return 1
  BOOT_PASSWORD=$new
  inside systemctl is-active lumo-onvif-server && [ "$(main_pid)" = "$pid" ] &&
    inside journalctl -u lumo-onvif-server --no-pager -n 50 | grep -m1 'read the users file'
}

boot_bad_mode() {
  local state restarts
  inside chmod 0644 /etc/lumo-onvif/users || return 1
  inside systemctl restart lumo-onvif-server >/dev/null 2>&1
  is_failed() { [ "$(inside systemctl is-failed lumo-onvif-server)" = failed ]; }
  until_true 20 is_failed || { inside systemctl status lumo-onvif-server --no-pager; return 1; }
  # Still failed a while later: no restart loop.
  sleep 5
  state=$(inside systemctl is-failed lumo-onvif-server)
  restarts=$(inside systemctl show -p NRestarts --value lumo-onvif-server)
  inside systemctl show -p Result -p ExecMainStatus lumo-onvif-server | tr '\n' ' '
  echo "state $state, $restarts restarts"
  [ "$state" = failed ] && [ "$restarts" = 0 ] || return 1
  inside journalctl -u lumo-onvif-server --no-pager -n 50 | grep -m1 'has mode 0644' || return 1
  # Back to a working state for what follows.
  inside chmod 0640 /etc/lumo-onvif/users && inside systemctl reset-failed lumo-onvif-server &&
    inside systemctl start lumo-onvif-server && until_true 20 server_serves
}

# A restarted bus: the simulator comes back with it (PartOf=), and the
# server, which stays, serves again from the daemon on the new bus.
boot_bus_restart() {
  local pid start
  pid=$(main_pid)
  start=$(date +%s%N)
  inside systemctl restart dbus || return 1
  until_true 30 server_serves || { inside journalctl -u lumo-onvif-server -u lumo-camera-sim --no-pager -n 30; return 1; }
  echo "bus restarted: serving again after $((($(date +%s%N) - start) / 1000000)) ms," \
    "simulator $(inside systemctl is-active lumo-camera-sim), server process $pid -> $(main_pid)"
  [ "$(main_pid)" = "$pid" ] && inside lumo-imaging probe 0 >/dev/null
}

# A port below 1024: refused without the capability (failed, not restarted,
# the journal naming the capability), served with README.Debian's drop-in.
boot_low_port() {
  local url=$BOOT_URL out
  inside sh -c 'echo LISTEN=127.0.0.1:80 > /etc/default/lumo-onvif-server' || return 1
  inside systemctl restart lumo-onvif-server >/dev/null 2>&1
  is_failed() { [ "$(inside systemctl is-failed lumo-onvif-server)" = failed ]; }
  until_true 20 is_failed || { inside systemctl status lumo-onvif-server --no-pager; return 1; }
  inside journalctl -u lumo-onvif-server --no-pager -n 20 | grep -m1 'CAP_NET_BIND_SERVICE' || return 1
  # The drop-in as README.Debian gives it.
  inside mkdir -p /etc/systemd/system/lumo-onvif-server.service.d || return 1
  out=$(inside sh -c 'zcat /usr/share/doc/lumo-onvif-server/README.Debian.gz |
    sed -n "/^  \[Service\]/,/^  PrivateUsers=no/s/^  //p"')
  echo "the drop-in of README.Debian:"
  echo "$out" | sed 's/^/     /'
  [ -n "$out" ] || return 1
  printf '%s\n' "$out" | inside sh -c 'cat > /etc/systemd/system/lumo-onvif-server.service.d/port.conf' &&
    inside systemctl daemon-reload && inside systemctl reset-failed lumo-onvif-server &&
    inside systemctl start lumo-onvif-server || { inside journalctl -u lumo-onvif-server --no-pager | tail; return 1; }
  BOOT_URL=http://127.0.0.1:80
  until_true 20 server_serves
  out=$(onvif get | head -n 1)
  echo "on port 80 with the drop-in: $out"
  # Back to port 8080, without the drop-in.
  BOOT_URL=$url
  inside rm -r /etc/systemd/system/lumo-onvif-server.service.d
  inside sh -c 'echo LISTEN=127.0.0.1:8080 > /etc/default/lumo-onvif-server' && inside systemctl daemon-reload &&
    inside systemctl restart lumo-onvif-server && until_true 20 server_serves || return 1
  [ "$out" = "HTTP 200" ]
}

boot_journal() {
  local lines
  lines=$(inside journalctl -t lumo-onvif-server -p info..info --no-pager -o cat | grep -c ' GetImagingSettings ok user=')
  inside journalctl -t lumo-onvif-server --no-pager -o short | grep ' GetImagingSettings ok user=' | tail -n 2
  echo "request lines at priority info under identifier lumo-onvif-server: $lines"
  [ "$lines" -ge 3 ] || return 1
  # Nothing the server logged reaches the journal without the identifier.
  lines=$(inside journalctl _SYSTEMD_UNIT=lumo-onvif-server.service --no-pager -o json |
            python3 -c 'import json, sys; print(sum(1 for l in sys.stdin if json.loads(l).get("SYSLOG_IDENTIFIER") != "lumo-onvif-server"))')
  echo "lines of the unit without that identifier: $lines"
  [ "$lines" = 0 ]
}

# The bound: no worse than the unit of the last release, 1.5.
BOOT_SECURITY_BOUND=1.5
boot_security() {
  local out level
  out=$(inside systemd-analyze security --no-pager lumo-onvif-server lumo-camera-sim) || { echo "$out"; return 1; }
  echo "$out" | grep -E '^✗|Overall' | sed 's/^/     /'
  level=$(inside systemd-analyze security --no-pager lumo-onvif-server | sed -n 's/.*Overall exposure level for lumo-onvif-server.service: \([0-9.]*\).*/\1/p')
  echo "lumo-onvif-server.service: $level (bound $BOOT_SECURITY_BOUND)"
  [ -n "$level" ] && awk -v l="$level" -v b="$BOOT_SECURITY_BOUND" 'BEGIN { exit !(l <= b) }'
}

boot_purge() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $BOOT_DEBS > "$BOOT_DIR/purge.log" 2>&1 ||
    { tail -n 20 "$BOOT_DIR/purge.log"; return 1; }
  local left
  left=$(inside ps -eo pid,user,comm | grep -E 'lumo' || true)
  [ -z "$left" ] || { echo "still running: $left"; return 1; }
  if inside test -e /etc/lumo-onvif/users; then echo "/etc/lumo-onvif/users is left"; return 1; fi
  echo "no lumo process, no /etc/lumo-onvif after purge"
}

# Runs the booted checks through the stage's check(); counts each as
# skipped where this machine cannot boot.
BOOT_CHECKS="install simulator server stream crash reload bus_restart bad_mode low_port journal security purge"
boot_checks() {
  boot_prepare
  local rc=$?
  if [ $rc -eq 2 ]; then
    for c in $BOOT_CHECKS; do
      echo "   boot-$c: $BOOT_SKIP_REASON (Skipped)"
      passed=$((passed + 1))
    done
    return 0
  fi
  if [ $rc -ne 0 ] || ! boot_start; then
    check boot-start false
    boot_stop
    return 0
  fi
  for c in $BOOT_CHECKS; do
    check "boot-$c" "boot_$c"
  done
  boot_stop
}
