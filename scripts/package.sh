#!/usr/bin/env bash
# Builds the reader and makes its Debian package with CPack from the install
# rules; prints the package's path. Extra arguments go to cpack.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Set-up may have fetched a Node.js of the project's own.
. "$root/scripts/env.sh"
"$root/scripts/build.sh"
build="${VESSA_BUILD_DIR:-$root/build}"
out="$build/package"
rm -f "$out"/*.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" "$@" >"$out.log" 2>&1 || {
  cat "$out.log" >&2
  exit 1
}
ls "$out"/*.deb
