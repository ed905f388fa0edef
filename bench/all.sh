#!/usr/bin/env bash
# Every side-by-side benchmark in one run, one after the other, each report into OUT_DIR (and on
# the terminal): the asset proxy, the build library on a large and a small build, the JSON reader,
# the loading screen, and the launcher's start-up and idle memory against a bare web view. Baselines for the "today" sides as in the scripts themselves
# (PELROX_BASELINE, QXBUILD_BASELINE).
#   scripts/build && bench/all.sh [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TERVANE_BUILD_DIR:-$root/build}
out=${1:-$(mktemp -d /tmp/tervane-bench.XXXXXX)}
mkdir -p "$out"
step() {  # NAME COMMAND...
  local name=$1; shift
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  "$@" 2> "$out/$name.log" | tee "$out/$name.md"
}
step pelrox "$root/bench/pelrox/run.sh" --rounds 5
step qxbuildtool-201x8 "$root/bench/qxbuildtool/run.sh" --rounds 5
step qxbuildtool-126x1 "$root/bench/qxbuildtool/run.sh" --rounds 7 --files 125 --mib 1
step json "$build/bin/json_bench" --rounds 5
step loading-screen "$root/bench/loading_screen/run.sh" --runs 10
# These two exit with 1 when their pass mark is missed; the run goes on and the report says so.
step startup cmake --build "$build" --target bench_startup || echo "startup: pass mark missed" >&2
step idle-memory cmake --build "$build" --target bench_idle_memory || echo "idle memory: pass mark missed" >&2
echo "reports in $out" >&2
