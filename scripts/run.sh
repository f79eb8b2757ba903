#!/usr/bin/env bash
# The main job: build the plugin and the host, load the plugin into the host,
# run one second of frames and write the frame to tickwell-frame.png.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tickwell-host Tickwell
exec build/release/bin/tickwell-host "$@"
