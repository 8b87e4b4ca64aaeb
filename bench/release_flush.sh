#!/usr/bin/env bash
# What making a release durable costs: cold and no-change builds of the bench
# input as development builds (no flush) and as releases (every file and
# folder of the target flushed), alternating, best of N each.
#
#   bench/release_flush.sh [small|large] [N]      (defaults: large, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
size="${1:-large}"
runs="${2:-3}"
pristine="/tmp/kel-bench-$size"
work=$(mktemp -d /tmp/kel-release-flush.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

"$root/scripts/setup" time  # /usr/bin/time
bench_build kel
bench_input "$size" "$pristine"

seconds() { /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null; cat "$work/time"; }
best() { sort -n | head -1; }

for kind in dev release; do : > "$work/cold-$kind"; : > "$work/again-$kind"; done
for _ in $(seq "$runs"); do
  for kind in dev release; do
    flag=""; [ "$kind" = release ] && flag="--release"
    rm -rf "$work/out" "$work/cache"
    sync
    seconds "$build/src/cli/kel" build "$pristine" "$work/out" $flag >> "$work/cold-$kind"
    seconds "$build/src/cli/kel" build "$pristine" "$work/out" $flag >> "$work/again-$kind"
  done
done
for step in cold again; do
  dev=$(best < "$work/$step-dev")
  release=$(best < "$work/$step-release")
  label=$([ "$step" = cold ] && echo "cold build" || echo "nothing changed")
  awk -v l="$label" -v d="$dev" -v r="$release" \
    'BEGIN { printf "%-16s dev %6.2fs  release %6.2fs  ratio %.2f\n", l, d, r, r / d }'
done
