#!/usr/bin/env bash
# Runs COMMAND in a clean clone of this checkout's HEAD, inside a fresh
# minimal Debian root (debootstrap --variant=minbase) with an empty
# environment: the machine a newcomer starts from. A package that the
# project's set-up forgets to install then fails here instead of hiding
# among what this machine happens to have.
#
#   sudo bash scripts/fresh-root.sh bash scripts/test.sh
#
# Needs root (chroot, mounts). Kept in TICKWELL_ROOT_CACHE (default
# /var/cache/tickwell-fresh-root), outside the clone:
#   base/   debootstrap's output, never changed after it is made;
#   debs/   downloaded packages, bound to the root's apt archive folder;
#   run.*/  the copy of base/ that one run works in, so that no run sees
#           another's packages;
#   lock    held by the run under way: a second run waits for it.
# A run's mounts live in a mount namespace of its own where the machine
# allows one, so they are not in the machine's table. At the end the copy's
# processes are stopped and the copy is removed, whether COMMAND passed,
# failed or was interrupted. A run killed outright (SIGKILL, or a second
# signal while it cleans up) cannot do that, so each run first clears what
# an earlier one left in the cache.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root, for chroot and mounts" >&2; exit 2; }

suite=bookworm
cache=${TICKWELL_ROOT_CACHE:-/var/cache/tickwell-fresh-root}
mkdir -p "$cache"
# Processes' roots and mount points read back as resolved paths.
cache=$(cd "$cache" && pwd -P)
export DEBIAN_FRONTEND=noninteractive

phase_start=$SECONDS
phase() {
  echo "== fresh-root: $1 ($((SECONDS - phase_start)) s)"
  phase_start=$SECONDS
}

# The processes whose root is DIR or a folder below it, one PID a line.
# A root in another mount namespace, such as a run's, reads as its path
# there, which from inside a chroot starts with the chroot's own place; so
# the path is taken from DIR on and the folder it names must be the root.
rooted_in() {
  local pid root
  find /proc/[0-9]*/root -maxdepth 0 -printf '%h %l\n' 2>/dev/null |
    awk -v dir="$1" '{ root = substr($0, index($0, " ") + 1); at = index(root, dir); rest = substr(root, at + length(dir)) }
      at && (rest == "" || substr(rest, 1, 1) == "/") { print substr($1, 7), substr(root, at) }' |
    while read -r pid root; do
      [ "$(stat -L -c %d:%i "/proc/$pid/root" 2>/dev/null)" = "$(stat -c %d:%i "$root" 2>/dev/null)" ] && echo "$pid"
    done
}

# What is mounted at DIR or below it in this mount namespace, deepest first.
mounts_below() {
  local target
  while read -r _ _ _ _ target _; do
    printf -v target '%b' "$target"  # mountinfo writes a space as \040
    case "$target/" in "$1/"*) echo "$target" ;; esac
  done </proc/self/mountinfo | sort -r
}

# Stops every process rooted in DIR, unmounts what is mounted below it,
# deepest first, and checks that nothing is. Says what is still there
# otherwise.
release() {
  local dir=$1 signal pids pid tries target
  for signal in TERM KILL; do
    pids=$(rooted_in "$dir")
    [ -n "$pids" ] || break
    kill -s "$signal" $pids 2>/dev/null || true
    for tries in {1..50}; do
      [ -n "$(rooted_in "$dir")" ] || break
      sleep 0.1
    done
  done
  pids=$(rooted_in "$dir")
  if [ -n "$pids" ]; then
    echo "fresh-root: processes still running in $dir; left in place, not removed:" >&2
    for pid in $pids; do
      echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    done
    return 1
  fi
  while read -r target; do
    umount "$target" 2>/dev/null || true
  done < <(mounts_below "$dir")
  if [ -n "$(mounts_below "$dir")" ]; then
    echo "fresh-root: still mounted below $dir; left in place, not removed:" >&2
    mounts_below "$dir" >&2
    return 1
  fi
}

# Removes DIR once it is released. That nothing is mounted below it is what
# keeps the removal out of a bound /dev's device nodes and out of the bound
# package folder, which is on the cache's own file system;
# --one-file-system is a second guard.
clear_tree() {
  release "$1" && rm -rf --one-file-system "$1"
}

