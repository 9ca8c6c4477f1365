#!/bin/sh
# Installs the Debian packages that a task needs, when any is missing.
# apt-get as root, through sudo otherwise.  Usage:
#   scripts/setup.sh [PROFILE...]      (no profile: test)
# Each profile is the whole set for its task, and profiles add up
# ("scripts/setup.sh test armhf"):
#   demo   scripts/demo.sh: the library, the tool, the simulator, the
#          reference server and its python3-zeep client
#   test   scripts/test.sh, the README's test command: every test
#   armhf  the armhf stages: cross compilers, the :armhf -dev packages,
#          qemu-user; adds the armhf dpkg architecture and registers
#          qemu-arm-static with binfmt_misc (the armhf tests start ARM
#          programs themselves; it also runs in a foreign armhf chroot)
#   clang  the clang stage and scripts/fuzz.sh: clang-14, its sanitizer
#          runtimes and llvm-symbolizer
#   tsan   the ThreadSanitizer stage
#   bench  scripts/bench.sh: the benchmark and its plot
#   packages  scripts/ci/packages.sh: the Debian packages built without
#          their tests (add "test" to build them with the tests), lintian,
#          and systemd-analyze for the server's unit
#   fresh  scripts/fresh-check.sh: mmdebstrap for a new bookworm chroot
#   all    every profile
set -eu

# The library, the tool and the simulator.
BUILD_PACKAGES="build-essential cmake pkg-config libglib2.0-dev libjson-glib-dev libxml2-dev dbus-daemon"
# A build with the tests (GoogleTest) and what the tests run (xmllint: the
# offline ONVIF validator).
SUITE_PACKAGES="$BUILD_PACKAGES libgtest-dev libxml2-utils python3"
# gSOAP: the reference server and the test hosts on gSOAP's generated
# bindings (the server links gSOAP's OpenSSL build, and libmicrohttpd: its
# HTTP layer).
GSOAP_PACKAGES="gsoap libgsoap-dev libssl-dev libmicrohttpd-dev"
# The simulator's picture (lumo-camera-sim --stream): GStreamer, its RTSP
# server and libmicrohttpd (the snapshot) to build it ...
PICTURE_DEV_PACKAGES="libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev libmicrohttpd-dev"
# ... and the elements it uses: videotestsrc, videobalance, videoflip (base,
# good), clockoverlay (Debian puts the pango plugin in gstreamer1.0-x),
# x264enc (ugly), jpegenc and the RTP payloader (good), gaussianblur for
# Sharpness (bad).
PICTURE_PLUGINS="gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-x"
# clang-14 and its sanitizer runtimes.  llvm-14 brings llvm-symbolizer:
# without it the sanitizers' frames have no names, and suppressions by
# function name (tests/lsan.supp, tests/tsan.supp) never match.
CLANG_PACKAGES="clang-14 libclang-rt-14-dev llvm-14"

ALL_PROFILES="demo test armhf clang tsan bench fresh packages"

PACKAGES=""   # what the profiles asked for
ARMHF=no      # add the armhf architecture, register qemu-arm
NPM_CI=no     # install the npm client test's packages from its lock file

add() { PACKAGES="$PACKAGES $*"; }

