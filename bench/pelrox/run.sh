#!/usr/bin/env bash
# The asset proxy side by side with its peers, all in one run on loopback:
#  - bulk throughput of one download through a SOCKS5 tunnel and a CONNECT tunnel of pelrox, against
#    the same download straight from the server and through microsocks and dante-server;
#  - requests per second of plain-HTTP-to-HTTPS forwarding (wrk -> pelrox -> nginx over TLS), against
#    wrk straight to nginx over HTTPS (one connection per request, like the proxy, and keep-alive).
# Usage: bench/pelrox/run.sh [--size-mib N] [--duration S]   (after scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TERVANE_BUILD_DIR:-$root/build}
serve=$build/bin/pelrox-serve
size_mib=512
duration=10
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) size_mib=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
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

"$serve" --listen 127.0.0.1:0 --quiet --trust-ca "$work/ca.pem" --base-url "http://127.0.0.1:$https_port" >"$work/serve.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^listening on' "$work/serve.out" && break; sleep 0.05; done
pelrox_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve.out" | head -1)
# The same proxy on a runtime of one thread: the launcher's runtime has one thread a core, and
# handing completions between them costs a bulk transfer a good part of its speed.
"$serve" --listen 127.0.0.1:0 --quiet --threads 1 >"$work/serve1.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q '^listening on' "$work/serve1.out" && break; sleep 0.05; done
pelrox1_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve1.out" | head -1)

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
# Best of three downloads, in MiB/s.
speed() {
  local best=0
  for _ in 1 2 3; do
    local bps
    bps=$(curl -sS --fail -o /dev/null -w '%{speed_download}' "$@" "$url")
    best=$(python3 -c "print(max($best, $bps / 1048576))")
  done
  printf '%.0f' "$best"
}
echo "bulk download of $size_mib MiB (best of 3):"
direct=$(speed)
p_socks=$(speed --socks5 "127.0.0.1:$pelrox_port")
p_connect=$(speed -p -x "http://127.0.0.1:$pelrox_port")
p1_socks=$(speed --socks5 "127.0.0.1:$pelrox1_port")
p1_connect=$(speed -p -x "http://127.0.0.1:$pelrox1_port")
ms=$(speed --socks5 "127.0.0.1:$ms_port")
dante=$(speed --socks5 "127.0.0.1:$dante_port")
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
printf '  %-36s %8s MiB/s\n' "direct" "$direct" "pelrox SOCKS5" "$p_socks" "pelrox CONNECT" "$p_connect" \
  "pelrox SOCKS5, 1 runtime thread" "$p1_socks" "pelrox CONNECT, 1 runtime thread" "$p1_connect" \
  "microsocks SOCKS5" "$ms" "dante-server SOCKS5" "$dante"
echo "  pelrox SOCKS5 / direct $(ratio "$p_socks" "$direct"), / microsocks $(ratio "$p_socks" "$ms"), / dante $(ratio "$p_socks" "$dante")"
echo "  pelrox CONNECT / direct $(ratio "$p_connect" "$direct"), / dante $(ratio "$p_connect" "$dante")"
echo "  1 runtime thread: SOCKS5 / dante $(ratio "$p1_socks" "$dante"), CONNECT / dante $(ratio "$p1_connect" "$dante")"

rps() { wrk -t2 -c32 -d"${duration}s" "$@" | sed -n 's/^Requests\/sec: *//p'; }
echo "requests of a 1 KiB asset, wrk -t2 -c32 -d${duration}s:"
through=$(rps "http://127.0.0.1:$pelrox_port/asset.txt")
direct_close=$(rps -H 'Connection: close' "https://127.0.0.1:$https_port/asset.txt")
direct_keep=$(rps "https://127.0.0.1:$https_port/asset.txt")
printf '  %-44s %10s req/s\n' "wrk -> pelrox -> nginx HTTPS" "$through" \
  "wrk -> nginx HTTPS, one connection a request" "$direct_close" "wrk -> nginx HTTPS, keep-alive" "$direct_keep"
echo "  forwarding / direct (one connection a request) $(ratio "$through" "$direct_close")"
echo "  forwarding / direct (keep-alive) $(ratio "$through" "$direct_keep")"
