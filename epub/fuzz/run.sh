#!/usr/bin/env bash
# Fuzzes the whole ParseBook path with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for a fixed time (seconds, default 600).
# Crashing inputs are copied to epub/tests/regressions/, which the unit tests
# replay. Usage: epub/fuzz/run.sh [seconds] [jobs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-600}"
jobs="${2:-1}"
out="${VESSA_FUZZ_DIR:-$root/build-epub-fuzz}"
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get install -y -o DPkg::Lock::Timeout=600 clang libclang-rt-14-dev
fi
mkdir -p "$out/corpus" "$out/artifacts"

sources=(
  base/utf8.cpp epub/archive.cpp epub/package.cpp epub/encoding.cpp epub/char_refs.cpp
  epub/xhtml.cpp epub/titles.cpp epub/result_json.cpp epub/parse_book.cpp base/base64.cpp base/big_buffer.cpp base/json_text.cpp
  epub/tests/zip_builder.cpp epub/fuzz/fuzz_input.cpp epub/fuzz/parse_book_fuzzer.cpp
)
cd "$root"
# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${sources[@]}" \
  $(pkg-config --cflags --libs re2 libzip expat uchardet zlib) \
  -o "$out/parse_book_fuzzer"

# Seeds: the small corpus books and the regression cases, each as a whole
# archive (first byte 0).
for f in "$root"/../shared/corpus/epub/*.epub; do
  if [ "$(stat -c %s "$f")" -lt 60000 ]; then
    { printf '\0'; cat "$f"; } >"$out/corpus/seed-$(basename "$f")"
  fi
done
printf '\1<html><body><p>x</p></body></html>' >"$out/corpus/seed-chapter"
printf '\2<package><item id="a" href="text/a.xhtml"/><itemref idref="a"/></package>' \
  >"$out/corpus/seed-opf"
cp "$root"/epub/tests/regressions/* "$out/corpus/" 2>/dev/null || true

parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi
set +e
# Run inside the output folder: libFuzzer writes its per-job logs there.
(cd "$out" && ./parse_book_fuzzer corpus -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2560 -timeout=30 "${parallel[@]}" -artifact_prefix="$out/artifacts/" \
  -print_final_stats=1) 2>&1 | tee "$out/fuzz.log" | tail -25
status=${PIPESTATUS[0]}
set -e
found=0
for a in "$out"/artifacts/*; do
  [ -e "$a" ] || continue
  cp "$a" "$root/epub/tests/regressions/$(basename "$a")"
  found=$((found + 1))
done
echo "fuzzer exit status $status; $found input(s) copied to epub/tests/regressions/"
exit "$status"
