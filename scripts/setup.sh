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
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
