#!/usr/bin/env bash
# The host for Windows: cross-builds it with mingw-w64 into build-windows/ (or
# VESSA_WINDOWS_BUILD_DIR), its libraries from Debian's sources through
# scripts/windows-deps.sh (cached), and runs its tests under Wine on a
# private X display with a window manager and a notification area, in a Wine
# prefix made new for the run. Further arguments go to ctest. Every step that
# waits is bounded; whatever it started (the display, the window manager, the
# tray, Wine's server and its programs) is ended on the way out.
#
# Where the cross compiler or Wine is missing, or Wine cannot start a program
# on this system, it says so in one line starting "windows: skipped" and
# succeeds without testing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The Windows build embeds the page, built with the project's Node.js.
. "$root/scripts/env.sh"
build="${VESSA_WINDOWS_BUILD_DIR:-$root/build-windows}"

skip() {
  echo "windows: skipped, $1"
  exit 0
}
for tool in x86_64-w64-mingw32-g++-posix wine wineserver Xvfb xdpyinfo openbox trayer timeout; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done
timeout 60 wine --version >/dev/null 2>&1 || skip "wine does not start on this system"

deps="$("$root/scripts/windows-deps.sh" | tail -n1)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVESSA_WINDOWS_DEPS="$deps" \
  -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -- -j"$(nproc)"

# Polls a condition every 0.1 s for at most $1 seconds.
wait_until() {
  local seconds="$1"
  shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# A display of our own: a free number, then the window manager and the tray.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || {
  echo "windows: no free X display number" >&2
  exit 1
}

export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML
# engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
pids=()
wine_started=""
# The Wine programs of this run's prefix: what `wineserver -k` ends, and what
# it cannot reach when the server itself has crashed.
prefix_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      */wine/*) ;;
      *) continue ;;
    esac
    if tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "${proc#/proc/}"
    fi
  done
}
cleanup() {
  local pid
  if [ -n "$wine_started" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    for pid in $(prefix_processes); do kill -9 "$pid" 2>/dev/null || true; done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
wait_until 30 xdpyinfo || {
  echo "windows: Xvfb did not start on $display" >&2
  exit 1
}
openbox >/dev/null 2>&1 &
pids+=($!)
wait_until 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || {
  echo "windows: openbox did not start" >&2
  exit 1
}
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)
wait_until 30 sh -c 'xwininfo -root -tree | grep -q "\"trayer\""' || {
  echo "windows: trayer did not start" >&2
  exit 1
}

# A new Wine prefix for every run: nothing left by an earlier one (a stale
# lock, a hung program's registry) reaches this one.
wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
wine_started=1
echo "windows: making the Wine prefix"
timeout 300 wineboot -i >/dev/null 2>&1 || {
  echo "windows: wineboot did not make the prefix within 5 minutes" >&2
  exit 1
}
# Wine's desktop and notification area, held for the whole run.
ready="$build/desktop-ready.txt"
rm -f "$ready"
wine "$build/windows/desktop_ready.exe" >"$ready" 2>&1 &
pids+=($!)
wait_until 90 grep -q '^ready' "$ready" || {
  echo "windows: Wine's desktop did not come up: $(cat "$ready")" >&2
  exit 1
}

cd "$build"
# ctest bounds each test (its TIMEOUT); this bounds the whole run as well.
# A failed test runs once more: Wine's two faults that only a loaded machine
# shows (a snapped window set back to a place its drag passed through, a
# tray-menu click lost; see the README) fail a run now and then without any
# fault of ours, and a fault of ours fails both runs. Both runs' output stays
# in the log.
timeout --kill-after=30 "${VESSA_WINDOWS_TEST_TIMEOUT:-2400}" \
  ctest --output-on-failure --repeat until-pass:2 "$@"
