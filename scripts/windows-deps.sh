#!/usr/bin/env bash
# Cross-builds the libraries the host links on Windows (RE2, libzip, expat,
# uchardet, libpng, libmicrohttpd; zlib comes as Debian's libz-mingw-w64-dev, GoogleTest from
# Debian's googletest sources) from Debian's own source packages, static, with
# cmake/mingw-w64-x86_64.cmake. The result is cached outside the clone, keyed
# by the source versions, the toolchain's and this script's, so only the first
# run builds (about 30 minutes of CPU); later runs print the cached folder.
#
# Prints the folder the libraries are installed in as its last line. The
# source index is read with a private apt configuration (a deb-src list for
# the system's own mirror): the system's apt set-up is left as it is.
#
# VESSA_WINDOWS_CACHE: the cache folder (default /var/cache/vessa-reader when
# it can be written, else ~/.cache/vessa-reader).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

cache="${VESSA_WINDOWS_CACHE:-}"
if [ -z "$cache" ]; then
  cache=/var/cache/vessa-reader
  if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/vessa-reader"
  fi
fi
mkdir -p "$cache/windows-deps" "$cache/apt/lists/partial" "$cache/apt/archives/partial"

# The private apt configuration: deb-src entries for the mirror the system
# installs from.
mirror="$(apt-get indextargets --format '$(REPO_URI)' 2>/dev/null | grep -m1 -o 'https\?://[^ ]*/debian/' || true)"
mirror="${mirror:-http://deb.debian.org/debian/}"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat >"$cache/apt/sources.list" <<EOF
deb-src ${mirror} ${codename} main
deb-src ${mirror%/debian/}/debian-security/ ${codename}-security main
EOF
apt_opts=(-o "Dir::Etc::sourcelist=$cache/apt/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt"
  -o "Dir::Cache::archives=$cache/apt/archives" -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=1")
apt-get "${apt_opts[@]}" -qq update >/dev/null 2>&1 || echo "windows-deps: could not refresh the source index; using the last one" >&2

packages=(re2 libzip expat uchardet libpng1.6 libmicrohttpd)
# Every version the index offers, newest first: a mirror that lacks the newest
# one's files still serves an older one.
versions_of() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | awk -v p="$1" '
    /^Package:/ { keep = ($2 == p) } keep && /^Version:/ { print $2 }' | sort -ruV
}
deb_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }

key_text="$(
  for p in "${packages[@]}"; do echo "$p $(versions_of "$p" | head -n1)"; done
  for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev googletest rapidjson-dev; do
    echo "$p $(deb_version "$p")"
  done
  sha256sum "$0" "$toolchain" | cut -d' ' -f1
)"
for p in "${packages[@]}"; do
  if ! grep -q "^$p [^ ]" <<<"$key_text"; then
    echo "windows-deps: the source index names no version of $p" >&2
    exit 1
  fi
done
key="$(sha256sum <<<"$key_text" | cut -c1-16)"
prefix="$cache/windows-deps/$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# One build at a time per cache; a second run waits and then finds it done.
exec 9>"$cache/windows-deps/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$cache/windows-deps/work-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$prefix"
log="$work/build.log"
echo "windows-deps: cross-building ${packages[*]} and GoogleTest into $prefix (log: $log)" >&2
printf '%s\n' "$key_text" >"$work/key.txt"

fetch() {
  local p="$1" v
  for v in $(versions_of "$p"); do
    if (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source "$p=$v") >>"$log" 2>&1; then
      echo "$p $v" >>"$prefix/versions.txt"
      return 0
    fi
  done
  echo "windows-deps: no version of the $p sources could be fetched (see $log)" >&2
  exit 1
}
for p in "${packages[@]}"; do fetch "$p"; done
src_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

jobs="$(nproc)"
build() {
  local name="$1" source="$2"
  shift 2
  echo "windows-deps: $name" >&2
  {
    cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVESSA_WINDOWS_DEPS="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
      -DBUILD_SHARED_LIBS=OFF "$@"
    cmake --build "$work/build-$name" -j"$jobs"
    cmake --install "$work/build-$name"
  } >>"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    echo "windows-deps: building $name failed (log: $log)" >&2
    exit 1
  }
}

