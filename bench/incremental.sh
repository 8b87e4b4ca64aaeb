#!/usr/bin/env bash
# Times incremental builds on the bench input against a cold build of it, in
# one run: a cold build (empty target, no build state), then one edit per
# step, each followed by a build. Prints each step's wall time and its ratio
# to the cold build, its CPU time (user + system, steadier than the wall time
# on a busy machine) and its peak RSS; then the build state's size against
# the output folder's.
#
#   bench/incremental.sh [small|large]      (default: large)
#
# The input is generated once into /tmp/kel-bench-<size> and copied, so the
# edits never touch it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
size="${1:-large}"
pristine="/tmp/kel-bench-$size"
work=$(mktemp -d /tmp/kel-incremental.XXXXXX)
trap 'rm -rf "$work"' EXIT
input="$work/in"
output="$work/out"
export XDG_CACHE_HOME="$work/cache"

"$root/scripts/setup" time  # /usr/bin/time
bench_build kel
bench_input "$size" "$pristine"
cp -a "$pristine" "$input"
sync

# Prints the build's wall seconds, CPU seconds (user + system) and peak RSS
# in MB; the peak also goes to $work/peaks.
timed_build() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$build/src/cli/kel" build "$input" "$output" >/dev/null
  read -r seconds user system peak_kb < "$work/time"
  echo "$peak_kb" >> "$work/peaks"
  echo "$seconds $(awk "BEGIN{print $user + $system}") $((peak_kb / 1024))"
}

resources="$input/system_0/resource_instances"
first_resource=$(ls "$resources" | sort | sed -n 1p)
# The edits spread over the systems, where there are several (`small` has one):
# resources of the first, a part of the second, an output of the last.
systems=$(ls "$input" | sort)
part_system=$(echo "$systems" | sed -n 2p)
part_system="${part_system:-$(echo "$systems" | sed -n 1p)}"
last_system=$(echo "$systems" | tail -1)
part=$(find "$input/$part_system/system" -name '*.json' ! -name 'system.kel.json' | sort | sed -n 1p)

# The copy's files are new to the file system (their change times are now),
# while an author's files are older than the timestamp granularity between
# saves: a build right after the copy would have to read them all again.
sleep 2.5
read -r cold cold_cpu cold_peak <<< "$(timed_build)"
printf '%-58s %7.2fs  cpu %7.2fs  %5d MB\n' "cold build (empty target, no state)" "$cold" \
  "$cold_cpu" "$cold_peak"
step() {
  local label=$1
  local seconds cpu peak
  read -r seconds cpu peak <<< "$(timed_build)"
  printf '%-58s %7.3fs  cpu %7.3fs  %5d MB  ratio %.3f\n' "$label" "$seconds" "$cpu" "$peak" \
    "$(awk "BEGIN{print $seconds / $cold}")"
}

# The edits below come some seconds after the build, as an author's do.
sleep 2.5
step "nothing changed"

python3 - "$resources/$first_resource" <<'PY'
import json, sys
path = sys.argv[1]
value = json.load(open(path))
value["bench_edit"] = value.get("bench_edit", 0) + 1
json.dump(value, open(path, "w"))
PY
step "one resource's value changed"

python3 - "$part" <<'PY'
import json, sys
path = sys.argv[1]
value = json.load(open(path))
if isinstance(value, dict):
    value["bench_edit"] = 1
else:
    value.append({"id": "bench_edit", "value": 1})
json.dump(value, open(path, "w"))
PY
step "one part file changed"

echo '{"name": "Bench Added", "resource_id": "gear", "updated_at": "2026-01-01"}' > "$resources/zz_bench_added.json"
step "one resource added"

rm "$resources/$(ls "$resources" | sort | sed -n 2p)"
step "one resource removed"

third="$resources/$(ls "$resources" | sort | sed -n 3p)"
python3 - "$third" <<'PY'
import os, re, sys
path = sys.argv[1]
info = os.stat(path)
data = bytearray(open(path, "rb").read())
at = re.search(rb'"id":\s*"source",\s*"value":\s*"', data).end()
data[at] = ord("X") if data[at] != ord("X") else ord("Y")   # a letter of a text: same size
with open(path, "r+b") as f:
    f.write(bytes(data))
os.utime(path, ns=(info.st_atime_ns, info.st_mtime_ns))        # old time back
PY
step "one resource changed in place, same size, old time back"

rm "$(find "$output/$last_system/resources" -name '*.kel' | sort | sed -n 1p)"
step "one output deleted by hand"

state=$(du -sb "$XDG_CACHE_HOME/kel" | cut -f1)
out=$(du -sb "$output" | cut -f1)
printf 'build state on disk: %d MB, output folder: %d MB, ratio %.2f\n' \
  $((state / 1048576)) $((out / 1048576)) "$(awk "BEGIN{print $state / $out}")"
printf 'peak RSS of any build: %d MB\n' $(($(sort -n "$work/peaks" | tail -1) / 1024))
