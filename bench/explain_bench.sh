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
. "$root/bench/common.sh"
size="${1:-large}"
input="/tmp/kel-bench-$size"

"$root/scripts/setup" time  # /usr/bin/time
bench_build kel
kel="$build/src/cli/kel"

bench_input "$size" "$input"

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
