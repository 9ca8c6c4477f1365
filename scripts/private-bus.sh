#!/bin/sh
# A private dbus-daemon of the system type, for the tests, the benchmark, the
# demo and the server's test harness: one policy, one way to start it.
#
#   private-bus.sh DIR
#
# DIR is an existing directory of the caller's (made absolute here).  The
# bus listens on unix:path=DIR/system_bus_socket, activates the services of
# the .service files in DIR/services (if any), and writes its configuration
# to DIR/bus.conf.  This script becomes the dbus-daemon (exec), so the caller's
# child is the bus itself: a parent-death signal set for the child holds for
# the bus, and SIGTERM to that process id stops it.  The first line on
# standard output is the bus's address, printed by dbus-daemon once it
# accepts connections: reading that line is the wait for the bus.  Standard
# output stays the bus's, and the services it activates inherit it.
#
# Only shell built-ins run before dbus-daemon, so that a missing dbus-daemon
# is reported as such even with an empty PATH.  Exit status 127 when
# dbus-daemon is not found, 2 on a usage error.
set -eu

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: private-bus.sh DIR (an existing directory)" >&2
  exit 2
fi
DIR=$(cd "$1" && pwd)
if ! DAEMON=$(command -v dbus-daemon); then
  echo "private-bus.sh: dbus-daemon not found in PATH: the private bus needs a real message bus" \
    "(install the dbus-daemon package)" >&2
  exit 127
fi

# Unlike a camera's bus, the policy lets anyone own any name, send anything
# and become a monitor: the tests and the simulator play the camera's
# daemons themselves, and the tests watch the traffic.
write_config() {
  printf '%s\n' \
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"' \
    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
    '<busconfig>' \
    '  <type>system</type>' \
    "  <listen>unix:path=$DIR/system_bus_socket</listen>" \
    '  <auth>EXTERNAL</auth>' \
    "  <servicedir>$DIR/services</servicedir>" \
    '  <policy context="default">' \
    '    <allow user="*"/>' \
    '    <allow own="*"/>' \
    '    <allow send_destination="*" eavesdrop="true"/>' \
    '    <allow eavesdrop="true"/>' \
    '  </policy>' \
    '</busconfig>'
}
write_config >"$DIR/bus.conf"

exec "$DAEMON" --config-file="$DIR/bus.conf" --nofork --nopidfile --print-address=1
