#!/usr/bin/env bash
# Load test of `kel serve` against nginx on loopback, side by side, in one run:
#
# - Throughput: wrk with 64 and with 512 connections for DURATION seconds on
#   "systems.json" (about 1 KB: requests per second) and on a 50 MB file
#   (bytes per second). The goal is a ratio to nginx of at least 1.0 in every
#   row.
# - Lock-out: with 2,000 idle and 500 slowloris connections open (one header
#   byte every 5 s, reopened when closed; bench/serve/crowd.py), the time of a
#   normal request, five times a second apart. The goal is 100 ms at most.
# - Memory: peak resident memory of each server with those 2,500 connections.
#
#   bench/serve/run.sh [DURATION]          (default 10)
#
# KEL: the kel binary (default $KEL_BUILD_DIR/src/cli/kel, else build/src/cli/kel).
# KEL_BENCH_PORT / KEL_BENCH_NGINX_PORT: loopback ports (default 19190 / 19191).
# KEL_BENCH_ROUNDS: measurements per server and row, alternating; the best
# counts, because the machine is shared (default 2).
#
# Both servers listen on 127.0.0.1 only and kel sends no announcements. nginx
# runs in the foreground from a minimal config in a temporary folder and is
# stopped at the end, like kel. nginx gets enough worker connections and open
# files for the crowd, so that its figures are not those of its limits.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
duration="${1:-10}"
kel="${KEL:-${KEL_BUILD_DIR:-$root/build}/src/cli/kel}"
kel_port="${KEL_BENCH_PORT:-19190}"
nginx_port="${KEL_BENCH_NGINX_PORT:-19191}"
rounds="${KEL_BENCH_ROUNDS:-2}"
idle_crowd=2000
slow_crowd=500

[ -x "$kel" ] || { echo "kel not found at $kel (build the kel target or set KEL)" >&2; exit 1; }
# The load generator and the reference server. Debian's nginx package also
# enables its default site on port 80; this bench runs nginx from a config of
# its own.
"$root/scripts/setup" wrk nginx-light curl python3
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/kel-serve-bench.XXXXXX)
chmod 755 "$work"  # nginx workers started by root read as an unprivileged user
kel_pid=""
nginx_pid=""
crowd_pid=""
cleanup() {
  [ -n "$crowd_pid" ] && kill "$crowd_pid" 2>/dev/null && wait "$crowd_pid" 2>/dev/null || true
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
worker_rlimit_nofile 20000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 8192; }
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

# The crowd and wrk open thousands of sockets.
ulimit -n "$(ulimit -Hn)"

# Prints "requests_per_second bytes_per_second" of one wrk run with $2
# connections.
measure() {
  local out
  out=$(wrk -t2 -c"$2" -d"${duration}s" --timeout 30s "$1")
  echo "$out" | sed 's/^/    /' >&2
  if echo "$out" | grep -q "Non-2xx\|Socket errors"; then echo "    (errors above)" >&2; fi
  local rps transfer
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  transfer=$(echo "$out" | awk '/^Transfer\/sec:/ {print $2}')
  echo "$rps $(to_number "$transfer")"
}

best() { sort -g | tail -1; }
port_of() { if [ "$1" = nginx ]; then echo "$nginx_port"; else echo "$kel_port"; fi; }

# Peak resident memory in KiB of a process and its children (nginx's workers).
peak_rss() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

# First, while both servers are fresh: the peak memory is then that of the
# crowd, not of the throughput runs.
declare -A lockout memory
for server in kel nginx; do
  port=$(port_of $server)
  echo "== $server: $idle_crowd idle and $slow_crowd slowloris connections" >&2
  coproc CROWD { exec python3 "$root/bench/serve/crowd.py" "$port" "$idle_crowd" "$slow_crowd"; }
  crowd_pid=$CROWD_PID
  read -r ready <&"${CROWD[0]}"
  [ "$ready" = ready ] || { echo "the crowd did not connect" >&2; exit 1; }
  times=""
  for _ in 1 2 3 4 5; do
    sleep 1
    time_total=$(curl -s -o /dev/null --max-time 60 -w '%{time_total}' \
      "http://127.0.0.1:$port/systems.json" || echo 60)
    times+="$(awk -v t="$time_total" 'BEGIN { printf "%.1f", t * 1000 }') "
  done
  echo "    request times (ms): $times" >&2
  lockout[$server]=$(tr ' ' '\n' <<<"$times" | grep -v '^$' | best)
  server_pid=$kel_pid
  [ "$server" = nginx ] && server_pid=$nginx_pid
  memory[$server]=$(peak_rss "$server_pid")
  kill "$crowd_pid" && wait "$crowd_pid" 2>/dev/null || true
  crowd_pid=""
done

declare -A results
for connections in 64 512; do
  for target in systems.json system.kel; do
    for round in $(seq "$rounds"); do
      for server in kel nginx; do
        echo "== $server $target, $connections connections (round $round)" >&2
        read -r rps bps < <(measure "http://127.0.0.1:$(port_of $server)/$target" "$connections")
        results[$server,$target,$connections,rps]+="$rps "
        results[$server,$target,$connections,bps]+="$bps "
      done
    done
  done
done
pick() { tr ' ' '\n' <<<"${results[$1]}" | grep -v '^$' | best; }

echo
echo "Best of $rounds runs, ${duration} s each, loopback:"
{
  printf "  %-40s %12s %12s %7s\n" "" "kel" "nginx" "ratio"
  all_met=1
  for connections in 64 512; do
    kr=$(pick "kel,systems.json,$connections,rps")
    nr=$(pick "nginx,systems.json,$connections,rps")
    kb=$(pick "kel,system.kel,$connections,bps")
    nb=$(pick "nginx,system.kel,$connections,bps")
    awk -v c="$connections" -v kr="$kr" -v nr="$nr" -v kb="$kb" -v nb="$nb" 'BEGIN {
      printf "  %-40s %12.0f %12.0f %7.2f\n", "systems.json requests/s, " c " conn.", kr, nr, kr / nr
      printf "  %-40s %12.1f %12.1f %7.2f\n", "system.kel (50 MB) MiB/s, " c " conn.", kb / 1048576, nb / 1048576, kb / nb
      exit !(kr >= nr && kb >= nb) }' || all_met=0
  done
  awk -v k="${lockout[kel]}" -v n="${lockout[nginx]}" 'BEGIN {
    printf "  %-40s %12.1f %12.1f\n", "request with 2,500 open (worst ms)", k, n }'
  awk -v k="${memory[kel]}" -v n="${memory[nginx]}" 'BEGIN {
    printf "  %-40s %12.1f %12.1f\n", "peak RSS with 2,500 connections (MiB)", k / 1024, n / 1024 }'
  echo "  goal (ratio at least 1.0 in every row): $([ $all_met = 1 ] && echo met || echo NOT met)"
  echo "  goal (kel answers within 100 ms with 2,500 open): $(awk -v k="${lockout[kel]}" 'BEGIN { print (k <= 100) ? "met" : "NOT met" }')"
}
