#!/usr/bin/env bash
# Builds the reader for 64-bit Windows and packs it two ways: an installer
# (NSIS, per user, packaging/windows/vessa-reader.nsi) and a portable zip.
# Prints both paths. The build is a release build of its own, without the
# tests, in build-windows-package/ (or VESSA_WINDOWS_PACKAGE_DIR); the
# libraries come from scripts/windows-deps.sh (cached).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# Set-up may have fetched a Node.js of the project's own (the page's build).
. "$root/scripts/env.sh"
build="${VESSA_WINDOWS_PACKAGE_DIR:-$root/build-windows-package}"

deps="$("$root/scripts/windows-deps.sh" | tail -n1)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVESSA_WINDOWS_DEPS="$deps" \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vessa-reader -- -j"$(nproc)"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
out="$build/package"
stage="$out/vessa-reader-$version-windows-x64"
rm -rf "$out"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/vessa-reader.exe" "$build/windows/webview/vessa-reader.exe"
cp "$root/packaging/copyright" "$stage/copyright.txt"

installer="$out/vessa-reader-$version-windows-x64-installer.exe"
makensis -V2 -DVERSION="$version" -DEXE="$stage/vessa-reader.exe" \
  -DCOPYRIGHT="$root/packaging/copyright" -DICON="$root/windows/vessa-reader.ico" \
  -DOUTFILE="$installer" "$root/packaging/windows/vessa-reader.nsi" >"$out/makensis.log" || {
  cat "$out/makensis.log" >&2
  exit 1
}
(cd "$out" && zip -qr9 "$(basename "$stage").zip" "$(basename "$stage")")
echo "$installer"
echo "$stage.zip"
