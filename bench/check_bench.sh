#!/usr/bin/env bash
# Times `kel check` against a cold `kel build` of the same synthetic input:
# the check reads, decodes and composes everything a build does but
# compresses and writes nothing. Goal: at most 0.5x the build.
#
#   bench/check_bench.sh [small|large]      (default: large)
#
# CPU time (user + system) is compared, best of three runs each, because on a
# busy machine wall time says more about the neighbours than about kel; wall
# time is printed too. Inputs are generated once into /tmp/kel-bench-<size>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
size="${1:-large}"
input="/tmp/kel-bench-$size"
output="/tmp/kel-bench-$size-check-out"
kel="$build/src/cli/kel"

bench_build kel
bench_input "$size" "$input"
echo "input: $(du -sh --apparent-size "$input" | cut -f1) in $(find "$input" -type f | wc -l) files"

# Runs "$@" three times and prints the best "cpu_seconds wall_seconds peak_kb";
# $before runs ahead of each run, untimed.
best_of_three() {
  local best="" best_wall="" best_kb="" cpu
  for run in 1 2 3; do
    eval "$before"
    /usr/bin/time -f "%U %S %e %M" -o /tmp/kel-check-bench-time "$@" >/dev/null 2>&1 || true
    read -r user system wall kb < /tmp/kel-check-bench-time
    cpu=$(awk "BEGIN{printf \"%.2f\", $user + $system}")
    if [ -z "$best" ] || awk "BEGIN{exit !($cpu < $best)}"; then
      best=$cpu best_wall=$wall best_kb=$kb
    fi
  done
  echo "$best $best_wall $best_kb"
}

# A cold build each time: an empty target and no build state.
export XDG_CACHE_HOME="/tmp/kel-bench-$size-check-cache"
before='rm -rf "$output" "$XDG_CACHE_HOME"; sync'
read -r build_cpu build_wall build_kb < <(best_of_three "$kel" build "$input" "$output")
before=':'
read -r check_cpu check_wall check_kb < <(best_of_three "$kel" check "$input" --format json)
rm -rf "$output" "$XDG_CACHE_HOME"

echo "problems found: $("$kel" check "$input" | tail -1)"
echo "kel build (cold, best of 3):  ${build_cpu}s CPU, ${build_wall}s wall, peak RSS $((build_kb / 1024)) MB"
echo "kel check (best of 3):        ${check_cpu}s CPU, ${check_wall}s wall, peak RSS $((check_kb / 1024)) MB"
awk "BEGIN{printf \"ratio check/build, CPU:       %.2f (goal: at most 0.5)\n\", $check_cpu / $build_cpu}"
awk "BEGIN{printf \"ratio check/build, wall:      %.2f\n\", $check_wall / $build_wall}"
