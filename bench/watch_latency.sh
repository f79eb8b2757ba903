#!/usr/bin/env bash
# How soon tickwell-host --watch shows a build: real links of a small module
# (the watch probe, tests/hostapp/fixtures/watch_probe.cpp) while the host
# runs it, timed from the end of the build (the linker's exit, or strip's
# after it) to the first frame the new code draws. Each build adds a one-line
# object naming it, so every link holds new code; the probe prints
# "WatchProbe gen N drew" from inside its drawable the first time it runs,
# and the time that line reaches this script is the time taken.
#
# The builds: GNU ld (-fuse-ld=bfd), which removes the module and writes it
# anew; gold, which does the same through a mapping; lld, which writes a file
# beside it and renames it over; "strip", GNU ld then binutils' strip, which
# writes its result back into the same file; and "strip-mv", GNU ld then
# strip -o into a new file renamed over the module.
#
# Where the host runs:
#   console  tickwell-host --watch -i reading a pipe, which this script feeds
#            one `.frames 1` every 1/60 s: piped lines run frames only where
#            they ask (a terminal's prompt runs them itself)
#   window   tickwell-host --window --watch under xvfb-run, its frames at
#            --fps (60) in wall time, drawn by Mesa's software renderer
#
# Also counted, for each build: refusal lines, partial loads (a load of
# anything but this build), crashes of the plugin, missed builds (never
# drawn within 5 s, and not what the host runs then), builds shown by two
# reloads (a strip heard after the link's quiet time), and builds running
# before their last tool had exited ("early": timed as 0; the file was
# whole, the tool still ending). The goal: p95 <= 50 ms at 60 fps, and no
# refusal, partial load, crash or missed build in 200 builds with each
# linker and with strip.
#
#   bash bench/watch_latency.sh [--rebuilds N] [--modes "console window"]
#                               [--builds "bfd gold lld strip strip-mv"]
#                               [--preset release|dev]
# Builds tickwell-host and the probe's objects in the preset first (release
# unless told: dev's objects carry debug information, so its module is
# larger and strip takes longer over it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

rebuilds=200
modes="console window"
builds="bfd gold lld strip strip-mv"
preset=release
while [ $# -gt 0 ]; do
  case "$1" in
    --rebuilds) rebuilds=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    *) echo "usage: bash bench/watch_latency.sh [--rebuilds N] [--modes \"console window\"] [--builds \"bfd gold lld strip strip-mv\"] [--preset release|dev]" >&2; exit 2 ;;
  esac
done

case "$preset" in release | dev) ;; *) echo "watch_latency: --preset is release or dev" >&2; exit 2 ;; esac
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 2 --target tickwell-host watch_probe_objects pluginsdk >/dev/null
tree=build/$preset
host="$here/$tree/bin/tickwell-host"
sdk="$here/$tree/bin/libpluginsdk.so"
driver=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$tree/CMakeCache.txt")
mapfile -t objects < <(find "$here/$tree" -path '*watch_probe_objects.dir*' -name '*.o')
[ "${#objects[@]}" -gt 0 ] || { echo "watch_latency: no object files of the watch probe in $tree" >&2; exit 1; }

work=$(mktemp -d)
host_pid=
feeder_pid=
reader_pid=
stop_host() {
  # The console's host ends at the end of its input; under xvfb-run the
  # host is xvfb-run's child, and its end lets xvfb-run end the X server.
  if [ -n "$feeder_pid" ]; then
    kill "$feeder_pid" 2>/dev/null || true
    wait "$feeder_pid" 2>/dev/null || true
  elif [ -n "$host_pid" ]; then
    local child
    for child in $(ps -o pid= --ppid "$host_pid" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
  fi
  if [ -n "$reader_pid" ]; then wait "$reader_pid" 2>/dev/null || true; fi
  if [ -n "${log:-}" ]; then exec {log}<&-; fi
  reader_pid= log=
  if [ -n "$host_pid" ]; then wait "$host_pid" 2>/dev/null || true; fi
  feeder_pid= host_pid=
}
trap 'stop_host; rm -rf "$work"' EXIT

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# The one-line object that names build `generation` of the probe.
name_build() {
  printf '\t.section .rodata\n\t.globl tickwell_probe_generation\n\t.hidden tickwell_probe_generation\ntickwell_probe_generation:\n\t.asciz "%s"\n\t.section .note.GNU-stack,"",@progbits\n' \
    "$1" >"$work/gen.s"
  "$driver" -c -x assembler "$work/gen.s" -o "$work/gen.o"
}

linker_of() { case "$1" in strip | strip-mv) echo bfd ;; *) echo "$1" ;; esac; }

