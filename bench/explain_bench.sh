#!/usr/bin/env bash
# Times `kel explain --json` against `kel compose` on the largest system of a
# synthetic input (both to /dev/null), with peak memory.
# Goals: explain takes at most 3x the time and 4x the peak memory of compose.
#
#   bench/explain_bench.sh [small|large]      (default: large)
#
# Inputs are generated once into /tmp/kel-bench-<size> (as bench/build_bench.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size="${1:-large}"
build="${KEL_BENCH_BUILD_DIR:-$root/build-bench}"
input="/tmp/kel-bench-$size"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_APP=OFF -DKEL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target kel >/dev/null
kel="$build/src/cli/kel"

if [ ! -d "$input" ]; then
  echo "generating $input ..."
  python3 "$root/bench/gen_input.py" "$size" "$input"
fi

# The system whose parts tree holds the most bytes.
system=$(for folder in "$input"/*/; do
  printf '%s %s\n' "$(du -s --apparent-size -B1 "$folder/system" | cut -f1)" "${folder%/}"
done | sort -n | tail -1 | cut -d' ' -f2)
echo "system: $system ($(du -sh --apparent-size "$system/system" | cut -f1) in $(find "$system/system" -type f | wc -l) files)"
echo "leaves: $("$kel" explain "$system" --json 2>/dev/null | grep -c '^{"pointer"')"

# Seconds per run, best of three rounds of ten runs (one run of a system this
# size is below the resolution of /usr/bin/time), and the peak RSS in KB of one
# run: prints "seconds peak_kb".
measure() {
  local best="" start end seconds
  for round in 1 2 3; do
    start=$(date +%s%N)
    for run in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null 2>/dev/null; done
    end=$(date +%s%N)
    seconds=$(awk "BEGIN{printf \"%.4f\", ($end - $start) / 1e10}")
    if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then best=$seconds; fi
  done
  /usr/bin/time -f "%M" -o /tmp/kel-explain-bench-time "$@" >/dev/null 2>/dev/null
  echo "$best $(cat /tmp/kel-explain-bench-time)"
}

read -r compose_s compose_kb < <(measure "$kel" compose "$system")
read -r explain_s explain_kb < <(measure "$kel" explain "$system" --json)
echo "kel compose:          ${compose_s}s, peak RSS ${compose_kb} KB"
echo "kel explain --json:   ${explain_s}s, peak RSS ${explain_kb} KB"
awk "BEGIN{printf \"ratio time:           %.2f (goal: at most 3)\n\", $explain_s / $compose_s}"
awk "BEGIN{printf \"ratio peak memory:    %.2f (goal: at most 4)\n\", $explain_kb / $compose_kb}"
