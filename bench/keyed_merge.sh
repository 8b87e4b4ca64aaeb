#!/usr/bin/env bash
# Wall time and peak memory of `kel compose` on one "stats" part whose
# elements all share one id, so that every element merges into the first.
#
#   bench/keyed_merge.sh [REPEATS...]        (default: 10000 20000)
#
# Goal: time and memory grow linearly; 20,000 repeats in under 1 s and 100 MB.
# KEL_BENCH_MEMORY_KB (default 8000000) caps the address space of each run, so
# a build that grows with the square fails instead of taking the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEL_BUILD_DIR:-$root/build}"
kel="${KEL_EXECUTABLE:-$build/src/cli/kel}"
cap_kb="${KEL_BENCH_MEMORY_KB:-8000000}"
[ "$#" -gt 0 ] || set -- 10000 20000

if [ -z "${KEL_EXECUTABLE:-}" ] && [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target kel >/dev/null
fi
[ -x "$kel" ] || { echo "kel not found at $kel (build it or set KEL_EXECUTABLE)" >&2; exit 1; }
"$root/scripts/setup" time  # /usr/bin/time

for repeats in "$@"; do
  system="/tmp/kel-keyed-merge-$repeats/s"
  if [ ! -f "$system/system/stats.json" ]; then
    mkdir -p "$system/system"
    echo '{"id":"s","name":"S","stats":[]}' > "$system/system/system.kel.json"
    python3 -c 'import json,sys;print(json.dumps([{"id":"x","k%d"%i:i} for i in range(int(sys.argv[1]))]))' \
      "$repeats" > "$system/system/stats.json"
  fi
  if (ulimit -v "$cap_kb"; /usr/bin/time -f "%e %M" -o /tmp/kel-keyed-merge-time \
      "$kel" compose "$system" >/tmp/kel-keyed-merge-out 2>/dev/null); then
    read -r seconds peak_kb < /tmp/kel-keyed-merge-time
    members=$(python3 -c 'import json;print(len(json.load(open("/tmp/kel-keyed-merge-out"))["stats"][0]))')
    echo "$repeats repeats: ${seconds}s, peak RSS $((peak_kb / 1024)) MB, merged element has $members members"
  else
    echo "$repeats repeats: failed within the ${cap_kb} KB address-space cap"
  fi
done
