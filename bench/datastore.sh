#!/usr/bin/env bash
# Data store benchmark: save and load of a 50 MB cache entry beside cp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VESSA_BUILD_DIR:-$root/build}"
cmake --build "$build" --target vessa-bench-datastore >/dev/null
"$build/bench/datastore/vessa-bench-datastore" "${1:-50}"
