#!/bin/bash
# Every pair of pixel formats converted by two builds side by side (say the
# tree before a change and after it), in the same run: the two programs take
# turns, and each pair keeps the best of its medians. Prints one line per pair
# with both figures and the ratio (after / before; below 1 is faster), then
# the geometric mean of the ratios.
#   bench/bitmap-pairs.sh <before build dir> [after build dir] [width] [height] [repeats] [rounds]
set -e
BEFORE=${1:?usage: bitmap-pairs.sh <before build dir> [after build dir] [width] [height] [repeats] [rounds]}
AFTER=${2:-build}
W=${3:-1500}
H=${4:-1000}
N=${5:-5}
R=${6:-2}
for b in "$BEFORE" "$AFTER"; do
  [ -x "$b/bench/bitmap" ] || { echo "build $b/bench/bitmap first" >&2; exit 1; }
done
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
for ((r = 0; r < R; ++r)); do
  "$BEFORE/bench/bitmap" pairs "$W" "$H" "$N" > "$OUT/before.$r"
  "$AFTER/bench/bitmap" pairs "$W" "$H" "$N" > "$OUT/after.$r"
done
cat "$OUT"/before.* | sed -n 's/^\(.*\)_ms=\(.*\)$/before \1 \2/p' > "$OUT/all"
cat "$OUT"/after.* | sed -n 's/^\(.*\)_ms=\(.*\)$/after \1 \2/p' >> "$OUT/all"
awk '
  { k = $2; v = $3 + 0
    if ($1 == "before") { if (!(k in b) || v < b[k]) b[k] = v }
    else { if (!(k in a) || v < a[k]) a[k] = v }
    if (!(k in seen)) { seen[k] = 1; order[++n] = k } }
  END {
    s = 0; m = 0
    for (i = 1; i <= n; ++i) {
      k = order[i]
      if (b[k] > 0 && a[k] > 0) { r = a[k] / b[k]; s += log(r); ++m } else r = 0
      printf "%-20s before_ms=%8.2f after_ms=%8.2f ratio=%.2f\n", k, b[k], a[k], r
    }
    if (m) printf "geometric mean ratio over %d pairs: %.2f\n", m, exp(s / m)
  }' "$OUT/all"
