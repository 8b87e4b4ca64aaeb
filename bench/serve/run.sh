#!/usr/bin/env bash
# Load test of `kel serve` against nginx on loopback, side by side: wrk with
# 64 connections for DURATION seconds on "systems.json" (about 1 KB:
# requests per second) and on a 50 MB file (bytes per second).
#
#   bench/serve/run.sh [DURATION]          (default 10)
#
# KEL: the kel binary (default $KEL_BUILD_DIR/src/cli/kel, else build/src/cli/kel).
# KEL_BENCH_PORT / KEL_BENCH_NGINX_PORT: loopback ports (default 19190 / 19191).
# KEL_BENCH_ROUNDS: measurements per server and file, alternating; the best
# counts, because the machine is shared (default 2).
#
# Both servers listen on 127.0.0.1 only and kel sends no announcements. nginx
# runs in the foreground from a minimal config in a temporary folder and is
# stopped at the end, like kel.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
duration="${1:-10}"
kel="${KEL:-${KEL_BUILD_DIR:-$root/build}/src/cli/kel}"
kel_port="${KEL_BENCH_PORT:-19190}"
nginx_port="${KEL_BENCH_NGINX_PORT:-19191}"
rounds="${KEL_BENCH_ROUNDS:-2}"
connections=64

[ -x "$kel" ] || { echo "kel not found at $kel (build the kel target or set KEL)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is needed (Debian package: wrk)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is needed (Debian package: nginx-light)" >&2; exit 1; }

work=$(mktemp -d /tmp/kel-serve-bench.XXXXXX)
chmod 755 "$work"  # nginx workers started by root read as an unprivileged user
kel_pid=""
nginx_pid=""
cleanup() {
  [ -n "$kel_pid" ] && kill -INT "$kel_pid" 2>/dev/null && wait "$kel_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The served folder: a systems catalogue of about 1 KB and a 50 MB package.
folder="$work/served"
mkdir -p "$folder"
python3 - "$folder/systems.json" <<'PY'
import json, sys
systems = [{"id": f"system_{i}", "name": f"Game System {i}", "version": "dev",
            "min_app_version": "1.0.0", "path": f"system_{i}/system.kel"} for i in range(8)]
text = json.dumps({"systems": systems}, indent=2)
open(sys.argv[1], "w").write(text)
PY
head -c $((50 * 1024 * 1024)) /dev/urandom > "$folder/system.kel"
chmod 644 "$folder"/*
echo "served folder: systems.json $(stat -c %s "$folder/systems.json") bytes, system.kel $(stat -c %s "$folder/system.kel") bytes"

# nginx: defaults except what a fair static-file comparison needs.
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/json json; application/octet-stream kel; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $folder;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!

"$kel" serve --bind 127.0.0.1 --port "$kel_port" --no-announce "$folder" > "$work/kel.log" 2>&1 &
kel_pid=$!

wait_for() {
  for _ in $(seq 50); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  cat "$work/kel.log" "$work/nginx/logs/error.log" >&2 || true
  exit 1
}
wait_for "http://127.0.0.1:$kel_port/systems.json"
wait_for "http://127.0.0.1:$nginx_port/systems.json"

# Both must serve the same bytes, or the comparison means nothing.
for port in "$kel_port" "$nginx_port"; do
  curl -sf "http://127.0.0.1:$port/system.kel" | cmp -s - "$folder/system.kel" ||
    { echo "port $port serves a different system.kel" >&2; exit 1; }
done

# wrk reports sizes in binary units ("1.21GB").
to_number() {
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    m = (u == "KB") ? 1024 : (u == "MB") ? 1048576 : (u == "GB") ? 1073741824 : (u == "TB") ? 1099511627776 : 1
    printf "%.0f", n * m }'
}

# Prints "requests_per_second bytes_per_second" of one wrk run.
measure() {
  local out
  out=$(wrk -t2 -c"$connections" -d"${duration}s" --timeout 30s "$1")
  echo "$out" | sed 's/^/    /' >&2
  if echo "$out" | grep -q "Non-2xx\|Socket errors"; then echo "    (errors above)" >&2; fi
  local rps transfer
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  transfer=$(echo "$out" | awk '/^Transfer\/sec:/ {print $2}')
  echo "$rps $(to_number "$transfer")"
}

best() { sort -g | tail -1; }

declare -A results
for target in systems.json system.kel; do
  for round in $(seq "$rounds"); do
    for server in kel nginx; do
      port=$kel_port
      [ "$server" = nginx ] && port=$nginx_port
      echo "== $server $target (round $round)" >&2
      read -r rps bps < <(measure "http://127.0.0.1:$port/$target")
      results[$server,$target,rps]+="$rps "
      results[$server,$target,bps]+="$bps "
    done
  done
done

pick() { tr ' ' '\n' <<<"${results[$1]}" | grep -v '^$' | best; }
kel_rps=$(pick "kel,systems.json,rps")
nginx_rps=$(pick "nginx,systems.json,rps")
kel_bps=$(pick "kel,system.kel,bps")
nginx_bps=$(pick "nginx,system.kel,bps")

echo
echo "Best of $rounds runs, $connections connections, ${duration} s each, loopback:"
awk -v kr="$kel_rps" -v nr="$nginx_rps" -v kb="$kel_bps" -v nb="$nginx_bps" 'BEGIN {
  printf "  %-32s %14s %14s %7s\n", "", "kel", "nginx", "ratio"
  printf "  %-32s %14.0f %14.0f %7.2f\n", "systems.json requests/s", kr, nr, kr / nr
  printf "  %-32s %14.1f %14.1f %7.2f\n", "system.kel (50 MB) MiB/s", kb / 1048576, nb / 1048576, kb / nb
  ok = (kr >= 0.8 * nr && kb >= 0.8 * nb)
  printf "  goal (at least 0.8 of nginx on both): %s\n", ok ? "met" : "NOT met"
}'
