#!/usr/bin/env bash
# Benchmarks of the game-build library, each a ratio against peers measured in the same run:
#   validate  `qxbuild validate` over a generated build (warm page cache) against the same files
#             hashed by parallel `openssl dgst -sha256` (one process per core), and against the
#             machine's SHA-256 limit as measured: `openssl speed -evp sha256 -multi CORES` (one
#             process hashing on every core at once, the better of a measure before and after
#             the rounds);
#   download  `qxbuild download` of that build from nginx over loopback HTTPS against ten curl
#             processes of one transfer at a time each (the parallelism of our ten download
#             permits), against four curl processes of three parallel transfers each and against
#             one `curl --parallel --parallel-max 10`, fetching the same files.
# Every round runs each side once, the order rotating from round to round; the report gives each
# ratio's min / median / max over the rounds (the ratio of one round compares back-to-back runs)
# and the load average (1 minute) at the start of those rounds.
# QXBUILD_BASELINE=path/to/an/older/qxbuild adds that binary as the side "today".
#
# Usage: bench/qxbuildtool/run.sh [--files N] [--mib M] [--rounds R] [--only validate|download]
#                                 [--write-readme]
# Needs scripts/build first (build/bin/qxbuild), and nginx, curl and openssl (scripts/setup).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
qxbuild=${QXBUILD:-$root/build/bin/qxbuild}
baseline=${QXBUILD_BASELINE:-}
spread="python3 $root/bench/lib/spread.py"
files=200
mib=8
rounds=5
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
# Runs "$@" and appends "ROUND SIDE SECONDS" to the file $results.
timed() {
  local round=$1 side=$2; shift 2
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo "$round $side $(elapsed "$t0" "$t1")" >> "$results"
  echo "$round load.$side $(cut -d' ' -f1 /proc/loadavg)" >> "$results"
  echo "  round $round: $side $(elapsed "$t0" "$t1") s" >&2
}
# The sides of one round, rotated by the round number so that no side always runs first.
rotated() {
  local round=$1; shift
  local sides=("$@") n=$# i
  for i in $(seq 0 $((n - 1))); do echo "${sides[$(( (i + round) % n ))]}"; done
}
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
# The SHA-256 rate (bytes/s) of one openssl process per core hashing 16 KiB blocks all at once:
# what the cores really reach together, which is less than one core's rate times the cores.
sha_rate_all_cores() {
  openssl speed -evp sha256 -bytes 16384 -seconds 2 -multi "$cores" 2>/dev/null |
    awk '$1 == "sha256" { sub("k", "", $2); printf "%.0f", $2 * 1000 }'
}
validate_results=$work/validate.txt
cat "$build"/* > /dev/null  # warm page cache
per_process=$(( (files + 1 + cores - 1) / cores ))
validate_side() {
  case "$2" in
    ours) "$qxbuild" validate "$work/manifest.json" "$build" 2> "$work/validate.log" || { tail "$work/validate.log" >&2; exit 1; } ;;
    today) "$baseline" validate "$work/manifest.json" "$build" 2> "$work/validate.log" || { tail "$work/validate.log" >&2; exit 1; } ;;
    openssl) (cd "$build" && ls | xargs -P "$cores" -n "$per_process" openssl dgst -sha256 > /dev/null) ;;
  esac
}
validate_sides=(ours openssl)
[ -n "$baseline" ] && validate_sides+=(today)
sha_rate=0
if [ "$only" != download ]; then
  sha_rate=$(sha_rate_all_cores)
  results=$validate_results
  for r in $(seq 1 "$rounds"); do
    for side in $(rotated "$r" "${validate_sides[@]}"); do timed "$r" "$side" validate_side "$r" "$side"; done
  done
  later=$(sha_rate_all_cores)
  [ "$later" -gt "$sha_rate" ] && sha_rate=$later
fi

# --- download -------------------------------------------------------------------------------------------
dl=$work/dl
download_results=$work/download.txt
# Four lists of URLs for the four curl processes.
for k in 0 1 2 3; do awk -v k=$k 'NR % 4 == k' "$work/curl-urls.txt" > "$work/curl-urls-$k.txt"; done
# And ten for the ten curl processes of one transfer at a time.
for k in 0 1 2 3 4 5 6 7 8 9; do awk -v k=$k 'NR % 10 == k' "$work/curl-urls.txt" > "$work/curl-urls-10-$k.txt"; done
curl_get() {  # curl options... (the URL lists follow)
  curl --silent --show-error --no-progress-meter --fail --cacert "$work/ca.pem" \
    --output-dir "$dl" --remote-name-all "$@"
}
download_side() {
  case "$1" in
    ours) "$qxbuild" download --ca-file "$work/ca.pem" "$work/manifest.json" "$dl" 2> "$work/download.log" ||
            { tail "$work/download.log" >&2; exit 1; } ;;
    today) "$baseline" download --ca-file "$work/ca.pem" "$work/manifest.json" "$dl" 2> "$work/download.log" ||
            { tail "$work/download.log" >&2; exit 1; } ;;
    curl10) curl_get --parallel --parallel-max 10 --config "$work/curl-urls.txt" ;;
    curl4x3)
      local pids=() k
      for k in 0 1 2 3; do curl_get --parallel --parallel-max 3 --config "$work/curl-urls-$k.txt" & pids+=($!); done
      for k in "${pids[@]}"; do wait "$k"; done ;;
    curl10x1)
      local pids=() k
      for k in 0 1 2 3 4 5 6 7 8 9; do curl_get --config "$work/curl-urls-10-$k.txt" & pids+=($!); done
      for k in "${pids[@]}"; do wait "$k"; done ;;
  esac
}
download_round() {
  download_side "$2"
  [ "$(ls "$dl" | wc -l)" -eq $((files + 1)) ] || { echo "$2 fetched $(ls "$dl" | wc -l) files" >&2; exit 1; }
}
download_sides=(ours curl10x1 curl4x3 curl10)
[ -n "$baseline" ] && download_sides+=(today)
if [ "$only" != validate ]; then
  results=$download_results
  for r in $(seq 1 "$rounds"); do
    for side in $(rotated "$r" "${download_sides[@]}"); do
      # Outside the timing: the last side's files go, and what is still dirty is written out, so
      # that no side pays for the one before it.
      rm -rf "$dl"; mkdir -p "$dl"; sync
      timed "$r" "$side" download_round "$r" "$side"
    done
  done
  rm -rf "$dl"
fi

# --- results --------------------------------------------------------------------------------------------
median_time() { $spread times "$1" | awk -v s="$2" '$1 == s { print $4 }'; }
mibps() { awk -v b="$total_bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
times_of() { $spread times "$1" | awk -v s="$2" '$1 == s { print $2 " / " $4 " / " $6 " s" }'; }
# The load average at the start of the rounds' runs of both sides of a ratio.
load_of() {
  grep -E " load\.($2|$3) " "$1" | sed 's/ load\.[^ ]* / load /' > "$1.load"
  $spread times "$1.load" | awk '$1 == "load" { printf "%.1f / %.1f / %.1f", $2, $4, $6 }'
}
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
load=$(cut -d' ' -f1-3 /proc/loadavg)
rows=
if [ "$only" != download ]; then
  limit=$sha_rate
  rows+="| validate (warm page cache) vs SHA-256 limit: openssl speed -multi $cores, $(awk -v r="$limit" 'BEGIN { printf "%.1f", r / 1e9 }') GB/s | $(times_of "$validate_results" ours) | $(awk -v r="$limit" -v b="$total_bytes" 'BEGIN { printf "%.3f s", b / r }') | **$($spread scaled "$validate_results" ours "$limit" "$total_bytes")** (goal >= 0.9) | $(load_of "$validate_results" ours ours) |
| validate vs openssl dgst x $cores | | $(times_of "$validate_results" openssl) | **$($spread ratio "$validate_results" ours openssl time)** (goal >= 1.0) | $(load_of "$validate_results" ours openssl) |
"
  [ -n "$baseline" ] && rows+="| validate vs today's qxbuild | | $(times_of "$validate_results" today) | $($spread ratio "$validate_results" ours today time) | $(load_of "$validate_results" ours today) |
"
fi
if [ "$only" != validate ]; then
  rows+="| download vs ten curl processes x 1 transfer | $(times_of "$download_results" ours) ($(mibps "$(median_time "$download_results" ours)") MiB/s) | $(times_of "$download_results" curl10x1) | **$($spread ratio "$download_results" ours curl10x1 time)** (goal >= 1.0) | $(load_of "$download_results" ours curl10x1) |
| download vs four curl processes x 3 transfers | | $(times_of "$download_results" curl4x3) | $($spread ratio "$download_results" ours curl4x3 time) | $(load_of "$download_results" ours curl4x3) |
| download vs curl --parallel-max 10 | | $(times_of "$download_results" curl10) | $($spread ratio "$download_results" ours curl10 time) | $(load_of "$download_results" ours curl10) |
"
  [ -n "$baseline" ] && rows+="| download vs today's qxbuild | | $(times_of "$download_results" today) | $($spread ratio "$download_results" ours today time) | $(load_of "$download_results" ours today) |
"
fi
table=$(cat <<TABLE
$(( files + 1 )) files of $mib MiB ($(( total_bytes / 1048576 )) MiB), $cores cores ($cpu), $rounds rounds with the order of the sides rotating, load average $load at the end, $(date +%Y-%m-%d):

| benchmark | qxbuild time, min / median / max | peer | ratio, min / median / max (higher: qxbuild faster) | load average (1 min) of those rounds |
|---|---|---|---|---|
${rows%$'\n'}
TABLE
)
echo "$table"
if [ -n "$write_readme" ] && [ -z "$only" ]; then
  readme=$root/bench/README.md
  begin="<!-- qxbuildtool results $(( files + 1 ))x$mib -->"
  end="<!-- /qxbuildtool results $(( files + 1 ))x$mib -->"
  awk -v begin="$begin" -v end="$end" -v table="$table" '
    $0 == begin { print; print table; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$readme" > "$readme.new" && mv "$readme.new" "$readme"
fi
