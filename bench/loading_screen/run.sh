#!/usr/bin/env bash
# Our loading-screen composition against ImageMagick doing the same resize, crop, row shade and
# composite into a PNG written with the same settings as ours (zlib level 2, the Sub filter, the
# filtered strategy), both timed as whole processes in one run. The two sides alternate run by
# run, the first side changing from round to round, so that a change in the machine's load falls
# on both; each round's ratio compares two back-to-back runs, reported as min / median / max with
# the load average of those rounds.
#   scripts/build && bench/loading_screen/run.sh [--runs 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TERVANE_BUILD_DIR:-$root/build}
spread="python3 $root/bench/lib/spread.py"
runs=10
[ "${1:-}" = "--runs" ] && runs=$2
ours=$build/bin/bench_loading_screen
[ -x "$ours" ] || { echo "build bench_loading_screen first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/im"
# A 2560 x 1440 background made from the shipped one; the shipped overlay.
convert "$root/resources/assets/img/loading-background.jpg" -resize '2560x1440!' -quality 90 "$work/ours/loading-background.jpg"
cp "$root/resources/assets/img/loading-overlay.png" "$work/ours/"
cp "$work/ours/"* "$work/im/"
read -r ow oh < <(identify -format '%w %h\n' "$work/ours/loading-overlay.png")

now() { date +%s.%N; }
# timed RESULTS ROUND SIDE COMMAND...: appends "ROUND SIDE SECONDS".
timed() {
  local results=$1 round=$2 side=$3 t0 t1; shift 3
  t0=$(now)
  "$@" >/dev/null
  t1=$(now)
  echo "$round $side $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')" >> "$results"
}

echo "| window | picture | ours, ms min / median / max | ImageMagick, ms | ImageMagick's time / ours, per round | load average (1 min) |"
echo "|---|---|---|---|---|---|"
for size in 1920x1080 3840x2160; do
  w=${size%x*} h=${size#*x}
  # The same geometry as ours: picture W x H, overlay width and place.
  read -r W H OW OH X Y < <(awk -v w="$w" -v h="$h" -v ow="$ow" -v oh="$oh" 'BEGIN {
    W = w < 320 ? 320 : w; H = h - 120; if (H < 200) H = 200;
    OW = int(W * 0.42); if (OW < 240) OW = 240; if (OW > 1100) OW = 1100;
    OH = int(oh * OW / ow); X = int((W - OW) / 2); Y = int(H * 0.45) - int(OH / 2); if (Y < 0) Y = 0;
    print W, H, OW, OH, X, Y }')
  im_side() {
    convert "$work/im/loading-background.jpg" -filter Triangle -resize "${W}x${H}^" -gravity center -extent "${W}x${H}" \
      \( -size "1x${H}" xc: -fx '0.55+0.25*max(0,min(1,1-1.8*abs(j/h-0.45)))' -scale "${W}x${H}!" \) \
      -compose Multiply -composite \
      \( "$work/im/loading-overlay.png" -filter Lanczos -resize "${OW}x${OH}!" \) -gravity northwest \
      -geometry "+${X}+${Y}" -compose Over -composite -alpha off \
      -define png:compression-level=2 -define png:compression-filter=1 -define png:compression-strategy=1 \
      "PNG24:$work/im/unity-morvent.png"
  }
  ours_side() { "$ours" "$work/ours" "$w" "$h"; }
  results=$work/$size.txt
  : > "$results"
  # Two warm-up runs of each side, not counted.
  for _ in 1 2; do ours_side; im_side; done
  for r in $(seq 1 "$runs"); do
    echo "$r load $(cut -d' ' -f1 /proc/loadavg)" >> "$results"
    if [ $((r % 2)) -eq 1 ]; then
      timed "$results" "$r" ours ours_side; timed "$results" "$r" im im_side
    else
      timed "$results" "$r" im im_side; timed "$results" "$r" ours ours_side
    fi
  done
  ms() { $spread times "$results" | awk -v s="$1" '$1 == s { printf "%.0f / %.0f / %.0f", $2 * 1000, $4 * 1000, $6 * 1000 }'; }
  load=$($spread times "$results" | awk '$1 == "load" { printf "%.1f / %.1f / %.1f", $2, $4, $6 }')
  echo "| $w x $h | $W x $H | $(ms ours) | $(ms im) | **$($spread ratio "$results" ours im time)** | $load |"
  identify "$work/ours/unity-morvent.png" "$work/im/unity-morvent.png" >&2
  ls -l "$work/ours/unity-morvent.png" "$work/im/unity-morvent.png" >&2
done
echo
echo "$(nproc) cores, $runs rounds, $(date +%Y-%m-%d)"
