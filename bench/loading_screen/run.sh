#!/usr/bin/env bash
# Our loading-screen composition against ImageMagick doing the same resize, crop, row shade and
# composite into a PNG, both timed as whole processes by hyperfine in one run.
#   scripts/build && bench/loading_screen/run.sh [--runs 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TERVANE_BUILD_DIR:-$root/build}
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

for size in 1920x1080 3840x2160; do
  w=${size%x*} h=${size#*x}
  # The same geometry as ours: picture W x H, overlay width and place.
  read -r W H OW OH X Y < <(awk -v w="$w" -v h="$h" -v ow="$ow" -v oh="$oh" 'BEGIN {
    W = w < 320 ? 320 : w; H = h - 120; if (H < 200) H = 200;
    OW = int(W * 0.42); if (OW < 240) OW = 240; if (OW > 1100) OW = 1100;
    OH = int(oh * OW / ow); X = int((W - OW) / 2); Y = int(H * 0.45) - int(OH / 2); if (Y < 0) Y = 0;
    print W, H, OW, OH, X, Y }')
  im="convert $work/im/loading-background.jpg -filter Triangle -resize ${W}x${H}^ -gravity center -extent ${W}x${H} \
    \\( -size 1x${H} xc: -fx '0.55+0.25*max(0,min(1,1-1.8*abs(j/h-0.45)))' -scale ${W}x${H}! \\) -compose Multiply -composite \
    \\( $work/im/loading-overlay.png -filter Lanczos -resize ${OW}x${OH}! \\) -gravity northwest -geometry +${X}+${Y} -compose Over -composite \
    -alpha off PNG24:$work/im/unity-morvent.png"
  echo "== $size -> ${W}x${H}, overlay ${OW}x${OH} at ${X},${Y}"
  hyperfine --warmup 2 --runs "$runs" --export-markdown "$work/$size.md" \
    -n ours "$ours $work/ours $w $h" -n imagemagick "$im"
  cat "$work/$size.md"
  identify "$work/ours/unity-morvent.png" "$work/im/unity-morvent.png"
done
