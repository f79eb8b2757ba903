#!/usr/bin/env bash
# Renders the gallery: the clock in each format in each corner, and the
# settings page, by tickwell-host headless in a fresh data folder, at one
# display size and one frozen instant, on Mesa's software renderer. Run
# it after an intended change to what the clock or the settings page looks
# like, look at the pictures and commit them: the golden-image tests
# compare every render with them.
#
#   bash scripts/gallery.sh          builds the release host, writes docs/gallery/NAME.png
#   bash scripts/gallery.sh [--host PROGRAM] [--out FOLDER] [NAME...]
#
# --host renders with a host already built (and builds nothing); NAMEs
# render only those pictures. A NAME is FORMAT-CORNER (time_24h-top_left)
# or settings.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

display=800x450
instant="2026-07-01 13:05:09"
formats=(date time_12h time_24h time_date)
corners=(top_left top_right bottom_left bottom_right)

all=()
for format in "${formats[@]}"; do
  for corner in "${corners[@]}"; do all+=("$format-$corner"); done
done
all+=(settings)

usage() {
  echo "usage: scripts/gallery.sh [--host PROGRAM] [--out FOLDER] [NAME...]" >&2
  echo "names: ${all[*]}" >&2
  exit 2
}

host=
out="$here/docs/gallery"
names=()
while [ $# -gt 0 ]; do
  case $1 in
    --host) [ $# -ge 2 ] || usage; host=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    -*) usage ;;
    *)
      [[ " ${all[*]} " == *" $1 "* ]] || { echo "gallery: no picture named \"$1\"" >&2; usage; }
      names+=("$1")
      shift
      ;;
  esac
done
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")

if [ -z "$host" ]; then
  cd "$here"
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target tickwell-host Tickwell >/dev/null
  host="$here/build/release/bin/tickwell-host"
fi
command -v faketime >/dev/null || { echo "gallery: faketime is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# One run renders them all, each picture's settings set before its frame,
# the settings page last since it stays open; a picture rendered alone is
# the same to the byte, which the golden-image tests rely on. The first 10
# frames pass the plugin's load of its saved settings (6 frames), which
# would overwrite what is set before it.
actions=(--frames 10)
for name in "${names[@]}"; do
  if [ "$name" = settings ]; then continue; fi
  actions+=(--set "tkw_format=${name%%-*}" --set "tkw_location=${name#*-}" --frames 1 --screenshot "$out/$name.png")
done
if [[ " ${names[*]} " == *" settings "* ]]; then
  actions+=(--set tkw_format=time_date --set tkw_location=bottom_right --settings --frames 2
    --screenshot "$out/settings.png")
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# The instant stands still for the clock (the wall clock) alone: the host's
# frames run on simulated time, and Mesa's threads keep their own. The zone
# is fixed so that the instant, read as local time, means the same
# everywhere. A machine with a GPU would otherwise draw with it, and
# differently.
if ! log=$(env TZ=Europe/Kyiv FAKETIME_DONT_FAKE_MONOTONIC=1 LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
    faketime -f "$instant" "$host" --data-dir "$data" --display "$display" "${actions[@]}" 2>&1); then
  echo "$log" >&2
  echo "gallery: rendering failed" >&2
  exit 1
fi
echo "gallery: ${#names[@]} of ${#all[@]} pictures in $out"
