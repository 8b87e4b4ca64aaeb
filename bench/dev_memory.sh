#!/usr/bin/env bash
# Resident memory of `kel dev` once its first build has ended: the loop lives
# for hours after it, so what that build leaves resident is what the author's
# machine carries. Each run starts `kel dev INPUT TARGET --no-serve` on an
# empty target with no build state, waits for the line after the first build,
# reads VmRSS (and the peak, VmHWM) from /proc, then stops it with Ctrl-C.
#
#   bench/dev_memory.sh [small|large] [RUNS]     (default: large 3)
#
# KEL_DEV_JOBS (default 2) is its -j. The input is generated once into
# /tmp/kel-bench-<size>, as for build_bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
size="${1:-large}"
runs="${2:-3}"
jobs="${KEL_DEV_JOBS:-2}"
input="/tmp/kel-bench-$size"
scratch=$(mktemp -d /tmp/kel-dev-memory.XXXXXX)
dev_pid=""
cleanup() {
  if [ -n "$dev_pid" ]; then kill -INT "$dev_pid" 2>/dev/null || true; wait "$dev_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

bench_build kel
bench_input "$size" "$input"

status_kb() {  # a field of /proc/PID/status, in kB
  sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"
}

for run in $(seq 1 "$runs"); do
  rm -rf "$scratch/out" "$scratch/cache"
  log="$scratch/dev.log"
  XDG_CACHE_HOME="$scratch/cache" "$build/src/cli/kel" dev "$input" "$scratch/out" --no-serve -j"$jobs" \
    > "$log" 2>&1 &
  dev_pid=$!
  # The line after a build starts with its time of day.
  until grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2} ' "$log"; do
    kill -0 "$dev_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  sleep 1  # let the build's threads finish handing memory back
  rss=$(status_kb "$dev_pid" VmRSS)
  peak=$(status_kb "$dev_pid" VmHWM)
  kill -INT "$dev_pid"
  wait "$dev_pid" || true
  dev_pid=""
  echo "run $run: $(grep -E '^[0-9]{2}:[0-9]{2}:[0-9]{2} ' "$log" | head -1)"
  echo "run $run: kel dev after its first build: VmRSS $((rss / 1024)) MB, peak (VmHWM) $((peak / 1024)) MB"
done
