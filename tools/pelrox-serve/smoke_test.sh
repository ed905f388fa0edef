#!/usr/bin/env bash
# pelrox-serve prints its real port, answers a SOCKS5 greeting there, and ends on SIGTERM.
set -euo pipefail
serve=$1
out=$(mktemp)
"$serve" --listen 127.0.0.1:0 --quiet >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do grep -q '^listening on ' "$out" && break; sleep 0.05; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out" | head -1)
[ -n "$port" ] && [ "$port" != 0 ] || { echo "no port in: $(cat "$out")"; exit 1; }
exec 3<>/dev/tcp/127.0.0.1/"$port"
printf '\x05\x01\x00' >&3
reply=$(timeout 5 head -c 2 <&3 | od -An -tx1 | tr -d ' \n')
exec 3<&-
[ "$reply" = 0500 ] || { echo "greeting reply: $reply"; exit 1; }
kill -TERM $pid
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
if kill -0 $pid 2>/dev/null; then echo "still running after SIGTERM"; exit 1; fi
wait $pid
echo "pelrox-serve smoke test passed on port $port"
