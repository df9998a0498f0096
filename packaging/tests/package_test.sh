#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it from outside:
# its control fields, its file list with modes and owners, the desktop entry,
# the manual pages, and the packaged executables themselves. Nothing is
# installed on this machine.
# Usage: package_test.sh BUILD_DIR WORK_DIR VERSION
set -euo pipefail
build="$1" work="$2" version="$3"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
debs=("$work"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: expected one .deb in $work, found: ${debs[*]}" >&2
  exit 1
fi
deb="${debs[0]}"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "vessa-reader_${version}_${arch}.deb" ] ||
  fail "package file name $(basename "$deb")"

# --- Control fields --------------------------------------------------------
control="$(dpkg-deb --info "$deb" control)"
field() { sed -n "s/^$1: //p" <<<"$control"; }
[ "$(field Package)" = vessa-reader ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Depends comes from dpkg-shlibdeps: the run-time packages of the libraries
# linked, each with the lowest version whose symbols are used.
depends="$(field Depends)"
# One "name (>= version)" or "name" a line.
depends_lines="$(sed 's/, /\n/g' <<<"$depends")"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libglib2.0-0 libc6 libstdc++6; do
  grep -q "^$lib (>= [^)]*)$" <<<"$depends_lines" || fail "Depends names no versioned $lib: $depends"
done
grep -- '-dev\b' <<<"$depends_lines" && fail "Depends names a development package (above)"

# --- File list ---------------------------------------------------------------
# Lines of `dpkg-deb --contents`: mode owner/group size date time path.
contents="$(dpkg-deb --contents "$deb")"
entry() { awk -v p="$1" '$6 == p { print $1, $2 }' <<<"$contents"; }
while read -r path mode; do
  got="$(entry "$path")"
  [ "$got" = "$mode root/root" ] || fail "$path: '${got:-missing}', expected '$mode root/root'"
done <<'LIST'
./usr/bin/vessa-reader -rwxr-xr-x
./usr/bin/vessa-reader-web -rwxr-xr-x
./usr/share/applications/vessa-reader.desktop -rw-r--r--
./usr/share/icons/hicolor/16x16/apps/vessa-reader.png -rw-r--r--
./usr/share/icons/hicolor/scalable/apps/vessa-reader.svg -rw-r--r--
./usr/share/man/man1/vessa-reader.1.gz -rw-r--r--
./usr/share/man/man1/vessa-reader-web.1.gz -rw-r--r--
./usr/share/doc/vessa-reader/copyright -rw-r--r--
./usr/share/applications/ drwxr-xr-x
./usr/share/icons/hicolor/16x16/apps/ drwxr-xr-x
LIST
# Everything under /usr, owned by root, nothing of the build's own (tests,
# benchmarks, libraries) and no other executables.
awk '$6 !~ /^\.\/usr\// && $6 != "./" || $2 != "root/root"' <<<"$contents" | grep . &&
  fail "entries outside /usr or not owned by root (above)"
awk '$6 ~ /^\.\/usr\/bin\/./ { print $6 }' <<<"$contents" | grep -vEx '\./usr/bin/vessa-reader(-web)?' &&
  fail "unexpected executables (above)"
grep -Eq 'test|bench|\.a$|\.h$|include/' <<<"$(awk '{ print $6 }' <<<"$contents")" &&
  fail "build-only files in the package: $(awk '{ print $6 }' <<<"$contents" | grep -E 'test|bench|\.a$|\.h$|include/')"

# --- What the files say ------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/vessa-reader.desktop"
if ! out="$(desktop-file-validate "$desktop" 2>&1)" || [ -n "$out" ]; then
  fail "desktop-file-validate: $out"
fi
# The entry starts a packaged executable and names a packaged icon.
exec_cmd="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$root/usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not a packaged executable"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
for size in 16x16/apps/$icon.png scalable/apps/$icon.svg; do
  [ -f "$root/usr/share/icons/hicolor/$size" ] || fail "Icon=$icon has no hicolor/$size"
done
grep -qx "X-AppVersion=$version" "$desktop" || fail "the desktop entry's X-AppVersion is not $version"

for page in vessa-reader vessa-reader-web; do
  file="$root/usr/share/man/man1/$page.1.gz"
  warnings="$(gzip -dc "$file" | groff -k -man -Tutf8 -ww -z 2>&1)" ||
    fail "$page.1: groff failed: $warnings"
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  gzip -dc "$file" | grep -q "^\\.TH .*Vessa Reader $version\"" || fail "$page.1 does not carry version $version"
done

# The packaged executables: stripped, and reporting the package's version
# (run with a throw-away home and no display, which --version must not need).
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
for exe in vessa-reader vessa-reader-web; do
  readelf -S "$root/usr/bin/$exe" | grep -q '\.debug_info' && fail "$exe is not stripped"
  got="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$root/usr/bin/$exe" --version </dev/null)" ||
    fail "$exe --version failed"
  [ "$got" = "$exe $version" ] || fail "$exe --version says '$got'"
done

size="$(stat -c %s "$deb")"
echo "package $(basename "$deb"): $size bytes; Depends: $depends"
[ "$failures" -eq 0 ] || exit 1
