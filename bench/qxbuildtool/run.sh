#!/usr/bin/env bash
# Benchmarks of the game-build library, each a ratio against a peer measured in the same run:
#   validate  `qxbuild validate` over a generated build (warm page cache) against the same files
#             hashed by parallel `openssl dgst -sha256`, one process per core;
#   download  `qxbuild download` of that build from nginx over loopback HTTPS against
#             `curl --parallel --parallel-max 10` fetching the same files.
# Each side runs --rounds times, alternating; the best time of each side counts.
#
# Usage: bench/qxbuildtool/run.sh [--files N] [--mib M] [--rounds R] [--only validate|download]
#                                 [--write-readme]
# Needs scripts/build first (build/bin/qxbuild), and nginx, curl and openssl (scripts/setup).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
qxbuild=${QXBUILD:-$root/build/bin/qxbuild}
files=200
mib=8
rounds=3
write_readme=
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --write-readme) write_readme=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 1 ;;
  esac
done
[ -x "$qxbuild" ] || { echo "no $qxbuild: run scripts/build first" >&2; exit 1; }
cores=$(nproc)

work=$(mktemp -d /tmp/qxbench.XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# --- a generated build: random files, the manifest computed from them --------------------------------
build=$work/www/build
mkdir -p "$build"
chmod 755 "$work" "$work/www" "$build"  # nginx's workers may run as another user
echo "generating $files files of $mib MiB and a main file in $work" >&2
seq -w 1 "$files" | xargs -P "$cores" -I{} openssl rand -out "$build/bundle{}.unity3d" $((mib * 1048576))
openssl rand -out "$build/main.unity3d" $((mib * 1048576))
total_bytes=$(( (files + 1) * mib * 1048576 ))

# --- certificates, and nginx with four workers (so the server is not what limits) on a free port ---
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 2 -subj /CN=qxbench-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/ext.cnf" 2>/dev/null
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
start_nginx() {
  local port=$1
  cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
  }
}
CONF
  rm -f "$work/nginx/nginx.pid"
  /usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" \
    >/dev/null 2>&1 &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    if [ -s "$work/nginx/nginx.pid" ]; then return 0; fi
    if ! kill -0 "$nginx_pid" 2>/dev/null; then nginx_pid=; return 1; fi
    sleep 0.05
  done
  return 1
}
port=
for _ in 1 2 3 4 5; do
  candidate=$(( 20000 + RANDOM % 40000 ))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "nginx did not start: $(cat "$work/nginx/logs/error.log")" >&2; exit 1; }
base=https://127.0.0.1:$port/build

# The manifest, from the files' digests.
(cd "$build" && ls | xargs -P "$cores" -n 8 sha256sum) | sort -k2 > "$work/sums.txt"
{
  printf '{\n  "uuid": "%s",\n  "asset_url": "%s/",\n' "$(cat /proc/sys/kernel/random/uuid)" "$base"
  awk -v size=$((mib * 1048576)) '
    $2 == "main.unity3d" { printf "  \"main_file_info\": {\"hash\": \"%s\", \"size\": %d},\n", $1, size }' "$work/sums.txt"
  printf '  "bundles": {\n'
  awk -v size=$((mib * 1048576)) '
    $2 != "main.unity3d" { if (n++) printf ",\n"; printf "    \"%s\": {\"compressed_info\": {\"hash\": \"%s\", \"size\": %d}, \"uncompressed_info\": {}}", $2, $1, size }
    END { printf "\n" }' "$work/sums.txt"
  printf '  }\n}\n'
} > "$work/manifest.json"
awk -v base="$base" '{ printf "url = \"%s/%s\"\n", base, $2 }' "$work/sums.txt" > "$work/curl-urls.txt"

# --- validation -----------------------------------------------------------------------------------------
cat "$build"/* > /dev/null  # warm page cache
per_process=$(( (files + 1 + cores - 1) / cores ))
ours_validate=
peer_validate=
for r in $(seq 1 "$rounds"); do
  [ "$only" = download ] && break
  t0=$(now)
  "$qxbuild" validate "$work/manifest.json" "$build" 2> "$work/validate.log" || { tail "$work/validate.log" >&2; exit 1; }
  t1=$(now)
  (cd "$build" && ls | xargs -P "$cores" -n "$per_process" openssl dgst -sha256 > /dev/null)
  t2=$(now)
  ours_validate=$(min "$ours_validate" "$(elapsed "$t0" "$t1")")
  peer_validate=$(min "$peer_validate" "$(elapsed "$t1" "$t2")")
  echo "validate round $r: qxbuild $(elapsed "$t0" "$t1") s, openssl $(elapsed "$t1" "$t2") s" >&2
done

# --- download -------------------------------------------------------------------------------------------
dl=$work/dl
ours_download=
peer_download=
for r in $(seq 1 "$rounds"); do
  [ "$only" = validate ] && break
  rm -rf "$dl"; mkdir -p "$dl"
  t0=$(now)
  "$qxbuild" download --ca-file "$work/ca.pem" "$work/manifest.json" "$dl" 2> "$work/download.log" ||
    { tail "$work/download.log" >&2; exit 1; }
  t1=$(now)
  rm -rf "$dl"; mkdir -p "$dl"
  t2=$(now)
  curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max 10 --cacert "$work/ca.pem" \
    --output-dir "$dl" --remote-name-all --config "$work/curl-urls.txt"
  t3=$(now)
  [ "$(ls "$dl" | wc -l)" -eq $((files + 1)) ] || { echo "curl fetched $(ls "$dl" | wc -l) files" >&2; exit 1; }
  ours_download=$(min "$ours_download" "$(elapsed "$t0" "$t1")")
  peer_download=$(min "$peer_download" "$(elapsed "$t2" "$t3")")
  echo "download round $r: qxbuild $(elapsed "$t0" "$t1") s, curl $(elapsed "$t2" "$t3") s" >&2
done

# --- results --------------------------------------------------------------------------------------------
mibps() { awk -v b="$total_bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
ratio() { awk -v ours="$1" -v peer="$2" 'BEGIN { printf "%.2f", peer / ours }'; }
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
table=$(cat <<TABLE
$(( files + 1 )) files of $mib MiB ($(( total_bytes / 1048576 )) MiB), $cores cores ($cpu), best of $rounds rounds, $(date +%Y-%m-%d):

| benchmark | qxbuild | peer | throughput ratio (goal >= 0.90) |
|---|---|---|---|
| validate, warm page cache | $ours_validate s ($(mibps "$ours_validate") MiB/s) | openssl dgst x $cores: $peer_validate s ($(mibps "$peer_validate") MiB/s) | **$(ratio "$ours_validate" "$peer_validate")** |
| download, nginx over loopback HTTPS | $ours_download s ($(mibps "$ours_download") MiB/s) | curl --parallel-max 10: $peer_download s ($(mibps "$peer_download") MiB/s) | **$(ratio "$ours_download" "$peer_download")** |
TABLE
)
echo "$table"
if [ -n "$write_readme" ] && [ -z "$only" ]; then
  readme=$root/bench/README.md
  begin='<!-- qxbuildtool results -->'
  end='<!-- /qxbuildtool results -->'
  awk -v begin="$begin" -v end="$end" -v table="$table" '
    $0 == begin { print; print table; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$readme" > "$readme.new" && mv "$readme.new" "$readme"
fi
