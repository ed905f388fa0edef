#!/usr/bin/env bash
# The asset proxy side by side with its peers, all in one run on loopback:
#  - bulk throughput of one download through a SOCKS5 tunnel and a CONNECT tunnel of pelrox (on
#    the default runtime and on a runtime of one thread), against the same download straight from
#    the server and through dante-server and microsocks;
#  - plain-HTTP-to-HTTPS forwarding (wrk -> pelrox -> nginx over TLS), with 32 connections and with
#    2 (a light load, as one game client makes): requests per second against wrk straight to nginx
#    over HTTPS (one connection per request, like the proxy), and the proxy's CPU time per request
#    on the default runtime against the one-thread runtime.
# Every round runs each side once, the order rotating from round to round; the report gives each
# ratio's min / median / max over the rounds, and beside it the load average (1 minute) at the
# start of those rounds' runs. PELROX_BASELINE=path/to/an/older/pelrox-serve adds
# that binary, on its default runtime, as the side "today".
# Usage: bench/pelrox/run.sh [--size-mib N] [--duration S] [--rounds R]   (after scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TERVANE_BUILD_DIR:-$root/build}
serve=$build/bin/pelrox-serve
size_mib=512
duration=3
rounds=5
baseline=${PELROX_BASELINE:-}
spread="python3 $root/bench/lib/spread.py"
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) size_mib=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$serve" ] || { echo "build first: $serve missing" >&2; exit 1; }
for p in nginx curl wrk microsocks openssl python3; do command -v $p >/dev/null || { echo "missing $p (scripts/setup)" >&2; exit 1; }; done
danted=$(command -v danted || echo /usr/sbin/danted)

work=$(mktemp -d /tmp/pelrox-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers run as nobody
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; return 1
}

# Throwaway CA and an ECDSA certificate for 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" \
  -days 2 -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/srv.key" -out "$work/srv.csr" \
  -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/ext.cnf"
openssl x509 -req -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext.cnf" -out "$work/srv.pem" 2>/dev/null

mkdir -p "$work/www"
head -c $((size_mib * 1024 * 1024)) /dev/zero | tr '\0' 'a' >"$work/www/big.bin"
head -c 1024 /dev/urandom | base64 -w0 | head -c 1024 >"$work/www/asset.txt"

http_port=$(free_port)
https_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
    root $work/www;
  }
}
CONF
nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$http_port"
wait_port "$https_port"

# serve_proxy NAME BINARY [ARGS...]: starts one proxy forwarding to nginx's HTTPS port; sets
# port_NAME and pid_NAME.
serve_proxy() {
  local name=$1 bin=$2; shift 2
  "$bin" --listen 127.0.0.1:0 --quiet --trust-ca "$work/ca.pem" --base-url "http://127.0.0.1:$https_port" "$@" \
    >"$work/serve-$name.out" 2>&1 &
  pids+=($!)
  printf -v "pid_$name" '%s' "$!"
  for _ in $(seq 200); do grep -q '^listening on' "$work/serve-$name.out" && break; sleep 0.05; done
  printf -v "port_$name" '%s' "$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve-$name.out" | head -1)"
}
serve_proxy pelrox "$serve"
# The same proxy on a runtime of one thread.
serve_proxy pelrox1 "$serve" --threads 1
[ -n "$baseline" ] && serve_proxy today "$baseline"

ms_port=$(free_port)
microsocks -i 127.0.0.1 -p "$ms_port" >/dev/null 2>&1 &
pids+=($!)
wait_port "$ms_port"

dante_port=$(free_port)
cat >"$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $dante_port
external: 127.0.0.1
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.1/32 to: 127.0.0.1/32 command: connect }
CONF
"$danted" -f "$work/danted.conf" -p "$work/danted.pid" >/dev/null 2>&1 &
pids+=($!)
wait_port "$dante_port"