# DIR becomes a mount point of its own that shares no mounts with any
# other namespace. Mounts below it made in a run's namespace then stay in
# that namespace, even where the machine's mounts propagate: unshare cannot
# make everything private itself in a chroot whose / is not a mount point.
private_mount_point() {
  mount --bind "$1" "$1"
  mount --make-private "$1"
}

# One run at a time: the lock is held until this script ends, and is not
# handed to the command, whose left-over processes would otherwise keep it.
# Debootstrap keeps it: if this script is killed while debootstrap works,
# the next run waits for debootstrap to end instead of removing its folder
# under it.
exec {lock}>"$cache/lock"
if ! flock -n "$lock"; then
  echo "== fresh-root: another run is using $cache; waiting for it to end"
  flock "$lock"
fi

for left in "$cache"/run.* "$cache/base.partial"; do
  [ -e "$left" ] || continue
  clear_tree "$left" || { echo "fresh-root: cannot clear what an earlier run left: $left" >&2; exit 1; }
  phase "cleared what an earlier run left: $left"
done

if unshare --mount --propagation unchanged true 2>/dev/null; then
  in_namespace=(unshare --mount --propagation unchanged)
else
  in_namespace=()
  echo "== fresh-root: no mount namespace of its own here; the run's mounts are in the machine's table"
fi

make_base() {
  [ -f "$cache/base/.tickwell-complete" ] && return 0
  if ! command -v debootstrap >/dev/null; then
    apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  local uri keyring status=0
  read -r uri keyring < <(bash "$here/scripts/main-archive.sh") || return 1
  mkdir "$cache/base.partial"
  private_mount_point "$cache/base.partial"
  "${in_namespace[@]}" debootstrap --variant=minbase ${keyring:+--keyring="$keyring"} "$suite" \
    "$cache/base.partial" "$uri" >"$cache/debootstrap.log" 2>&1 || status=$?
  release "$cache/base.partial" || return 1
  [ "$status" -eq 0 ] || { tail -n 20 "$cache/debootstrap.log"; return 1; }
  # Debootstrap's own downloads are not kept in the base.
  rm -f "$cache/base.partial"/var/cache/apt/archives/*.deb
  touch "$cache/base.partial/.tickwell-complete"
  rm -rf --one-file-system "$cache/base"
  mv "$cache/base.partial" "$cache/base"
}

# Mounts what ROOT needs and runs COMMAND in it with an empty environment.
# Runs in the run's namespace, where there is one.
enter_root() {  # ROOT DEBS COMMAND...
  local root=$1 debs=$2
  shift 2
  mount --bind /proc "$root/proc"
  mount --bind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  # Unmounting the copy's /dev/pts must not unmount the machine's.
  mount --make-rslave "$root/dev"
  mount --bind "$debs" "$root/var/cache/apt/archives"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb /bin/bash -c 'cd /root/tickwell && exec "$@"' bash "$@"
}

work=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP PIPE
  if [ -n "$work" ] && ! clear_tree "$work"; then
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE

make_base
phase "base root ready"

mkdir -p "$cache/debs/partial"
work=$(mktemp -d "$cache/run.XXXXXX")
private_mount_point "$work"
root=$work/root
cp -a "$cache/base" "$root"
rm -f "$root/.tickwell-complete"

# The machine's apt sources, as they are, in place of debootstrap's line.
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/"
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$root/etc/apt/sources.list.d/"
done
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# A clean clone of the commit under test: what is not committed is not here.
git -c safe.directory='*' clone -q --no-hardlinks "$here" "$root/root/tickwell"
git -C "$root/root/tickwell" -c advice.detachedHead=false checkout -q "$(git -C "$here" rev-parse HEAD)"
phase "fresh copy and clone"

# In the background, so that a signal to this script is handled at once
# (bash runs traps only between commands, and wait is one), not when the
# command ends; the cleanup then stops what runs inside. Standard input is
# passed on explicitly, since a background command would get /dev/null.
set +e
"${in_namespace[@]}" bash -c "set -euo pipefail; $(declare -f enter_root); enter_root \"\$@\"" \
  bash "$root" "$cache/debs" "$@" <&0 {lock}>&- &
wait "$!"
status=$?
set -e
phase "command ended with exit $status"
exit "$status"
