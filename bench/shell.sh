#!/usr/bin/env bash
# Reader window benchmark, in one run under Xvfb:
#   - start to page-ready of the reader window (median of 5) beside a bare
#     WebKitGTK window loading an empty embedded page (the floor; goal <= 1.2x);
#   - memory of all the reader's processes (UI, web, network): RSS and PSS,
#     beside the bare window's;
#   - bound-method round trip over 1000 calls: median and 99th percentile
#     (goal: median <= 1 ms), in the window and over the loopback bridge;
#   - a 10 MB LoadBookCache answer over both bridges (the loopback one from
#     Chromium), beside a plain read of the same file and the page's JSON
#     parse of it (goal: <= 2x read + parse);
#   - stripped size of the executables.
# Usage: bench/shell.sh   (builds what it needs into $VESSA_BUILD_DIR or build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VESSA_BUILD_DIR:-$root/build}"

if [ -z "${VESSA_BENCH_IN_XVFB:-}" ]; then
  cmake --build "$build" --target vessa-bench-shell vessa-reader vessa-reader-web >/dev/null
  VESSA_BENCH_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

bench="$build/shell/vessa-bench-shell"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home"

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Start to page-ready, each run a fresh process, the two kinds interleaved.
# One untimed run of each first warms the file cache.
"$bench" ready bare >/dev/null 2>&1 || true
"$bench" ready reader >/dev/null 2>&1 || true
# A third kind, the bare window with the reader's page, tells the page's own
# cost from the shell's.
"$bench" ready page >/dev/null 2>&1 || true
reader_times=() bare_times=() page_times=()
for _ in 1 2 3 4 5; do
  t=$(now_ms); "$bench" ready bare; bare_times+=($(($(now_ms) - t)))
  t=$(now_ms); "$bench" ready reader; reader_times+=($(($(now_ms) - t)))
  t=$(now_ms); "$bench" ready page 2>/dev/null; page_times+=($(($(now_ms) - t)))
done
bare_ms=$(printf '%s\n' "${bare_times[@]}" | median)
reader_ms=$(printf '%s\n' "${reader_times[@]}" | median)
page_ms=$(printf '%s\n' "${page_times[@]}" | median)
echo "start to page-ready (median of 5):"
echo "  bare WebKitGTK window, empty page:   ${bare_ms} ms   (runs: ${bare_times[*]})"
echo "  bare WebKitGTK window, reader page:  ${page_ms} ms   (runs: ${page_times[*]})"
echo "  reader window:                       ${reader_ms} ms   (runs: ${reader_times[*]})"
awk -v r="$reader_ms" -v b="$bare_ms" -v p="$page_ms" 'BEGIN {
  printf "  ratio reader / bare:                 %.2fx   (goal <= 1.2x)\n", r / b
  printf "  ratio reader / bare with its page:   %.2fx   (the shell over the page)\n", r / p
}'

# Memory once ready: the process and every process it started (WebKit's web
# and network processes), from /proc/PID/smaps_rollup.
tree_memory() {
  local pids=("$1") rss=0 pss=0
  pids+=($(pgrep -P "$1" || true))
  for p in "${pids[@]}"; do
    read -r r s < <(awk '/^Rss:/ {r=$2} /^Pss:/ {s=$2} END {print r, s}' "/proc/$p/smaps_rollup")
    rss=$((rss + r)); pss=$((pss + s))
  done
  echo "$((rss / 1024)) $((pss / 1024)) ${#pids[@]}"
}
measure_memory() {
  local kind=$1 out pid
  out="$(mktemp)"
  "$bench" stay "$kind" >"$out" 2>/dev/null &
  pid=$!
  for _ in $(seq 200); do grep -q ready "$out" && break; sleep 0.05; done
  sleep 1  # let start-up work settle
  tree_memory "$pid"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -f "$out"
}
read -r bare_rss bare_pss bare_n < <(measure_memory bare)
read -r reader_rss reader_pss reader_n < <(measure_memory reader)
echo "memory once ready (all processes):"
echo "  bare WebKitGTK window:  RSS ${bare_rss} MiB, PSS ${bare_pss} MiB (${bare_n} processes)"
echo "  reader window:          RSS ${reader_rss} MiB, PSS ${reader_pss} MiB (${reader_n} processes)"
awk -v r="$reader_pss" -v b="$bare_pss" 'BEGIN {printf "  ratio reader / bare:    %.2fx (PSS)\n", r / b}'

