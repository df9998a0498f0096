#!/usr/bin/env bash
# Configures and builds everything (host, page, tests) into build/, or into
# VESSA_BUILD_DIR; further arguments go to CMake (run.sh passes
# -DBUILD_TESTING=OFF for the reader alone).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/env.sh"
build="${VESSA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -- -j"$(nproc)"
