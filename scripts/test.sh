#!/usr/bin/env bash
# Builds host and page and runs every test: the host's unit tests, the page's
# unit tests, the browser tests in Chromium and the window tests under Xvfb,
# then the host cross-built for Windows and its tests under Wine
# (scripts/test-windows.sh; VESSA_SKIP_WINDOWS=1 leaves them out). Arguments
# go to the Linux ctest. Ends with one summary line for both; fails when
# anything fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Set-up may have fetched a Node.js of the project's own.
. "$root/scripts/env.sh"
"$root/scripts/build.sh" -DBUILD_TESTING=ON

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
# The last line a run printed that matches, or what to say without one.
summary_of() {
  local line
  line="$(grep -E "$2" "$1" | tail -n1 || true)"
  echo "${line:-$3}"
}

linux=0
(cd "${VESSA_BUILD_DIR:-$root/build}" && ctest --output-on-failure -j"$(nproc)" "$@") 2>&1 |
  tee "$logs/linux" || linux=$?

windows=0
if [ "${VESSA_SKIP_WINDOWS:-0}" = 1 ]; then
  echo "windows: skipped, VESSA_SKIP_WINDOWS=1" >"$logs/windows"
else
  "$root/scripts/test-windows.sh" 2>&1 | tee "$logs/windows" || windows=$?
fi

echo "Linux: $(summary_of "$logs/linux" 'tests passed|No tests were found' 'no summary (see above)');" \
  "Windows under Wine: $(summary_of "$logs/windows" 'tests passed|^windows: skipped' 'failed before its tests (see above)')"
# Both runs' counts in one line: "N passed, N failed".
totals() {
  grep -hE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/linux" "$logs/windows" |
    sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' |
    awk '{ failed += $1; all += $2 } END { printf "%d passed, %d failed\n", all - failed, failed }'
}
totals
[ "$linux" -eq 0 ] && [ "$windows" -eq 0 ]
