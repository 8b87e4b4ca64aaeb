#!/usr/bin/env bash
# The dev loop as an author feels it, measured on `kel dev` on loopback (no
# announcements):
#   - save-to-served: from a part file's save to the new bytes over HTTP,
#     median of 20 edits on the starter pack (goal: under 50 ms);
#   - idle: CPU time of `kel dev` over 60 s without changes (goal: under 1 %
#     of one core, so no busy polling while notifications work);
#   - large: median of 10 edits on the `large` bench input against a cold
#     `kel build --full` of it in the same run (goal: at most 0.10x).
#
#   bench/dev_loop.sh [starter|idle|large|all]     (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
what="${1:-all}"
scratch=$(mktemp -d /tmp/kel-dev-loop.XXXXXX)
export XDG_CACHE_HOME="$scratch/cache"  # the build state of these runs only
dev_pid=""
cleanup() {
  if [ -n "$dev_pid" ]; then kill -TERM "$dev_pid" 2>/dev/null || true; wait "$dev_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

bench_build kel kel_dev_loop_latency
kel="$build/src/cli/kel"
latency="$build/bench/kel_dev_loop_latency"

# Starts `kel dev INPUT TARGET` on a free loopback port; sets dev_pid and port.
start_dev() {
  local log="$scratch/dev.log"
  "$kel" dev "$1" "$2" --bind 127.0.0.1 --port 0 --no-announce > "$log" 2>&1 &
  dev_pid=$!
  for _ in $(seq 1 600); do
    # The server starts once the first build has ended.
    if grep -q "^🚀 Local server started" "$log" 2>/dev/null; then break; fi
    sleep 0.1
  done
  port=$(sed -n 's/^🚀 Local server started on http:\/\/localhost:\([0-9]*\)$/\1/p' "$log" | head -1)
  [ -n "$port" ] || { cat "$log" >&2; exit 1; }
}

stop_dev() {
  kill -TERM "$dev_pid"
  wait "$dev_pid" || true
  dev_pid=""
}

cpu_ticks() {  # utime + stime of a process, in clock ticks
  awk '{print $14 + $15}' "/proc/$1/stat"
}

if [ "$what" = starter ] || [ "$what" = idle ] || [ "$what" = all ]; then
  cp -r "$root/examples/starter-pack" "$scratch/starter"
  start_dev "$scratch/starter" "$scratch/starter-out"
  if [ "$what" != idle ]; then
    echo "== starter pack: save to served (20 edits)"
    "$latency" "$port" "$scratch/starter/ember-realms/system/name.json" \
      /ember-realms/system.composed.json 20 | tail -1
  fi
  if [ "$what" != starter ]; then
    echo "== idle: CPU time of kel dev over 60 s without changes"
    sleep 2
    before=$(cpu_ticks "$dev_pid")
    sleep 60
    after=$(cpu_ticks "$dev_pid")
    hz=$(getconf CLK_TCK)
    awk -v t=$((after - before)) -v hz="$hz" \
      'BEGIN { printf "idle_cpu_seconds=%.3f idle_cpu_percent=%.3f (goal: under 1)\n", t / hz, 100 * t / hz / 60 }'
  fi
  stop_dev
fi

if [ "$what" = large ] || [ "$what" = all ]; then
  pristine="/tmp/kel-bench-large"
  bench_input large "$pristine"
  # Edits go to a copy: other benchmarks share the generated input.
  input="$scratch/large-in"
  cp -a "$pristine" "$input"
  marker="$input/system_0/system/bench_marker.json"
  echo '"bench"' > "$marker"
  echo "== large: cold build"
  start=$(date +%s.%N)
  "$kel" build "$input" "$scratch/large-cold" --full > /dev/null
  cold=$(echo "$(date +%s.%N) - $start" | bc)
  echo "cold_build_seconds=$cold"
  echo "== large: save to served (10 edits)"
  start_dev "$input" "$scratch/large-out"
  result=$("$latency" "$port" "$marker" /system_0/system.composed.json 10 | tail -1)
  echo "$result"
  median=$(echo "$result" | sed -n 's/^median_ms=\([0-9.]*\).*/\1/p')
  awk -v m="$median" -v c="$cold" 'BEGIN { printf "ratio median/cold: %.3f (goal: at most 0.10)\n", m / 1000 / c }'
  stop_dev
fi
