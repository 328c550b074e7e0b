#!/usr/bin/env bash
# The view's selection and pixel tools against their goals and a peer, in one
# run: a lasso move with 10,000 points on a 16k x 16k mask and one 15-pixel
# move of a 40-pixel brush on a 6000 x 4000 picture (goals: under one frame,
# 16 ms), and the magic wand and the colour flood fill on a 24-megapixel
# picture against ImageMagick's -fuzz flood fill of the same point (ratio
# ours / peer; the peer's time is its run with the fill minus the same run
# without it, so reading and writing the file do not count).
# Usage: bench/viewtools-vs-peers.sh [build dir]
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bench/gui_viewtools
PIXBIN=$BUILD/bench/gui_pixeltools
PY=/usr/bin/python3
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

$BIN lasso | tee "$T/lasso.txt"
move=$(sed 's/.*lasso_move_ms=\([0-9.]*\).*/\1/' "$T/lasso.txt")
$PY -c "m=float('$move'); print(f'lasso move: {m:.2f} ms per move, goal 16 ms:', 'met' if m < 16 else 'MISSED')"
$PIXBIN stroke | tee "$T/stroke.txt"
seg=$(sed 's/.*stroke_segment_ms=\([0-9.]*\).*/\1/' "$T/stroke.txt")
$PY -c "m=float('$seg'); print(f'brush move: {m:.2f} ms of pixel work per move, goal 16 ms:', 'met' if m < 16 else 'MISSED')"

# 6000 x 4000: a large blob of noisy colour in a noisy background.
$PY - "$T/pic.ppm" <<'PY'
import sys, numpy as np
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(1)
blob = ((x - 3000) ** 2 / 2600 ** 2 + (y - 2000) ** 2 / 1700 ** 2) < 1
pic = np.where(blob[..., None], np.array([40, 160, 200]), np.array([230, 230, 230]))
pic = np.clip(pic + rng.integers(-4, 5, size=(h, w, 1)), 0, 255).astype(np.uint8)
with open(sys.argv[1], 'wb') as f:
    f.write(b'P6\n6000 4000\n255\n')
    f.write(pic.tobytes())
PY

wand=$($BIN wand "$T/pic.ppm" 3000 2000 | tee /dev/stderr | sed 's/.*wand_ms=\([0-9.]*\).*/\1/')
fill=$($PIXBIN fill "$T/pic.ppm" 3000 2000 | tee /dev/stderr | sed 's/.*fill_ms=\([0-9.]*\).*/\1/')
best() { # the best of three wall-clock runs of a command, in ms
  local b=999999999 k s e
  for k in 1 2 3; do
    s=$(date +%s%N); "$@" > /dev/null; e=$(date +%s%N)
    b=$(( (e - s) / 1000000 < b ? (e - s) / 1000000 : b ))
  done
  echo "$b"
}
with=$(best convert "$T/pic.ppm" -fuzz 5.88% -fill black -draw "color 3000,2000 floodfill" "$T/out.ppm")
without=$(best convert "$T/pic.ppm" "$T/out.ppm")
$PY -c "
p = max(1.0, float('$with') - float('$without'))
peer = f'ImageMagick flood fill {p:.1f} ms (run {float(\"$with\"):.0f} ms less read/write {float(\"$without\"):.0f} ms)'
for name, o in (('magic wand', float('$wand')), ('flood fill', float('$fill'))):
    print(f'{name} 24 MP: ours {o:.1f} ms, {peer}, ratio ours/peer {o / p:.2f}')"
