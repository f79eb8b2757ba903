#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
# Idempotent: installs only what is missing. Needs root (or sudo).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake git pkg-config ca-certificates
  libimgui-dev libstb-dev libgtest-dev googletest libbenchmark-dev
  faketime fonts-dejavu-core tzdata
  libegl-dev libgl-dev libopengl-dev libgl1-mesa-dri libegl-mesa0
  libsdl2-dev xvfb xauth
  g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev
  clang libclang-rt-14-dev lld
  util-linux procps locales
  libedit-dev xdotool x11-utils openbox
  libdw-dev valgrind
)

sudo_=()
if [ "$(id -u)" -ne 0 ]; then sudo_=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then "${sudo_[@]}" apt-get update -qq; updated=1; fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  "${sudo_[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A regional locale whose time format differs from C's, so the tests can show
# that the clock text never follows the player's region.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo_[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_[@]}" locale-gen >/dev/null
fi

# Dear ImGui's own sources, for the Windows build, from the Debian source
# package of the same version as libimgui-dev.
imgui_dir="$here/.deps/imgui"
if [ ! -f "$imgui_dir/imgui.cpp" ]; then
  src_list=/etc/apt/sources.list.d/tickwell-deb-src.sources
  if [ ! -f "$src_list" ]; then
    # The main archive that this machine installs from, never an address of
    # our own: a mirror, a proxy or a snapshot is the machine's choice.
    read -r uri keyring < <(bash "$here/scripts/main-archive.sh") || exit 1
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    {
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n' "$uri" "$codename"
      [ -z "${keyring:-}" ] || printf 'Signed-By: %s\n' "$keyring"
    } | "${sudo_[@]}" tee "$src_list" >/dev/null
    updated=0
  fi
  apt_update
  version=$(dpkg-query -W -f='${source:Version}' libimgui-dev)
  work=$(mktemp -d)
  (cd "$work" && apt-get source -qq "imgui=$version" >/dev/null 2>&1 || apt-get source -qq imgui >/dev/null)
  src=$(find "$work" -maxdepth 2 -name imgui.cpp -printf '%h\n' | head -n 1)
  [ -n "$src" ] || { echo "setup: the imgui source package has no imgui.cpp" >&2; exit 1; }
  mkdir -p "$here/.deps"
  rm -rf "$imgui_dir"
  mv "$src" "$imgui_dir"
  rm -rf "$work"
  echo "setup: Dear ImGui sources in .deps/imgui"
fi
