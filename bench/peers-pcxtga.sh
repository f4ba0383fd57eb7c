#!/usr/bin/env bash
# The PCX and TGA readers beside Pillow in the same run: a 4000 x 3000 photo as
# a 24-bit run-length TGA and a 24-bit PCX (both written by Pillow), decoded by
# pcxtga_bench (CPU time, median of 3 runs of 5) and by Image.open(f).load()
# (best CPU time of 5).
set -euo pipefail
BUILD=${BUILD:-build}
BENCH="$BUILD/bench/pcxtga_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$BENCH" ] || { echo "peers-pcxtga: $BENCH not built"; exit 0; }
command -v convert >/dev/null || { echo "peers-pcxtga: ImageMagick is not installed"; exit 0; }
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "peers-pcxtga: Pillow is not installed"; exit 0; }

echo "peers-pcxtga: making a 4000x3000 photo as 24-bit RLE TGA and 24-bit PCX"
convert -size 1000x750 -seed 5 plasma:fractal -resize 4000x3000! -attenuate 0.4 +noise Gaussian \
  -depth 8 "$work/photo.ppm"
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + "/photo.ppm").convert("RGB")
im.save(d + "/photo.tga", compression="tga_rle")
im.save(d + "/photo.pcx")
PY

json="$work/bench.json"
QUELMAR_BENCH_PCX="$work/photo.pcx" QUELMAR_BENCH_TGA="$work/photo.tga" "$BENCH" --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true > "$json" 2>/dev/null
cpu() {
  /usr/bin/python3 - "$json" "$1" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"].split("/")[0] == sys.argv[2] and b["name"].endswith("_median"):
        print(b["cpu_time"])
PY
}
pillow() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, time
from PIL import Image
best = 1e9
for _ in range(5):
    t = time.process_time()
    im = Image.open(sys.argv[1]); im.load()
    best = min(best, time.process_time() - t)
print(best * 1000)
PY
}
line() {  # what, ours, Pillow's
  printf '%-26s ours %8.1f ms   Pillow %8.1f ms   ratio %s\n' "$1" "$2" "$3" "$(echo "scale=2; $2 / $3" | bc -l)"
}
line "TGA 24-bit RLE 4000x3000" "$(cpu BM_TgaDecode24BitRLE)" "$(pillow "$work/photo.tga")"
line "PCX 24-bit 4000x3000" "$(cpu BM_PcxDecode24Bit)" "$(pillow "$work/photo.pcx")"
echo "  sizes: TGA $(stat -c %s "$work/photo.tga") bytes, PCX $(stat -c %s "$work/photo.pcx") bytes"