# zlib: Debian's mingw build, made visible in the prefix for the libraries
# that look for it.
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$prefix/include/"
cp /usr/x86_64-w64-mingw32/lib/libz.a "$prefix/lib/"
cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
Name: zlib
Description: zlib compression library
Version: $(deb_version libz-mingw-w64-dev)
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF
# RapidJSON is headers only.
cp -r /usr/include/rapidjson "$prefix/include/"

# RE2: Debian's source leaves out the generated Unicode tables; they are made
# again from the unicode-data package, as Debian's own build does.
re2="$(src_dir re2)"
(cd "$re2/re2" && perl make_perl_groups.pl >perl_groups.cc &&
  python3 make_unicode_casefold.py >unicode_casefold.cc &&
  python3 make_unicode_groups.py >unicode_groups.cc) >>"$log" 2>&1 || {
  echo "windows-deps: regenerating RE2's Unicode tables failed (unicode-data, python3-six?)" >&2
  exit 1
}
build re2 "$re2" -DRE2_BUILD_TESTING=OFF
cat >"$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: $(versions_of re2 | head -n1)
Libs: -L\${prefix}/lib -lre2
Cflags: -I\${prefix}/include -pthread
EOF

# expat: a Debian security patch tests '#if XML_DTD == 1', which the CMake
# build's empty definition of XML_DTD cannot answer.
expat="$(src_dir expat)"
sed -i 's/^\(#[[:space:]]*\)if XML_DTD == 1/\1if defined(XML_DTD)/' "$expat/expat/lib/xmlparse.c"
build expat "$expat/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON

build libzip "$(src_dir libzip)" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
build uchardet "$(src_dir uchardet)" -DBUILD_BINARY=OFF -DBUILD_STATIC=ON
build libpng "$(src_dir libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF \
  -DPNG_TESTS=OFF -Dld-version-script=OFF
# libmicrohttpd, for the loopback browser bridge: autotools, its own Windows
# threads and sockets, no HTTPS (the bridge serves 127.0.0.1 only). Its
# configure picks Windows threads only when left to choose.
mhd="$(src_dir libmicrohttpd)"
echo "windows-deps: libmicrohttpd" >&2
(
  cd "$mhd"
  ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-gcc-ar-posix RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix \
    --prefix="$prefix" --enable-static --disable-shared --with-threads=auto \
    --disable-https --without-gnutls --disable-curl --disable-doc --disable-examples
  make -j"$jobs" -C src/microhttpd
  make -C src/microhttpd install
  make -C src/include install
  make install-pkgconfigDATA
) >>"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "windows-deps: building libmicrohttpd failed (log: $log)" >&2
  exit 1
}
grep -q 'USE_W32_THREADS' "$mhd/MHD_config.h" || {
  echo "windows-deps: libmicrohttpd was configured without Windows threads" >&2
  exit 1
}
# Its Winsock dependency is not in its pkg-config file.
sed -i 's|^\(Libs:.*\)$|\1 -lws2_32|' "$prefix/lib/pkgconfig/libmicrohttpd.pc"

build googletest /usr/src/googletest -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF

# Static linking: each library's private dependencies belong on its link line,
# and libzip's header needs to know it is not a DLL.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  private="$(sed -n 's/^Libs.private:[[:space:]]*//p' "$pc")"
  if [ -n "$private" ]; then
    sed -i -e "s|^\(Libs:.*\)$|\1 $private|" -e '/^Libs.private:/d' "$pc"
  fi
done
sed -i 's|^Cflags:\(.*\)$|Cflags:\1 -DZIP_STATIC|' "$prefix/lib/pkgconfig/libzip.pc"

touch "$prefix/.complete"
rm -rf "$work"
echo "windows-deps: done" >&2
echo "$prefix"