# The build itself, into $module: the link, then strip if asked.
link() {
  "$driver" -shared -fuse-ld="$(linker_of "$1")" "${objects[@]}" "$work/gen.o" "$sdk" -o "$module"
  case "$1" in
    strip) strip --strip-unneeded "$module" ;;
    strip-mv) strip --strip-unneeded -o "$work/stripped.so" "$module" && mv "$work/stripped.so" "$module" ;;
  esac
}

# The next line from the host into $line, with the time it came in $at;
# false once the clock has passed `deadline` (in us) without one. The lines
# are stamped as they come by a reader of their own, so that how soon this
# loop gets to them is never part of a time taken.
next_line() {
  local deadline=$1 t
  while :; do
    if IFS=' ' read -r at line <&"$log"; then return 0; fi
    t=$EPOCHREALTIME
    ((${t/./} < deadline)) || return 1
    read -r -t 0.003 -u "$pause" || true
  done
}
exec {pause}<> <(:)

# Whether the host runs the file now at $module: the process that maps it
# maps this inode (an older build, renamed over or removed, has its own).
host_runs_build() {
  local inode
  inode=$(stat -c %i "$module") || return 1
  local pid
  for pid in $mapper $(grep -ls -- "$module" /proc/[0-9]*/maps 2>/dev/null | cut -d/ -f3); do
    if awk -v inode="$inode" -v path="$module" '$5 == inode && index($0, path) { found = 1 } END { exit !found }' \
      "/proc/$pid/maps" 2>/dev/null; then
      mapper=$pid
      return 0
    fi
  done
  return 1
}

# Counts of the lines of the build under way.
tally() {
  case "$line" in
    *"Plugin WatchProbe reloaded"* | *"Plugin WatchProbe loaded"*) reloads=$((reloads + 1)) ;;
    *"Cannot load module"* | *"failed to load"* | *refused* | *"--watch: cannot"*) refused=$((refused + 1)) ;;
    *"WatchProbe crashed"* | *"The host restarted"*) crashed=$((crashed + 1)) ;;
    "WatchProbe gen "*" loaded") [ "$line" = "WatchProbe gen $generation loaded" ] || partial=$((partial + 1)) ;;
  esac
}