url="http://127.0.0.1:$http_port/big.bin"
rotated() {
  local round=$1; shift
  local sides=("$@") n=$# i
  for i in $(seq 0 $((n - 1))); do echo "${sides[$(( (i + round) % n ))]}"; done
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# --- bulk tunnels -------------------------------------------------------------------------------------
bulk=$work/bulk.txt
bulk_side() {
  case "$1" in
    direct) ;;
    socks) echo --socks5 "127.0.0.1:$port_pelrox" ;;
    connect) echo -p -x "http://127.0.0.1:$port_pelrox" ;;
    socks1) echo --socks5 "127.0.0.1:$port_pelrox1" ;;
    connect1) echo -p -x "http://127.0.0.1:$port_pelrox1" ;;
    today_socks) echo --socks5 "127.0.0.1:$port_today" ;;
    today_connect) echo -p -x "http://127.0.0.1:$port_today" ;;
    dante) echo --socks5 "127.0.0.1:$dante_port" ;;
    microsocks) echo --socks5 "127.0.0.1:$ms_port" ;;
  esac
}
bulk_sides=(direct socks connect socks1 connect1 dante microsocks)
[ -n "$baseline" ] && bulk_sides+=(today_socks today_connect)
echo "bulk download of $size_mib MiB, $rounds rounds:" >&2
for r in $(seq 1 "$rounds"); do
  for side in $(rotated "$r" "${bulk_sides[@]}"); do
    # shellcheck disable=SC2046
    bps=$(curl -sS --fail -o /dev/null -w '%{speed_download}' $(bulk_side "$side") "$url")
    echo "$r $side $bps" >> "$bulk"
    echo "$r load.$side $(cut -d' ' -f1 /proc/loadavg)" >> "$bulk"
    echo "  round $r: $side $(python3 -c "print(round($bps / 1048576))") MiB/s" >&2
  done
done
# load_of FILE SIDE...: the load average at the start of those sides' runs, min / median / max.
load_of() {
  local file=$1; shift
  local sides
  sides=$(IFS='|'; echo "$*")
  grep -E " load\.($sides) " "$file" | sed 's/ load\.[^ ]* / load /' > "$file.load"
  $spread times "$file.load" | awk '$1 == "load" { printf "%.1f / %.1f / %.1f", $2, $4, $6 }'
}
mib_of() { $spread times "$bulk" | awk -v s="$1" '$1 == s { printf "%.0f / %.0f / %.0f", $2 / 1048576, $4 / 1048576, $6 / 1048576 }'; }

# --- forwarding ---------------------------------------------------------------------------------------
# utime + stime of a process, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# Requests a second and CPU ms a request, per number of connections.
forward_of() { echo "$work/forward-$1.txt"; }
cpu_of() { echo "$work/cpu-$1.txt"; }
# forward_side ROUND SIDE CONNECTIONS: one wrk run, recorded under its number of connections.
forward_side() {
  local round=$1 side=$2 conns=$3 out port pid before after requests
  out=$work/wrk.out
  echo "$round load.$side $(cut -d' ' -f1 /proc/loadavg)" >> "$(forward_of "$conns")"
  case "$side" in
    direct) wrk -t2 -c"$conns" -d"${duration}s" -H 'Connection: close' "https://127.0.0.1:$https_port/asset.txt" >"$out" ;;
    *)
      port=port_$side; pid=pid_$side
      before=$(ticks "${!pid}")
      wrk -t2 -c"$conns" -d"${duration}s" "http://127.0.0.1:${!port}/asset.txt" >"$out"
      after=$(ticks "${!pid}") ;;
  esac
  requests=$(awk '/requests in/ { print $1 }' "$out")
  echo "$round $side $(sed -n 's/^Requests\/sec: *//p' "$out")" >> "$(forward_of "$conns")"
  if [ "$side" != direct ]; then
    echo "$round $side $(python3 -c "print(($after - $before) / $hz / $requests * 1000)")" >> "$(cpu_of "$conns")"
  fi
  echo "  round $round: $side -c$conns $(sed -n 's/^Requests\/sec: *//p' "$out") req/s" >&2
}
forward_sides=(pelrox pelrox1 direct)
[ -n "$baseline" ] && forward_sides+=(today)
echo "requests of a 1 KiB asset, wrk -t2 -c32 -d${duration}s, $rounds rounds:" >&2
for r in $(seq 1 "$rounds"); do
  for side in $(rotated "$r" "${forward_sides[@]}"); do forward_side "$r" "$side" 32; done
