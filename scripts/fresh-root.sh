#!/usr/bin/env bash
# Runs COMMAND in a clean clone of this checkout's HEAD, inside a fresh
# minimal Debian root (debootstrap --variant=minbase) with an empty
# environment: the machine a newcomer starts from. A package that the
# project's set-up forgets to install then fails here instead of hiding
# among what this machine happens to have.
#
#   sudo bash scripts/fresh-root.sh bash scripts/test.sh
#
# Needs root (chroot, mounts). Cached between runs, outside the clone, in
# TICKWELL_ROOT_CACHE (default /var/cache/tickwell-fresh-root):
#   base/  debootstrap's output, never changed after it is made; every run
#          works in a copy of it, so no run sees another's packages;
#   debs/  downloaded packages, bound to the root's apt archive folder.
# The copy, its mounts and its processes are removed at the end, whether
# COMMAND passed, failed or was interrupted.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root, for chroot and mounts" >&2; exit 2; }

suite=bookworm
cache=${TICKWELL_ROOT_CACHE:-/var/cache/tickwell-fresh-root}
clean_env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb)
export DEBIAN_FRONTEND=noninteractive

phase_start=$SECONDS
phase() {
  echo "== fresh-root: $1 ($((SECONDS - phase_start)) s)"
  phase_start=$SECONDS
}

make_base() {
  [ -f "$cache/base/.tickwell-complete" ] && return 0
  if ! command -v debootstrap >/dev/null; then
    apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  fi
  local uri keyring
  read -r uri keyring < <(bash "$here/scripts/main-archive.sh") || return 1
  rm -rf --one-file-system "$cache/base.partial"
  mkdir -p "$cache"
  debootstrap --variant=minbase ${keyring:+--keyring="$keyring"} "$suite" "$cache/base.partial" "$uri" \
    >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log"; return 1; }
  # Debootstrap's own downloads are not kept in the base.
  rm -f "$cache/base.partial"/var/cache/apt/archives/*.deb
  touch "$cache/base.partial/.tickwell-complete"
  rm -rf --one-file-system "$cache/base"
  mv "$cache/base.partial" "$cache/base"
}

work=""
root=""

mounts_below() {
  findmnt -rn -o TARGET | awk -v r="$root/" 'index($0 "/", r) == 1' | sort -r
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -n "$root" ] && [ -d "$root" ] || { [ -z "$work" ] || rm -rf --one-file-system "$work"; exit "$status"; }
  # 1. Nothing may keep running inside the copy: Wine's servers first (one
  #    per prefix), then any process whose root is the copy (Xvfb, ...).
  local prefix pid
  while read -r prefix; do
    chroot "$root" /usr/bin/env -i "${clean_env[@]}" WINEPREFIX="${prefix#"$root"}" wineserver -k \
      >/dev/null 2>&1 || true
  done < <(find "$root/root" -xdev -name system.reg -printf '%h\n' 2>/dev/null)
  for signal in TERM KILL; do
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -s "$signal" "$pid" 2>/dev/null || true
    done
    sleep 1
  done
  # 2. Unmount everything below it, deepest first, and make sure of it.
  local target
  while read -r target; do
    [ -n "$target" ] && umount -R "$target" 2>/dev/null || true
  done < <(mounts_below)
  if [ -n "$(mounts_below)" ]; then
    echo "fresh-root: still mounted below $root; left in place, not removed:" >&2
    mounts_below >&2
    exit 1
  fi
  # 3. Only now remove it, and never across a file-system boundary.
  rm -rf --one-file-system "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

make_base
phase "base root ready"

mkdir -p "$cache/debs/partial"
work=$(mktemp -d /var/tmp/tickwell-root.XXXXXX)
root=$(realpath "$work")/root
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

mount --bind /proc "$root/proc"
mount --bind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount --bind "$cache/debs" "$root/var/cache/apt/archives"
phase "fresh copy, clone and mounts"

# In the background, so that a signal to this script is handled at once
# (bash runs traps only between commands, and wait is one), not when the
# command ends; the cleanup then stops what runs inside. Standard input is
# passed on explicitly, since a background command would get /dev/null.
set +e
chroot "$root" /usr/bin/env -i "${clean_env[@]}" /bin/bash -c 'cd /root/tickwell && exec "$@"' bash "$@" <&0 &
wait "$!"
status=$?
set -e
phase "command ended with exit $status"
exit "$status"