results="$work/results"
: >"$results"
run() {
  local mode=$1 kind=$2
  local linker
  linker=$(linker_of "$kind")
  if ! "$driver" -fuse-ld="$linker" -Wl,--version >/dev/null 2>&1; then
    echo "$mode $kind: skipped, the compiler cannot link with -fuse-ld=$linker" >&2
    return
  fi
  local dir="$work/$mode-$kind"
  mkdir -p "$dir"
  module="$dir/WatchProbe.so"
  generation=0
  name_build 0 && link "$kind"
  mkfifo "$dir/out"
  local args=(--data-dir "$dir/data" --plugin "$module" --watch)
  if [ "$mode" = console ]; then
    mkfifo "$dir/in"
    # Frames at 60 a second, each deadline 1/60 s after the last.
    bash -c 'exec 3<> <(:); next=${EPOCHREALTIME/./}
      while printf ".frames 1\n"; do
        next=$((next + 16667)); now=${EPOCHREALTIME/./}; wait=$((next - now))
        if ((wait > 0)); then printf -v t "0.%06d" "$wait"; read -r -t "$t" -u 3 || true; else next=$now; fi
      done' >"$dir/in" 2>/dev/null &
    feeder_pid=$!
    "$host" "${args[@]}" -i <"$dir/in" >"$dir/out" 2>&1 &
    host_pid=$!
  else
    xvfb-run -a -s "-screen 0 1280x800x24" "$host" "${args[@]}" --window --display 640x400 </dev/null >"$dir/out" 2>&1 &
    host_pid=$!
  fi
  : >"$dir/lines"
  (while IFS= read -r stamped; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$stamped"; done) <"$dir/out" >>"$dir/lines" &
  reader_pid=$!
  exec {log}<"$dir/lines"
  mapper=
  local started=0
  while next_line $(($(now_us) + 20000000)); do
    if [ "$line" = "WatchProbe gen 0 drew" ]; then started=1; break; fi
  done
  if [ "$started" -eq 0 ]; then
    echo "$mode $kind: the host never drew the probe's first build" >&2
    stop_host
    return
  fi
  local i end shown took early t
  for ((i = 1; i <= rebuilds; ++i)); do
    generation=$i reloads=0 refused=0 crashed=0 partial=0 shown= early=0
    name_build "$i"
    link "$kind"
    t=$EPOCHREALTIME
    end=${t/./}
    # The first frame of this build after the build's end.
    while next_line $((end + 5000000)); do
      tally
      if [ "$line" = "WatchProbe gen $i drew" ] && ((at >= end)); then
        shown=$at
        break
      fi
    done
    # A tenth of a second with no line: a second reload of this build would
    # come in it.
    while t=$EPOCHREALTIME && next_line $((${t/./} + 100000)); do tally; done
    took=$((shown - end))
    if [ -z "$shown" ]; then
      # Shown before the last tool had exited (it was still ending), or never.
      if host_runs_build; then took=0 early=1; else took=-; fi
    fi
    echo "$mode $kind $took $reloads $refused $crashed $partial $early" >>"$results"
  done
  stop_host
}

for mode in $modes; do
  if [ "$mode" = window ] && ! command -v xvfb-run >/dev/null; then
    echo "window: skipped, no xvfb-run (scripts/setup.sh installs xvfb)" >&2
    continue
  fi
  for kind in $builds; do
    echo "$mode $kind: $rebuilds builds..." >&2
    run "$mode" "$kind"
  done
done

# Lines: mode build latency_us|- reloads refused crashed partial early
echo
printf '%-8s %-9s %6s %9s %7s %7s %7s %7s %7s %6s %9s %6s\n' mode build builds "median ms" "p95 ms" "max ms" refused partial crashed missed "2 reloads" early
for mode in $modes; do
  for kind in $builds; do
    grep -q "^$mode $kind " "$results" || continue
    times=$(awk -v m="$mode" -v k="$kind" '$1 == m && $2 == k && $3 != "-" { print $3 / 1000 }' "$results" | sort -g)
    awk -v m="$mode" -v k="$kind" -v times="$times" '
      $1 == m && $2 == k { n++; missed += ($3 == "-"); refused += $5; crashed += $6; partial += $7; twice += ($4 > 1); early += $8 }
      END {
        count = split(times, t, "\n")
        median = count ? t[int((count + 1) / 2)] : 0
        p95 = count ? t[int(count * 0.95 + 0.999999) > count ? count : int(count * 0.95 + 0.999999)] : 0
        printf "%-8s %-9s %6d %9.1f %7.1f %7.1f %7d %7d %7d %6d %9d %6d\n", m, k, n, median, p95, count ? t[count] : 0, refused, partial, crashed, missed, twice, early
      }' "$results"
  done
done
echo "goal: p95 <= 50 ms at 60 fps; no refusal, partial load, crash or missed build"
