#!/usr/bin/env bash
# EPUB import benchmark over generated books of every kind (written into the
# build folder) and over folders of EPUB books (../shared/corpus/epub unless
# given): our parse time per book beside the floor (only inflating every
# entry with the same ZIP library) and beside the npm package epub2, the
# memory a parse adds, and the goals' ratios. A book epub2 fails on shows "-"
# in its column; the run goes on. First, every answer is checked against
# bench/epub/answers.txt (size and digest of each book's answer): speed work
# must not change a byte of what the page and its stored caches read. After a
# deliberate change to the answers, write the file anew with
# `vessa-bench-epub --answers BOOKS CORPUS/epub > bench/epub/answers.txt`.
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
answers="$(mktemp)"
trap 'rm -f "$peer" "$answers"' EXIT
"$bench" --answers "$books" "${folders[@]}" >"$answers"
# Only the books the file knows are compared (a folder given may hold others).
if ! awk -F'\t' 'NR == FNR { known[$1] = $2 "\t" $3; next }
                 ($1 in known) && known[$1] != $2 "\t" $3 { print "answer changed: " $1; bad = 1 }
                 END { exit bad }' "$root/bench/epub/answers.txt" "$answers" >&2; then
  echo "the answers differ from bench/epub/answers.txt" >&2
  exit 1
fi
echo "answers: byte for byte as recorded in bench/epub/answers.txt ($(wc -l <"$answers") books)"
# The peer reports its own failures per book; should it still end early, the
# books it did not reach show "-".
node "$root/bench/epub-peer.mjs" "$repeats" "$books" "${folders[@]}" >"$peer" ||
  echo "epub2 ended early; its missing books show -" >&2
"$bench" --repeats "$repeats" --peer "$peer" "$books" "${folders[@]}"
