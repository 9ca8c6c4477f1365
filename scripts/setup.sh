#!/bin/sh
# Installs the Debian packages that the build, the demo and the tests need,
# when any is missing.  apt-get as root, through sudo otherwise.
set -eu

PACKAGES="build-essential cmake pkg-config libglib2.0-dev libglib2.0-bin libjson-glib-dev
libxml2-dev libxml2-utils python3 dbus-daemon dbus-bin libgtest-dev googletest
libbenchmark-dev binutils"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "setup: need root or sudo to install:$missing" >&2
  exit 1
fi
# Through env, so that sudo keeps the settings.
APT="$SUDO env DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes apt-get"
# On a machine that has just booted, apt's daily job may hold apt's locks for a
# while: the update is tried again while the lock is the reason, the install
# waits for the dpkg lock.
tries=0
until log=$($APT update -qq 2>&1); do
  case $log in
    *"Could not get lock"*) ;;
    *) printf '%s\n' "$log" >&2; echo "setup: apt-get update failed" >&2; exit 1 ;;
  esac
  tries=$((tries + 1))
  [ $tries -le 30 ] || { printf '%s\n' "$log" >&2; exit 1; }
  [ $tries -gt 1 ] || echo "setup: waiting for apt's lock" >&2
  sleep 10
done
[ -z "$log" ] || printf '%s\n' "$log" >&2
# shellcheck disable=SC2086
$APT install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 $missing >/dev/null
