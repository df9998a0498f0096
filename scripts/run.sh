#!/usr/bin/env bash
# Builds the reader and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Set-up may have fetched a Node.js of the project's own.
. "$root/scripts/env.sh"
"$root/scripts/build.sh"
exec "${VESSA_BUILD_DIR:-$root/build}/shell/vessa-reader" "$@"
