#!/usr/bin/env bash
# EPUB import benchmark over ../shared/corpus/epub: our parse time per book
# and in MB/s, the floor (only inflating every entry with the same ZIP
# library), pandoc -f epub -t plain on the same files, their ratios, and the
# peak memory of parsing the largest book. Usage: bench/epub.sh [repeats]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VESSA_BUILD_DIR:-$root/build}"
corpus="$root/../shared/corpus/epub"
[ -d "$corpus" ] || { echo "corpus missing: $corpus" >&2; exit 1; }
if ! command -v pandoc >/dev/null; then
  apt-get install -y -o DPkg::Lock::Timeout=600 pandoc >/dev/null
fi
cmake --build "$build" --target vessa-bench-epub >/dev/null
bench="$build/epub/vessa-bench-epub"
echo "pandoc: $(pandoc --version | head -1)"
"$bench" "$corpus" "${1:-5}"
largest="$(ls -S "$corpus"/*.epub | head -1)"
"$bench" --peak "$largest"
