#!/usr/bin/env bash
# EPUB import benchmark over generated books of every kind (written into the
# build folder) and over folders of EPUB books (../shared/corpus/epub unless
# given): our parse time per book beside the floor (only inflating every
# entry with the same ZIP library) and beside the npm package epub2, the
# memory a parse adds, and the goals' ratios. A book epub2 fails on shows "-"
# in its column; the run goes on.
# Usage: bench/epub.sh [repeats] [EPUB folder...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/env.sh"
build="${VESSA_BUILD_DIR:-$root/build}"
corpus="$root/../shared/corpus"
[ -d "$corpus/txt" ] || { echo "corpus missing: $corpus" >&2; exit 1; }
repeats="${1:-5}"
shift $(($# > 0 ? 1 : 0))
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=("$corpus/epub")
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || { echo "not a folder: $folder" >&2; exit 1; }
done
cmake --build "$build" --target vessa-bench-epub >/dev/null
bench="$build/epub/vessa-bench-epub"
books="$build/bench-books"
"$bench" --make-books "$corpus/txt" "$books" >/dev/null
peer="$(mktemp)"
trap 'rm -f "$peer"' EXIT
# The peer reports its own failures per book; should it still end early, the
# books it did not reach show "-".
node "$root/bench/epub-peer.mjs" "$repeats" "$books" "${folders[@]}" >"$peer" ||
  echo "epub2 ended early; its missing books show -" >&2
"$bench" --repeats "$repeats" --peer "$peer" "$books" "${folders[@]}"