# Round trip of a bound method without work of its own.
# The page's clock counts whole milliseconds, so the calls are timed in groups
# of ten: the figures are per call, over each group.
read -r lat_median lat_p99 lat_mean < <("$bench" latency 1000)
echo "bound-method round trip over 1000 calls (SetUiOverlayOpen, timed in groups of 10):"
echo "  median ${lat_median} ms, 99th percentile ${lat_p99} ms, mean ${lat_mean} ms   (goal: median <= 1 ms)"

# The same over the loopback browser bridge, timed from Node (a precise clock).
read -r web_median web_p99 < <(node "$root/bench/shell-web.mjs" "$build/shell/vessa-reader-web")
echo "bound-method round trip over vessa-reader-web (1000 calls from Node, one connection):"
echo "  median ${web_median} ms, 99th percentile ${web_p99} ms"

# A 10 MB book's cache entry (3,000 chapters of Chinese text) over both
# bridges, beside a plain read of the file and the parse the page does anyway.
node -e '
  const fs = require("fs"), dir = process.argv[1] + "/.vessa-reader/bookcache"
  fs.mkdirSync(dir, { recursive: true })
  const para = "他走进院子，看见一棵老槐树，树下坐着几个人，正在说话。"
  const chapters = Array.from({ length: 3000 }, (_, i) => ({
    title: "第" + (i + 1) + "章", content: "",
    paragraphs: Array.from({ length: 38 }, (_, k) => para + k) }))
  fs.writeFileSync(dir + "/b1.json", JSON.stringify({ chapters, heights: [] }))
' "$home"
read -r read_ms web_call web_parse big_chars < <(
  node "$root/bench/shell-web-bigcall.mjs" "$build/shell/vessa-reader-web" "$home" b1 5)
read -r win_call win_parse _ win_save win_load_task win_save_task < <("$bench" bigcall b1 5)
# A save's floor: copying the file (the save also flushes it to disk).
copies=()
for _ in 1 2 3 4 5; do
  t=$(now_ms); cp "$home/.vessa-reader/bookcache/b1.json" "$home/copy.json"; copies+=($(($(now_ms) - t)))
done
copy_ms=$(printf '%s\n' "${copies[@]}" | median)
echo "LoadBookCache of a $(($(stat -c %s "$home/.vessa-reader/bookcache/b1.json") / 1000000)) MB entry ($big_chars characters), median of 5:"
echo "  plain read of the file:        ${read_ms} ms"
echo "  JSON parse of its text:        ${web_parse} ms (Chromium), ${win_parse} ms (WebKit)"
echo "  the call, to the entry's object in the page (its parse included):"
awk -v r="$read_ms" -v wc="$web_call" -v wp="$web_parse" -v gc="$win_call" -v gp="$win_parse" 'BEGIN {
  printf "  loopback bridge (Chromium):    %s ms, %.2fx read + parse (goal <= 2x)\n", wc, wc / (r + wp)
  printf "  reader window:                 %s ms, %.2fx read + parse (goal <= 2x)\n", gc, gc / (r + gp)
}'
echo "SaveBookCache of the same text from the reader window, median of 5: ${win_save} ms (cp of the file: ${copy_ms} ms)"
echo "  the page's longest task: ${win_load_task} ms while loading, ${win_save_task} ms while saving (goal: none over 50 ms)"

# Stripped sizes.
echo "stripped executable size:"
for exe in vessa-reader vessa-reader-web; do
  strip -o "$home/$exe" "$build/shell/$exe"
  echo "  $exe: $(($(stat -c %s "$home/$exe") / 1024)) KiB"
done
