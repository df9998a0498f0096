#!/usr/bin/env bash
# EPUB import benchmark over generated books of every kind (written into the
# build folder) and over ../shared/corpus/epub: our parse time per book beside
# the floor (only inflating every entry with the same ZIP library) and beside
# the npm package epub2, the memory a parse adds, and the goals' ratios.
# Usage: bench/epub.sh [repeats]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/env.sh"
build="${VESSA_BUILD_DIR:-$root/build}"
corpus="$root/../shared/corpus"
[ -d "$corpus/epub" ] || { echo "corpus missing: $corpus" >&2; exit 1; }
repeats="${1:-5}"
cmake --build "$build" --target vessa-bench-epub >/dev/null
bench="$build/epub/vessa-bench-epub"
books="$build/bench-books"
"$bench" --make-books "$corpus/txt" "$books" >/dev/null
peer="$(mktemp)"
trap 'rm -f "$peer"' EXIT
node "$root/bench/epub-peer.mjs" "$repeats" "$books" "$corpus/epub" >"$peer"
"$bench" --repeats "$repeats" --peer "$peer" "$books" "$corpus/epub"