done
# A light load, as one game client makes: two connections at a time.
echo "the same with wrk -c2:" >&2
for r in $(seq 1 "$rounds"); do
  for side in $(rotated "$r" "${forward_sides[@]}"); do forward_side "$r" "$side" 2; done
done
rps_of() { $spread times "$forward" | awk -v s="$1" '$1 == s { printf "%.0f / %.0f / %.0f", $2, $4, $6 }'; }
ms_of() { $spread times "$cpu" | awk -v s="$1" '$1 == s { printf "%.3f / %.3f / %.3f", $2, $4, $6 }'; }

# --- results ------------------------------------------------------------------------------------------
echo
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; min / median / max over $rounds rounds"
echo
echo "| bulk download, $size_mib MiB | MiB/s | ratio (per round) | load average (1 min) |"
echo "|---|---:|---|---|"
echo "| direct from nginx | $(mib_of direct) | | $(load_of "$bulk" direct) |"
echo "| pelrox SOCKS5 | $(mib_of socks) | **$($spread ratio "$bulk" socks dante rate)** of dante-server, $($spread ratio "$bulk" socks direct rate) of direct | $(load_of "$bulk" socks dante direct) |"
echo "| pelrox CONNECT | $(mib_of connect) | **$($spread ratio "$bulk" connect dante rate)** of dante-server, $($spread ratio "$bulk" connect direct rate) of direct | $(load_of "$bulk" connect dante direct) |"
echo "| pelrox SOCKS5, 1 runtime thread | $(mib_of socks1) | $($spread ratio "$bulk" socks1 dante rate) of dante-server | $(load_of "$bulk" socks1 dante) |"
echo "| pelrox CONNECT, 1 runtime thread | $(mib_of connect1) | $($spread ratio "$bulk" connect1 dante rate) of dante-server | $(load_of "$bulk" connect1 dante) |"
if [ -n "$baseline" ]; then
  echo "| today's pelrox SOCKS5 | $(mib_of today_socks) | new one $($spread ratio "$bulk" socks today_socks rate) of it | $(load_of "$bulk" socks today_socks) |"
  echo "| today's pelrox CONNECT | $(mib_of today_connect) | new one $($spread ratio "$bulk" connect today_connect rate) of it | $(load_of "$bulk" connect today_connect) |"
fi
echo "| dante-server SOCKS5 | $(mib_of dante) | | $(load_of "$bulk" dante) |"
echo "| microsocks SOCKS5 | $(mib_of microsocks) | | $(load_of "$bulk" microsocks) |"
echo
forward_table() {  # CONNECTIONS
  local forward cpu
  forward=$(forward_of "$1") cpu=$(cpu_of "$1")
  echo "| 1 KiB requests, wrk -t2 -c$1 -d${duration}s | req/s | CPU ms a request | ratio (per round) | load average (1 min) |"
  echo "|---|---:|---:|---|---|"
  echo "| wrk -> pelrox -> nginx over TLS | $(rps_of pelrox) | $(ms_of pelrox) | requests **$($spread ratio "$forward" pelrox direct rate)** of direct (goal >= 1); CPU **$($spread ratio "$cpu" pelrox pelrox1 rate)** of the one-thread runtime's (goal <= 1) | $(load_of "$forward" pelrox pelrox1 direct) |"
  echo "| the same, 1 runtime thread | $(rps_of pelrox1) | $(ms_of pelrox1) | requests $($spread ratio "$forward" pelrox1 direct rate) of direct | $(load_of "$forward" pelrox1) |"
  [ -n "$baseline" ] && echo "| today's pelrox | $(rps_of today) | $(ms_of today) | requests $($spread ratio "$forward" pelrox today rate) of today's; CPU $($spread ratio "$cpu" pelrox today rate) of today's | $(load_of "$forward" today) |"
  echo "| wrk -> nginx HTTPS, one connection a request | $(rps_of direct) | | | $(load_of "$forward" direct) |"
}
forward_table 32
echo
forward_table 2
