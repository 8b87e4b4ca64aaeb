#!/usr/bin/env bash
# Times `kel build` on a synthetic input against the single-core zlib floor:
# one thread compressing, with plain zlib at level 6, the same bytes the build
# compresses (every package and archive it writes, inflated again).
#
#   bench/build_bench.sh [small|large]      (default: large)
#
# Inputs are generated once into /tmp/kel-bench-<size>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
size="${1:-large}"
input="/tmp/kel-bench-$size"
output="/tmp/kel-bench-$size-out"

"$root/scripts/setup" time  # /usr/bin/time
bench_build kel kel_zlib_floor

bench_input "$size" "$input"
echo "input: $(du -sh --apparent-size "$input" | cut -f1) in $(find "$input" -type f | wc -l) files"

best=""
# A cold build each time: an empty target and no build state.
export XDG_CACHE_HOME="/tmp/kel-bench-$size-cache"
for run in 1 2 3; do
  rm -rf "$output" "$XDG_CACHE_HOME"
  sync
  /usr/bin/time -f "%e %M" -o /tmp/kel-bench-time "$build/src/cli/kel" build "$input" "$output" >/dev/null
  read -r seconds peak_kb < /tmp/kel-bench-time
  echo "run $run: kel build ${seconds}s, peak RSS $((peak_kb / 1024)) MB"
  if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; best_peak=$peak_kb; fi
done

floor_best=""
for run in 1 2 3; do
  floor=$("$build/bench/kel_zlib_floor" "$output" | sed -n 's/^floor_seconds=\([0-9.]*\).*/\1/p')
  if [ -z "$floor_best" ] || awk "BEGIN{exit !($floor < $floor_best)}"; then floor_best=$floor; fi
done
"$build/bench/kel_zlib_floor" "$output"

echo "kel build (best of 3):        ${best}s, peak RSS $((best_peak / 1024)) MB"
echo "single-core zlib floor:       ${floor_best}s"
awk "BEGIN{printf \"ratio build/floor:           %.2f (goal: at most 0.70)\n\", $best / $floor_best}"
