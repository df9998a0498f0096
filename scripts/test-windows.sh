#!/usr/bin/env bash
# The host for Windows: cross-builds it with mingw-w64 into build-windows/ (or
# VESSA_WINDOWS_BUILD_DIR), its libraries from Debian's sources through
# scripts/windows-deps.sh (cached), and runs its tests under Wine on a
# private X display with a window manager and a notification area. Further
# arguments go to ctest. Where the cross compiler or Wine is missing it says
# so in one line and succeeds without testing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VESSA_WINDOWS_BUILD_DIR:-$root/build-windows}"

for tool in x86_64-w64-mingw32-g++-posix wine Xvfb openbox trayer; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "windows: skipped, $tool is not installed (scripts/setup.sh installs it)"
    exit 0
  fi
done

deps="$("$root/scripts/windows-deps.sh" | tail -n1)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVESSA_WINDOWS_DEPS="$deps" \
  -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -- -j"$(nproc)"

# A display of our own: a free number, then the window manager and the tray.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=":$n"
    break
  fi
done
if [ -z "$display" ]; then
  echo "windows: no free X display number" >&2
  exit 1
fi
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)

# A Wine prefix of the build's own, made once; no Mono or Gecko installer
# prompts (nothing here needs .NET or the HTML engine).
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: making the Wine prefix"
  wineboot -i >/dev/null 2>&1
fi

cd "$build"
ctest --output-on-failure "$@"
