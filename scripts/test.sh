#!/usr/bin/env bash
# Builds host and page and runs every test: the host's unit tests, the page's
# unit tests, the browser tests in Chromium and the window tests under Xvfb.
# Ends with ctest's summary line; fails when anything fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Set-up may have fetched a Node.js of the project's own.
. "$root/scripts/env.sh"
"$root/scripts/build.sh" -DBUILD_TESTING=ON
cd "${VESSA_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)" "$@"
