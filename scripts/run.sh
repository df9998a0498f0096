#!/usr/bin/env bash
# Builds the reader alone (no tests, so neither GoogleTest nor the test tools
# are needed) into build-reader/ and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --reader
# Set-up may have fetched a Node.js of the project's own.
. "$root/scripts/env.sh"
export VESSA_BUILD_DIR="${VESSA_BUILD_DIR:-$root/build-reader}"
"$root/scripts/build.sh" -DBUILD_TESTING=OFF
exec "$VESSA_BUILD_DIR/shell/vessa-reader" "$@"
