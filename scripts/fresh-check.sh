#!/bin/bash
# Checks the project on a fresh Debian 12: builds a new bookworm chroot with
# mmdebstrap (from this machine's own apt sources), copies this machine's
# certificate authorities in (npm needs them where TLS goes through a proxy
# of the site), a clean clone of one commit and ../shared beside it, and runs
# in it, in a private mount namespace, the README's two commands and then
# .ci/run, as root with a clean environment.  Prints what each step printed
# as its summary; the whole output goes to a log file outside the chroot.
#
#   scripts/fresh-check.sh [options] [STEP...]
#     STEP        demo, test, ci (default: all three, in that order), or
#                 setup:PROFILE (scripts/setup.sh PROFILE alone)
#     --commit C  the commit to check (default HEAD; uncommitted changes are
#                 not part of it)
#     --log FILE  the log (default build-fresh/fresh-check-<commit>.log)
#     --work DIR  where the chroot is made (default a new folder in /var/tmp;
#                 removed at the end unless --keep)
#     --timeout S the steps together end after S seconds (default 5400)
#     --cpus LIST run the steps on these CPUs only (taskset -c LIST)
#     --keep      keep the chroot
#
# Needs root (mmdebstrap, chroot, mounts); scripts/setup.sh fresh installs
# what it needs.  ARM programs run in the chroot through the machine's own
# binfmt_misc handler for qemu-arm: the kernel's table is shared, and flag F
# opened the interpreter when it was registered (scripts/setup.sh armhf
# registers it so).  Stopped early (Ctrl-C, time-out), it ends what it
# started inside the chroot and removes the chroot.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

COMMIT=HEAD LOG="" WORK="" TIMEOUT=5400 CPUS="" KEEP=no
STEPS=()
while [ $# -gt 0 ]; do
  case $1 in
    --commit) COMMIT=$2; shift 2 ;;
    --log) LOG=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --timeout) TIMEOUT=$2; shift 2 ;;
    --cpus) CPUS=$2; shift 2 ;;
    --keep) KEEP=yes; shift ;;
    demo|test|ci|setup:*) STEPS+=("$1"); shift ;;
    *) echo "fresh-check: unknown argument '$1' (see the head of $0)" >&2; exit 2 ;;
  esac
