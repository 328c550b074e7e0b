#!/usr/bin/env bash
# Content detection against file(1) on the same files: per-file time of
# FindFileFormat and of `file --mime-type` (one process for all files), and
# the ratio. Usage: bench/detect-vs-peer.sh [build dir] [folder]
set -euo pipefail
BUILD=${1:-build}
DIR=${2:-$(dirname "$0")/../../shared/corpus}
ours=$("$BUILD/bench/detect" "$DIR" 5 | sed -n 's/.*detect_us_per_file=\([0-9.]*\).*/\1/p')
n=$(find "$DIR" -type f | wc -l)
best=""
for i in 1 2 3; do
  s=$(date +%s%N)
  find "$DIR" -type f -print0 | xargs -0 file --mime-type > /dev/null
  e=$(date +%s%N)
  t=$(( (e - s) / 1000 ))
  if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
done
peer=$(awk -v t="$best" -v n="$n" 'BEGIN { printf "%.1f", t / n }')
echo "files=$n rastrum_us_per_file=$ours file_us_per_file=$peer ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.3f", a / b }')"
