#!/usr/bin/env bash
# The TIFF writer beside libtiff's tiffcp in the same run, end to end through
# quelmar-cli (read the uncompressed TIFF, write it compressed): a 5000 x 3000
# RGB photo as LZW with predictor, and an A4 300 dpi page as Group 4. Prints
# the best of three wall times, the ratio and the file sizes.
set -euo pipefail
BUILD=${BUILD:-build}
CLI="$BUILD/quelmar-cli"
[ -x "$CLI" ] || { echo "peers-tiffwrite: $CLI not built"; exit 0; }
for t in tiffcp convert pnmtotiff; do command -v $t >/dev/null || { echo "peers-tiffwrite: $t missing"; exit 0; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 5000x3000 -seed 1 plasma:fractal -depth 8 -compress none "$work/photo.tif"
convert -size 2480x3508 -seed 2 plasma:fractal -threshold 50% "$work/page.pbm"
pnmtotiff -none -miniswhite "$work/page.pbm" > "$work/page.tif"

best() {  # best wall time in seconds of three runs of a command
  local b=999
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    b=$(echo "t=$e-$s; if (t<$b) t else $b" | bc -l)
  done
  echo "$b"
}
row() {  # name, our compression, tiffcp's, input
  local ours theirs
  ours=$(best "$CLI" convert "$4" "$work/ours.tif" --compression "$2")
  theirs=$(best tiffcp -c "$3" "$4" "$work/theirs.tif")
  printf '%-28s ours %6.3f s  tiffcp %6.3f s  ratio %5.2f  size %d / %d bytes\n' "$1" "$ours" "$theirs" \
    "$(echo "$ours/$theirs" | bc -l)" "$(stat -c %s "$work/ours.tif")" "$(stat -c %s "$work/theirs.tif")"
}
row "5000x3000 RGB LZW predictor" lzw lzw:2 "$work/photo.tif"
row "A4 300 dpi page Group 4" g4 g4 "$work/page.tif"