done
[ ${#STEPS[@]} -gt 0 ] || STEPS=(demo test ci)

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (mmdebstrap, chroot and mounts)" >&2
  exit 1
fi
"$ROOT/scripts/setup.sh" fresh

SHA=$(git -C "$ROOT" rev-parse --verify "$COMMIT^{commit}")
SHORT=${SHA:0:12}
REPO=$(git -C "$ROOT" rev-parse --path-format=absolute --git-common-dir)
SHARED=$(cd "$ROOT/.." && pwd)/shared
if [ -z "$LOG" ]; then
  mkdir -p "$ROOT/build-fresh"
  LOG="$ROOT/build-fresh/fresh-check-$SHORT.log"
fi
mkdir -p "$(dirname "$LOG")"
LOG=$(cd "$(dirname "$LOG")" && pwd)/$(basename "$LOG")
: > "$LOG"
if [ -z "$WORK" ]; then
  WORK=$(mktemp -d /var/tmp/lumo-fresh.XXXXXX)
else
  mkdir -p "$WORK"
  WORK=$(cd "$WORK" && pwd)
fi
R="$WORK/root"

say() { echo "fresh-check: $*" | tee -a "$LOG"; }

# Every process whose root is the chroot: those still running when the
# steps end or are stopped (a daemon that a test left behind).
chroot_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$R" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  local pids
  pids=$(chroot_pids)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    sleep 2
    pids=$(chroot_pids)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  fi
  # The mounts live in the steps' own mount namespace only; none may be
  # seen here before the folder goes.
  if [ "$KEEP" = no ] && [ -d "$WORK" ]; then
    if findmnt -rn -o TARGET | grep -q "^$R/"; then
      say "mounts left under $R: not removed"
    else
      rm -rf "$WORK"
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "commit $SHA, log $LOG, chroot $R"
start=$(date +%s)

# The chroot: bookworm, apt's variant, this machine's apt sources.
say "mmdebstrap --variant=apt bookworm (this machine's apt sources)"
mmdebstrap --variant=apt bookworm "$WORK/root.tar" /etc/apt/sources.list.d/debian.sources >>"$LOG" 2>&1 ||
  { say "mmdebstrap failed (see $LOG)"; exit 1; }
mkdir -p "$R"
tar -C "$R" -xf "$WORK/root.tar"
rm -f "$WORK/root.tar"

# This machine's certificate authorities: the bundle and the local ones, which
# the ca-certificates package adds to its bundle again when it is installed.
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$R/usr/local/share/ca-certificates"
  cp -rL /usr/local/share/ca-certificates/. "$R/usr/local/share/ca-certificates/"
fi
if [ -d /etc/ssl/certs ]; then
  mkdir -p "$R/etc/ssl/certs"
  cp -rL /etc/ssl/certs/. "$R/etc/ssl/certs/" 2>/dev/null || true
fi

# A clean clone of the commit, and the shared material beside it as CI has
# it (without write bits).
mkdir -p "$R/src"
git clone -q --no-checkout "$REPO" "$R/src/lumo-imaging"
git -C "$R/src/lumo-imaging" checkout -q --detach "$SHA"
if [ -d "$SHARED" ]; then
  cp -rL "$SHARED" "$R/src/shared"
  chmod -R a-w "$R/src/shared"
else
  say "no $SHARED: the tests that need it skip"
fi

# The steps, run inside the chroot.  Each step's output ends with a line
# "@@ STEP rc=N" that the summaries below are cut by.
cat > "$R/root/fresh-steps.sh" <<'STEPS'
#!/bin/bash
set -u
cd /src/lumo-imaging
forbidden='(:armhf$|^clang|^libclang|^llvm|^valgrind|^gnuplot|^npm$|^nodejs$)'
for step in "$@"; do
  echo "@@ start $step"
  case $step in
    demo)
      before=$(dpkg-query -W -f '${Package}:${Architecture}\n' | sort)
      scripts/demo.sh
      rc=$?
      after=$(dpkg-query -W -f '${Package}:${Architecture}\n' | sort)
      added=$(comm -13 <(echo "$before") <(echo "$after") | sed 's/:amd64$//; s/:all$//')
      echo "demo's profile installed $(echo "$added" | grep -c .) packages"
      bad=$(echo "$added" | grep -E "$forbidden" | tr '\n' ' ')
      if [ -n "$bad" ]; then
        echo "demo's profile installed packages it must not: $bad"
        rc=1
      else
        echo "demo's profile installed no armhf, clang, llvm, valgrind, gnuplot or npm package"
      fi
      ;;
    test) scripts/test.sh; rc=$? ;;
    ci) bash .ci/run; rc=$? ;;
    setup:*) scripts/setup.sh "${step#setup:}"; rc=$? ;;
  esac
  echo "@@ $step rc=$rc"
done
STEPS
chmod +x "$R/root/fresh-steps.sh"

# A private mount namespace: /proc, /dev and /sys for the chroot, gone with
# the namespace.  A clean environment, as on a new machine; CI=true as CI has.
TASKSET=()
[ -z "$CPUS" ] || TASKSET=(taskset -c "$CPUS")
say "steps: ${STEPS[*]} (at most $TIMEOUT s${CPUS:+, CPUs $CPUS})"
set +e
unshare --mount --propagation private /bin/sh -c '
  set -e
  R=$1; shift
  mount -t proc proc "$R/proc"
  mount --rbind /dev "$R/dev"
  mount --make-rslave "$R/dev"
  mount -t sysfs sysfs "$R/sys"
  exec "$@"' fresh-ns "$R" \
  timeout --kill-after=60 "$TIMEOUT" "${TASKSET[@]}" \
  chroot "$R" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb CI=true /bin/bash /root/fresh-steps.sh "${STEPS[@]}" \
  </dev/null 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >> "$LOG"
    case $line in "@@ start "*) say "${line#@@ start } ...";; esac
  done
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -ne 124 ] || say "the steps were stopped after $TIMEOUT s"

# The summaries: what each step printed as its own.
status=0
for step in "${STEPS[@]}"; do
  out=$(awk -v s="$step" '$0 == "@@ start " s { on = 1; next } on && /^@@ / { exit } on && !/^fresh-check: /' "$LOG")
  src=$(sed -n "s/^@@ $step rc=//p" "$LOG" | tail -n 1)
  echo "== $step: ${src:+exit }${src:-did not finish}" | tee -a "$LOG"
  case $step in
    demo) printf '%s\n' "$out" | grep -E '^demo[:'"'"']' ;;
    test) printf '%s\n' "$out" | grep -E 'tests passed|^Total Test time' ;;
    ci) printf '%s\n' "$out" | sed -n '/^== summary$/,$p' ;;
    *) printf '%s\n' "$out" | tail -n 5 ;;
  esac | tee -a "$LOG"
  [ "$src" = 0 ] || status=1
done
say "$(( $(date +%s) - start )) s in all; log $LOG"
exit $status
