#!/usr/bin/env bash
# The graphics layer's wine tests run in a private wine prefix under the build folder.
#   wine.sh start PREFIX           create the prefix once, start its wineserver detached
#   wine.sh run PREFIX PROGRAM...  run a test program in the prefix
#   wine.sh stop PREFIX            stop the prefix's wineserver and what still runs in it
set -euo pipefail
command=$1
prefix=$2
shift 2

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# d3d9 from the system folder is loaded as the file found there (the tests put their fake in it),
# never as wine's built-in library; the prefix needs no .NET or HTML engine.
export WINEDLLOVERRIDES="d3d9=n;mscoree=;mshtml="

case $command in
  start)
    mkdir -p "$prefix"
    # Persistent, and holding no handle on CTest's output, so CTest never waits on it. It fails
    # when the prefix's server already runs, which is as good.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    if [ ! -f "$prefix/system.reg" ]; then
      log=$prefix.boot.log
      if ! wineboot -i </dev/null >"$log" 2>&1; then
        cat "$log"
        exit 1
      fi
    fi
    ;;
  run)
    # Output goes through a file: a helper process that wine starts must not keep CTest's pipe open.
    output=$(mktemp)
    trap 'rm -f "$output"' EXIT
    status=0
    wine "$@" </dev/null >"$output" 2>&1 || status=$?
    cat "$output"
    exit $status
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine.sh start|run|stop PREFIX [PROGRAM...]" >&2
    exit 2
    ;;
esac
