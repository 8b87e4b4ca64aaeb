#!/usr/bin/env bash
# Peak memory and wall time of archiving a large folder into a
# "resources.kel.gzip", for several compression settings.
#
#   bench/archive_memory.sh [SIZE_MB]        (default 200)
#
# KEL_BENCH_RANDOM_PERCENT (default 25) is the share of incompressible bytes.
#
# Needs the kel_archive_bench tool (bench/CMakeLists.txt); set KEL_ARCHIVE_BENCH
# to its path when it is not in $KEL_BUILD_DIR/bench or build/bench. The folder
# is generated once under /tmp/kel-archive-bench-<percent> and reused; delete it to
# regenerate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb="${1:-200}"
random_percent="${KEL_BENCH_RANDOM_PERCENT:-25}"
tool="${KEL_ARCHIVE_BENCH:-${KEL_BUILD_DIR:-$root/build}/bench/kel_archive_bench}"
work="/tmp/kel-archive-bench-$random_percent"
folder="$work/resources"
target="$work/out/resources.kel.gzip"

if [ -z "${KEL_ARCHIVE_BENCH:-}" ] && [ -f "${KEL_BUILD_DIR:-$root/build}/CMakeCache.txt" ]; then
  cmake --build "${KEL_BUILD_DIR:-$root/build}" --target kel_archive_bench >/dev/null
fi
[ -x "$tool" ] || { echo "kel_archive_bench not found at $tool (build it or set KEL_ARCHIVE_BENCH)" >&2; exit 1; }
"$root/scripts/setup" time  # /usr/bin/time

if [ "$(cat "$work/size_mb" 2>/dev/null)" != "$size_mb" ]; then
  echo "generating a ${size_mb} MB folder in $folder ..."
  rm -rf "$work"
  mkdir -p "$folder"
  # JSON-like text in files of 1 KB to 400 KB plus one large file (a tenth of
  # the folder), and the given share of random bytes that do not compress.
  python3 - "$folder" "$size_mb" "$random_percent" <<'PY'
import json, os, random, sys
folder, total = sys.argv[1], int(sys.argv[2]) * 1_000_000
rng = random.Random(1)
words = ["fire", "ice", "storm", "shadow", "ember", "arcane", "blade", "ward", "spirit", "stone",
         "gale", "venom", "radiant", "hollow", "iron", "moon", "thorn", "echo", "rune", "ash"]
def resource(i):
    name = " ".join(rng.choice(words) for _ in range(rng.randint(1, 3)))
    return {"resource_id": f"{name.replace(' ', '_')}_{i}", "name": name.title(),
            "source": rng.choice(["Core Rules", "Ember Realms", "Clockwork Skies"]),
            "level": rng.randint(0, 9), "cost": round(rng.uniform(0, 500), 2),
            "tags": rng.sample(words, rng.randint(0, 5)),
            "description": " ".join(rng.choice(words) for _ in range(rng.randint(10, 80))),
            "stats": [{"id": w, "value": rng.randint(-5, 30)} for w in rng.sample(words, 4)]}
def text_file(path, size):
    items, length = [], 0
    while length < size:
        item = resource(rng.randint(0, 10**6)); items.append(item); length += len(json.dumps(item)) + 40
    with open(path, "w") as f: json.dump({"resources": items}, f, indent=2)
    return os.path.getsize(path)
written, n = 0, 0
written += text_file(os.path.join(folder, "all_resources.json"), total // 10)  # the largest file
random_share = total * int(sys.argv[3]) // 100
while written < total:
    sub = os.path.join(folder, f"group_{n % 16:02d}"); os.makedirs(sub, exist_ok=True)
    if random_share > 0 and n % 7 == 0:
        size = rng.randint(64_000, 4_000_000)
        with open(os.path.join(sub, f"blob_{n}.bin"), "wb") as f: f.write(rng.randbytes(size))
        written += size; random_share -= size
    else:
        written += text_file(os.path.join(sub, f"resource_{n}.kel.json"), rng.randint(1_000, 400_000))
    n += 1
PY
  echo "$size_mb" > "$work/size_mb"
fi

folder_bytes=$(du -sb --apparent-size "$folder" | cut -f1)
file_count=$(find "$folder" -type f | wc -l)
largest=$(find "$folder" -type f -printf '%s\n' | sort -n | tail -1)
awk -v n="$file_count" -v b="$folder_bytes" -v l="$largest" -v t="$(nproc)" \
  'BEGIN { printf "folder: %d files, %.1f MB, largest file %.1f MB; %d hardware threads\n", n, b / 1e6, l / 1e6, t }'
mkdir -p "$(dirname "$target")"

run() {
  local label="$1"; shift
  local log
  log=$(mktemp)
  /usr/bin/time -v "$tool" "$folder" "$target" "$@" 2>"$log" | sed "s/^/  /"
  local rss wall cpu
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
  cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {sum += $2} END {print sum}' "$log")
  awk -v label="$label" -v rss="$rss" -v wall="$wall" -v cpu="$cpu" \
    'BEGIN { printf "  %-36s peak RSS %6.1f MB  wall %s  cpu %.1fs\n", label, rss / 1000, wall, cpu }'
  gzip -t "$target" || echo "  !! gzip -t rejected the archive"
  rm -f "$log"
}

run "blocks in one thread (threads 1)" --threads 1
run "parallel, default (256 KiB blocks)"
for block in 131072 524288 1048576; do
  run "parallel, $((block / 1024)) KiB blocks" --block-size "$block"
done
