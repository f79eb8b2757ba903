#!/usr/bin/env bash
# Shows that a fresh-root run killed outright leaves nothing that the next
# run does not clear. Starts scripts/fresh-root.sh on a command that sleeps,
# kills the script with SIGKILL once the command runs in the root (so none of
# its traps runs), shows what is left, runs the script again, and shows that
# nothing is left and that the machine's own /dev/pts and /dev/shm are still
# mounted. Prints each check; exits 1 if one fails. Needs root.
#
# It works in a cache of its own below the real one: its own lock and its own
# copies, so that another run on this machine is neither waited for nor
# counted. The real cache's base root is linked in, not made again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-kill-test: needs root, like fresh-root.sh" >&2; exit 2; }
cache=${TICKWELL_ROOT_CACHE:-/var/cache/tickwell-fresh-root}
[ -f "$cache/base/.tickwell-complete" ] || bash "$here/scripts/fresh-root.sh" true
cache=$(cd "$cache" && pwd -P)
own=$cache/kill-test
log=$(mktemp)
first=""
finish() {
  # A first run that never came up is stopped the ordinary way, so that its
  # own cleanup runs.
  [ -z "$first" ] || kill -s TERM "$first" 2>/dev/null || true
  rm -f "$log"
}
trap finish EXIT

failed=0
check() {  # check WHAT COMMAND...
  if "${@:2}"; then
    echo "ok:   $1"
  else
    echo "FAIL: $1"
    failed=$((failed + 1))
  fi
}
none() { [ -z "$1" ]; }

# Read here on their own, not with the script's helpers, so that a fault in
# those cannot hide what is left. A root in another mount namespace reads
# as its path there, which from inside a chroot starts with the chroot's
# place: what counts is the part from this test's cache on.
root_of() {  # PID: its root, as seen from here, if it is in this test's cache
  local r
  r=$(readlink "/proc/$1/root" 2>/dev/null) || return 0
  case "$r" in *"$own"/*) echo "$own${r#*"$own"}" ;; esac
}
rooted_below_own() {
  local pid r
  while read -r pid r; do
    case "$r" in *"$own"/*) echo "${pid#/proc/}" ;; esac
  done < <(find /proc/[0-9]*/root -maxdepth 0 -printf '%h %l\n' 2>/dev/null)
}
machine_mounts_under() { findmnt -rn -o TARGET | grep -F "$1/" || true; }
cmdline() { tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null || true; }

mounted_before=()
for m in /dev/pts /dev/shm; do
  if mountpoint -q "$m"; then mounted_before+=("$m"); else echo "note: $m is not mounted here to begin with"; fi
done

mkdir -p "$own"
if [ ! -e "$own/base" ]; then
  rm -rf --one-file-system "$own/base.linking"
  cp -al "$cache/base" "$own/base.linking"
  mv "$own/base.linking" "$own/base"
fi

echo "== kill test: fresh-root.sh on 'sleep 600'"
TICKWELL_ROOT_CACHE=$own bash "$here/scripts/fresh-root.sh" sleep 600 >"$log" 2>&1 &
first=$!
sleeper=""
for _ in {1..240}; do
  for pid in $(rooted_below_own); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] && sleeper=$pid
  done
  [ -z "$sleeper" ] && kill -0 "$first" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$sleeper" ]; then
  echo "FAIL: the command never ran in the root; the run said:"
  cat "$log"
  exit 1
fi
kill -s KILL "$first"
wait "$first" 2>/dev/null || true
first=""
copy=$(root_of "$sleeper")
echo "== kill test: SIGKILLed the script once its command ran in $copy"

left=$(rooted_below_own)
echo "left running in the copy:"
for pid in $left; do echo "  $pid $(cmdline "$pid")"; done
check "a process rooted in the copy is left" [ -n "$left" ]
inside=$(nsenter -m -r -t "$sleeper" findmnt -rn -o TARGET || true)
echo "mounted in the copy, seen from inside it, in the left process's mount namespace:"
sed 's/^/  /' <<<"$inside"
for m in /proc /dev /dev/pts /var/cache/apt/archives; do
  check "the copy's $m is mounted there" grep -qx -- "$m" <<<"$inside"
done
if [ "$(readlink "/proc/$sleeper/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ]; then
  check "none of that is in the machine's table" none "$(machine_mounts_under "$copy")"
else
  echo "note: the run had no mount namespace of its own; its mounts are in the machine's table"
fi

echo "== kill test: fresh-root.sh again, on 'true'"
status=0
TICKWELL_ROOT_CACHE=$own bash "$here/scripts/fresh-root.sh" true || status=$?
check "the second run passed" [ "$status" -eq 0 ]
check "no process is rooted in a copy" none "$(rooted_below_own)"
check "no copy is left" none "$(compgen -G "$own/run.*" || true)"
check "nothing is mounted below the cache" none "$(machine_mounts_under "$own")"
for m in "${mounted_before[@]}"; do
  check "the machine's $m is still mounted" mountpoint -q "$m"
done

if [ "$failed" -ne 0 ]; then
  echo "fresh-root kill test: $failed check(s) failed; $own is left as it is"
  exit 1
fi
rm -rf --one-file-system "$own"
echo "fresh-root kill test: passed"
