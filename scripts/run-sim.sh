#!/usr/bin/env bash
# Installs what is missing, builds the controller and zorvsim and starts the controller on the simulated board.
# Extra arguments go to zorvd (for example --port-base 5500 or --root /tmp/board).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --build
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
ninja -C build zorvd zorvsim  # zorvsim drives the simulated board's inputs
exec build/zorvd --sim "$@"
