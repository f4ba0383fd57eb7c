#!/usr/bin/env bash
# JPEG 2000 decoding beside opj_decompress (and Pillow) on the same 4000 x 3000
# lossy JP2 in the same run, one thread each (OpenJPEG's default); and the icon
# road, which decodes a reduced resolution level, beside the full-size load.
# Prints CPU seconds and ratios.
set -euo pipefail
BUILD=${BUILD:-build}
CLI="$BUILD/quelmar-cli"
BENCH="$BUILD/bench/j2k_bench"
for t in convert opj_compress opj_decompress bc /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "peers-jpeg2000: $t missing (make deps)"; exit 0; }
done
[ -x "$CLI" ] && [ -x "$BENCH" ] || { echo "peers-jpeg2000: $CLI or $BENCH not built"; exit 0; }
work=$(mktemp -d)
shm=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work" "$shm"' EXIT

echo "peers-jpeg2000: making a 4000x3000 lossy JP2 photo"
convert -size 1000x750 -seed 7 plasma:fractal -resize 4000x3000! -attenuate 0.3 +noise Gaussian "$work/photo.ppm"
opj_compress -I -r 20 -i "$work/photo.ppm" -o "$work/big.jp2" >/dev/null

best() {  # best of 3 CPU seconds (user + system) of a command: the machine is shared
  local b=999999 t
  for _ in 1 2 3; do
    /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time" | awk '{print $1 + $2}')
    b=$(echo "if ($t < $b) $t else $b" | bc -l)
  done
  printf '%.3f' "$b"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
bench() {  # CPU seconds of one benchmark of j2k_bench (OpenJPEG decodes on the calling thread)
  QUELMAR_BENCH_J2K="$work/big.jp2" "$BENCH" --benchmark_filter="^$1\$" --benchmark_min_time=1 \
    --benchmark_format=csv 2>/dev/null | awk -F, -v n="\"$1\"" '$1 == n || $1 == "'"$1"'" {print $4 / 1000}'
}

opj=$(best opj_decompress -i "$work/big.jp2" -o "$shm/opj.ppm")
ours=$(bench BM_J2KDecodeFile)
bare=$(bench BM_J2KBareOpenJPEG)
icon=$(bench BM_J2KDecodeFileIcon)
echo "big.jp2 into a bitmap: ours ${ours}s, opj_decompress to PPM in tmpfs ${opj}s, ratio $(ratio "$ours" "$opj") (target <= 1.1)"
echo "  OpenJPEG's decode alone in-process ${bare}s: our bridge and conversion cost ratio $(ratio "$ours" "$bare")"
echo "  the level a 32x32 icon asks for: ${icon}s, ratio to the full load $(ratio "$icon" "$ours")"
full=$(best "$CLI" convert "$work/big.jp2" "$shm/full.bmp")
ico=$(best "$CLI" convert "$work/big.jp2" "$shm/out.ico")
echo "quelmar-cli: big.jp2 to a 32x32 icon ${ico}s, full-size decode (to BMP in tmpfs) ${full}s, ratio $(ratio "$ico" "$full") (target <= 0.5)"
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  pil=$(best /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' "$work/big.jp2")
  echo "Pillow decode ${pil}s: ours/Pillow $(ratio "$ours" "$pil")"
fi