profile() {
  case $1 in
    # ---- profile demo: scripts/demo.sh (tests and benchmarks off)
    demo)
      add "$BUILD_PACKAGES" "$GSOAP_PACKAGES" python3 python3-zeep
      # The picture and its two snapshots (ffmpeg turns them into PNGs).
      add "$PICTURE_DEV_PACKAGES" "$PICTURE_PLUGINS" ffmpeg
      ;;
    # ---- profile test: scripts/test.sh and the stages that run it
    test)
      add "$SUITE_PACKAGES" "$GSOAP_PACKAGES"
      # abidw and abidiff: the ABI check against abi/ (abi.baseline).
      add abigail-tools
      # The benchmark's smoke test: instruction counts and the plot.
      add valgrind gnuplot-nox
      # The server's client tests: python3-zeep, and node with npm for the
      # npm onvif client (Debian's node only where the machine has none).
      add python3-zeep
      command -v node >/dev/null 2>&1 || add nodejs npm
      # The WS-Discovery test between two network namespaces (ip), and
      # Debian's onvif-util client that it drives; faketime holds the
      # client's clock still, so that its whole session shares one token.
      add iproute2 onvif-tools faketime
      # The picture test: the simulator with its picture, and ffmpeg, an
      # RTSP client users have, to decode it; gst-inspect-1.0
      # (gstreamer1.0-tools) tells it whether the blur element is there.
      add "$PICTURE_DEV_PACKAGES" "$PICTURE_PLUGINS" ffmpeg gstreamer1.0-tools
      NPM_CI=yes
      ;;
    # ---- profile armhf: scripts/ci/armhf.sh, scripts/ci/armhf-sanitize.sh
    armhf)
      # qemu-user: qemu-arm, the cross build's test emulator; qemu-user-static:
      # the binfmt_misc handler, which must run in foreign chroots too.
      add "$SUITE_PACKAGES" crossbuild-essential-armhf qemu-user qemu-user-static
      add libglib2.0-dev:armhf libjson-glib-dev:armhf libxml2-dev:armhf libgtest-dev:armhf
      add libgsoap-dev:armhf libssl-dev:armhf pkgconf:armhf libasan8:armhf libubsan1:armhf
      # The server's HTTP layer, for the armhf server build.
      add libmicrohttpd-dev:armhf
      # No picture in the armhf simulator: Debian 12's libgstrtspserver-1.0-0
      # is not Multi-Arch: same, so its armhf build would remove the amd64
      # one that the native stages build with.
      add abigail-tools
      ARMHF=yes
      ;;
    # ---- profile clang: scripts/ci/clang.sh, scripts/fuzz.sh
    clang)
      add "$SUITE_PACKAGES" "$CLANG_PACKAGES"
      # The server's connection layer fuzz target links libmicrohttpd.
      add libmicrohttpd-dev
      ;;
    # ---- profile tsan: scripts/ci/tsan.sh
    tsan)
      add "$SUITE_PACKAGES" "$CLANG_PACKAGES"
      ;;
    # ---- profile bench: scripts/bench.sh (it builds build/, tests and all)
    bench)
      add "$SUITE_PACKAGES" valgrind gnuplot-nox
      # The stream's CPU share: the simulator with its picture, ffmpeg as
      # the client.
      add "$PICTURE_DEV_PACKAGES" "$PICTURE_PLUGINS" ffmpeg
      ;;
    # ---- profile packages: scripts/ci/packages.sh
    packages)
      # debian/control's Build-Depends without the tests' (nocheck), the
      # package tools, lintian with man-db for its manual page checks,
      # systemd for systemd-analyze verify, and the stage's own checks: a
      # private bus, python3 for a SOAP request to the installed server.
      add "$BUILD_PACKAGES" "$GSOAP_PACKAGES" python3
      add debhelper dpkg-dev fakeroot lintian man-db systemd
      # The stage copies what git tracks (git ls-files).
      add git
      # The booted Debian 12 of the packages: a root made by mmdebstrap,
      # booted by systemd-nspawn, entered with nsenter (util-linux).
      add mmdebstrap systemd-container util-linux
      # The simulator's picture (Build-Depends), and ffmpeg, which reads one
      # frame of the booted simulator's stream.
      add "$PICTURE_DEV_PACKAGES" ffmpeg
      ;;
    # ---- profile fresh: scripts/fresh-check.sh
    fresh)
      # arch-test: mmdebstrap --arch=armhf checks with it that a foreign root
      # can run (through the armhf profile's qemu-arm-static).
      add mmdebstrap arch-test
      ;;
    all)
      for p in $ALL_PROFILES; do profile "$p"; done
      ;;
    *)
      echo "setup: no profile '$1' (have: $ALL_PROFILES all)" >&2
      exit 2
      ;;
  esac
}

[ $# -gt 0 ] || set -- test
for p in "$@"; do profile "$p"; done

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  SUDO="none"
fi

missing=""
for p in $(printf '%s\n' $PACKAGES | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "setup ($*): installing$missing" >&2
  if [ "$SUDO" = none ]; then
    echo "setup: need root or sudo to install:$missing" >&2
    exit 1
  fi
  if [ "$ARMHF" = yes ]; then
    case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
      *" armhf "*) ;;
      *) $SUDO dpkg --add-architecture armhf ;;
    esac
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
fi

# binfmt_misc handler for 32-bit ARM ELF executables: Debian's statically
# linked qemu-arm-static, which finds the armhf loader and libraries in the
# multiarch paths.  Flag F opens the interpreter now, so that it also works
# inside other mount namespaces and in a foreign armhf chroot
# (mmdebstrap --arch=armhf), where a dynamically linked qemu-arm would not
# find its own x86 libraries.  A handler of another interpreter (plain
# qemu-arm) is replaced.  Without one, only the armhf tests fail (they say
# so).
if [ "$ARMHF" = yes ]; then
  BINFMT=/proc/sys/fs/binfmt_misc
  QEMU=/usr/bin/qemu-arm-static
  arm_runs() { /lib/ld-linux-armhf.so.3 --version >/dev/null 2>&1; }
  handler_ok() {
    grep -qx "interpreter $QEMU" "$BINFMT/qemu-arm" 2>/dev/null &&
      grep -qx 'flags: .*F.*' "$BINFMT/qemu-arm" 2>/dev/null && grep -qx enabled "$BINFMT/qemu-arm" && arm_runs
  }
  if ! handler_ok; then
    if [ "$SUDO" = none ]; then
      echo "setup: need root or sudo to register $QEMU with binfmt_misc" >&2
    else
      $SUDO sh -c '
        B='"$BINFMT"'
        [ -e "$B/register" ] || mount -t binfmt_misc binfmt_misc "$B" || exit 1
        [ ! -e "$B/qemu-arm" ] || echo -1 > "$B/qemu-arm"
        printf "%s" ":qemu-arm:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x28\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:'"$QEMU"':F" > "$B/register"' || true
      handler_ok || echo "setup: could not register $QEMU with binfmt_misc: armhf tests will fail" >&2
    fi
  fi
fi

# npm packages of the server's client test, from its lock file, when they are
# not installed yet or the lock file changed since.
if [ "$NPM_CI" = yes ]; then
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
fi
