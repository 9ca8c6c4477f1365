#!/bin/sh
# Installs the Debian packages that the build, the demo and the tests need,
# when any is missing, and registers qemu-arm for ARM programs (the armhf
# tests start the armhf simulator and tool themselves).  apt-get as root,
# through sudo otherwise.
set -eu

PACKAGES="build-essential cmake pkg-config libglib2.0-dev libglib2.0-bin libjson-glib-dev
libxml2-dev libxml2-utils python3 dbus-daemon dbus-bin libgtest-dev googletest
libbenchmark-dev binutils"
# gSOAP, for the reference server and the test hosts built on gSOAP's
# generated bindings.
PACKAGES="$PACKAGES gsoap libgsoap-dev libssl-dev"
# The reference server's client tests: python3-zeep, and node with npm for
# the npm onvif client (Debian's node only where the machine has none).
PACKAGES="$PACKAGES python3-zeep"
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"
# The 32-bit ARM target: cross compilers, the -dev packages for armhf and
# qemu-user to run the armhf build's programs.
PACKAGES="$PACKAGES crossbuild-essential-armhf qemu-user binfmt-support
libglib2.0-dev:armhf libjson-glib-dev:armhf libxml2-dev:armhf libgtest-dev:armhf
libbenchmark-dev:armhf libgsoap-dev:armhf pkgconf:armhf libasan8:armhf libubsan1:armhf"
# The benchmark's instruction counts and its plot (scripts/bench.sh).
PACKAGES="$PACKAGES valgrind gnuplot-nox"
# clang-14 and its sanitizer runtimes: the clang stage, the fuzzers
# (scripts/fuzz.sh) and the ThreadSanitizer pass.
PACKAGES="$PACKAGES clang-14 libclang-rt-14-dev"
# The packages stage (scripts/ci/packages.sh, `setup.sh packages`): the
# Debian package tools, lintian with man-db for its manual page checks, and
# systemd for systemd-analyze verify.
case " $* " in
  *" packages "*) PACKAGES="$PACKAGES debhelper dpkg-dev fakeroot lintian man-db systemd" ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  SUDO="none"
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup: installing$missing" >&2
  if [ "$SUDO" = none ]; then
    echo "setup: need root or sudo to install:$missing" >&2
    exit 1
  fi
  case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
    *" armhf "*) ;;
    *) $SUDO dpkg --add-architecture armhf ;;
  esac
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
fi

# binfmt_misc handler for 32-bit ARM ELF executables: plain qemu-arm, which
# finds the armhf loader and libraries in the multiarch paths.  Flag F opens
# the interpreter now, so that it also works inside other mount namespaces.
# Without one, only the armhf tests fail (they say so); the rest works.
BINFMT=/proc/sys/fs/binfmt_misc
arm_runs() { /lib/ld-linux-armhf.so.3 --version >/dev/null 2>&1; }
if ! arm_runs; then
  if [ "$SUDO" = none ]; then
    echo "setup: need root or sudo to register qemu-arm with binfmt_misc" >&2
  else
    $SUDO sh -c '
      B='"$BINFMT"'
      [ -e "$B/register" ] || mount -t binfmt_misc binfmt_misc "$B" || exit 1
      if [ -e "$B/qemu-arm" ]; then
        echo 1 > "$B/qemu-arm"
      else
        printf "%s" ":qemu-arm:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x28\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-arm:F" > "$B/register"
      fi' || true
    arm_runs || echo "setup: could not register qemu-arm with binfmt_misc: armhf tests will fail" >&2
  fi
fi

# npm packages of the server's client test, from its lock file, when they are
# not installed yet or the lock file changed since.
NODE_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/server/node"
if [ -f "$NODE_DIR/package-lock.json" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: npm not found: the npm onvif test will skip" >&2
  elif [ ! -f "$NODE_DIR/node_modules/.package-lock.json" ] ||
       [ "$NODE_DIR/package-lock.json" -nt "$NODE_DIR/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in $NODE_DIR" >&2
    (cd "$NODE_DIR" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
