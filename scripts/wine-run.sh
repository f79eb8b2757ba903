#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created on first use. Several first runs may race (ctest -j,
# test discovery during a parallel build), so creation is done once, under a
# lock, and marked complete only when it has finished.
set -euo pipefail

if [ "$#" -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$(realpath -m -- "$1")
shift

export WINEPREFIX=$prefix
# Wine makes file names from the Unix locale's character set: without UTF-8
# it cannot create a non-ASCII name at all. LC_ALL, because a caller's
# LC_ALL or LC_CTYPE would outrank LANG. Debian's libc always has C.UTF-8.
export LC_ALL=C.UTF-8
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix; no crash debugger.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)

stamp=$prefix/.tickwell-ready
if [ ! -f "$stamp" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$stamp" ]; then
    rm -rf "$prefix"
    "$wine" wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
    [ -f "$prefix/system.reg" ] || { echo "wine-run: could not create the Wine prefix $prefix" >&2; exit 1; }
    touch "$stamp"
  fi
  flock -u 9
  exec 9>&-
fi

# Keep one server alive across the many short test processes: a client that
# starts while the last server is shutting down fails with "a wine server
# seems to be running, but I cannot connect to it". A fresh server also starts
# Wine's background services, which inherit the output pipes of whatever
# program started them and keep them open as long as the server lives; ctest
# then waits for the end of that output until its time limit. So whoever
# starts the server (exit 0; 2 means one is up) starts the services too, with
# no pipes attached, while the others wait on the lock.
exec 9>"$prefix.lock"
flock 9
if wineserver -p60 </dev/null >/dev/null 2>&1; then
  "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-

exec "$wine" "$@"
