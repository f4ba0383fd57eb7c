#!/usr/bin/env bash
# The GIF codec beside Pillow, giflib and ImageMagick in the same run, on a
# 4000 x 3000 photo-like picture quantized to 256 colours by ImageMagick:
#   decode of the file into a bitmap (ours: gif_bench, lx8p and lx24RGB)
#     against Pillow's Image.open(f).load() and giflib's DGifSlurp (coders_bench);
#   encode of the already-quantized picture (ours: an lx8p bitmap) against
#     ImageMagick's GIF write of the same file (its read subtracted), and our
#     LZW data size against giflib's for the same indexes.
set -euo pipefail
BUILD=${BUILD:-build}
GIFB="$BUILD/bench/gif_bench"
CODERS="$BUILD/bench/coders_bench"
[ -x "$GIFB" ] || { echo "peers-gif: $GIFB not built"; exit 0; }
command -v convert >/dev/null || { echo "peers-gif: ImageMagick is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "peers-gif: making a 4000x3000 256-colour photo GIF"
convert -size 1000x750 -seed 5 plasma:fractal -resize 4000x3000! -attenuate 0.4 +noise Gaussian \
  -colors 256 "$work/photo.gif"
export QUELMAR_BENCH_GIF="$work/photo.gif"

# median CPU time (ms) of a benchmark in a JSON report, or one of its counters
pick() {
  /usr/bin/python3 - "$1" "$2" "${3:-cpu_time}" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2] + "_median":
        print(b.get(sys.argv[3], ""))
PY
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
line() {  # what, ours, theirs, peer
  printf '%-30s ours %8.1f ms   %-12s %8.1f ms   ratio %s\n' "$1" "$2" "$4" "$3" "$(ratio "$2" "$3")"
}
# best CPU time (ms) of five runs of a shell command
cputime() {
  /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys
best = 1e9
for _ in range(5):
    t = os.times()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    u = os.times()
    best = min(best, (u.children_user - t.children_user) + (u.children_system - t.children_system))
print(best * 1000)
PY
}

"$GIFB" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  > "$work/gif.json" 2>/dev/null
ours8=$(pick "$work/gif.json" BM_GifReadNative)
ours24=$(pick "$work/gif.json" BM_GifRead24)
oursw=$(pick "$work/gif.json" BM_GifWrite8p)

if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  pil=$(/usr/bin/python3 - "$work/photo.gif" <<'PY'
import sys, time
from PIL import Image
best = 1e9
for _ in range(5):
    t = time.process_time()
    im = Image.open(sys.argv[1]); im.load()
    best = min(best, time.process_time() - t)
print(best * 1000)
PY
)
  line "decode, palette kept" "$ours8" "$pil" "Pillow"
  line "decode into 24-bit colour" "$ours24" "$pil" "Pillow"
  echo "  (Pillow's load keeps the palette indexes: our lx8p read does the same work)"
fi
if [ -x "$CODERS" ]; then
  "$CODERS" --benchmark_filter='GifLzw.*Giflib' --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true > "$work/coders.json" 2>/dev/null || true
  slurp=$(pick "$work/coders.json" BM_GifLzwDecodeGiflib)
  [ -n "$slurp" ] && line "decode, palette kept" "$ours8" "$slurp" "DGifSlurp"
  size=$(pick "$work/coders.json" BM_GifLzwEncodeGiflib ours/giflib)
  [ -n "$size" ] && echo "  LZW data size ours/giflib for the same indexes: $size"
fi

imwrite=$(cputime convert "$work/photo.gif" "$work/im.gif")
imread=$(cputime convert "$work/photo.gif" null:)
line "encode an 8-bit picture" "$oursw" "$(echo "$imwrite - $imread" | bc -l)" "ImageMagick"
echo "  (ImageMagick: convert photo.gif im.gif less convert photo.gif null:)"
