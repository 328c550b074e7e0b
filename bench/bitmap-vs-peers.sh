#!/bin/bash
# Conversions of the bitmap container against Pillow's convert() on the same
# synthetic picture, in the same run. Prints one line per operation with both
# medians and the ratio (rastrum / Pillow; below 1 is faster).
#   bench/bitmap-vs-peers.sh [build dir] [width] [height] [repeats]
set -e
BUILD=${1:-build}
W=${2:-3000}
H=${3:-2000}
N=${4:-5}
BIN=$BUILD/bench/bitmap
[ -x "$BIN" ] || { echo "build $BIN first" >&2; exit 1; }
declare -A PIL=([gray]=L [rgba]=RGBA [rgb]=RGB [cmyk]=CMYK [lab]=LAB [bw]=1 [palette]=P)
for op in gray rgba rgb cmyk cmykcms lab bw palette filerows; do
  ours=$("$BIN" $op $W $H $N | sed -n 's/.*_ms=\([0-9.]*\).*/\1/p')
  mode=${PIL[$op]:-}
  if [ -n "$mode" ]; then
    peer=$(/usr/bin/python3 - "$W" "$H" "$N" "$op" "$mode" <<'PY'
import sys, time
from PIL import Image
w, h, n, op, mode = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
import numpy as np
y, x = np.mgrid[0:h, 0:w].astype(np.int64)
rgb = np.stack([((x * y) >> 4) & 255, (x ^ y) & 255, (x * 7 + y) & 255], axis=-1).astype(np.uint8)
im = Image.fromarray(rgb, 'RGB')  # the same picture as bench/bitmap.cpp builds
src = im.convert('RGBA') if op == 'rgb' else im
ts = []
for _ in range(n):
    t = time.perf_counter()
    if mode == '1':
        src.convert('1', dither=Image.Dither.NONE)
    elif mode == 'P':
        src.convert('P', palette=Image.Palette.ADAPTIVE, colors=256)
    else:
        src.convert(mode)
    ts.append((time.perf_counter() - t) * 1000)
ts.sort()
print('%.2f' % ts[len(ts) // 2])
PY
)
    ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    echo "$op: rastrum_ms=$ours pillow_ms=$peer ratio=$ratio"
  else
    echo "$op: rastrum_ms=$ours (no peer)"
  fi
done
