#!/usr/bin/env bash
# Decoding a 4000 x 3000 P6 file: ours beside Pillow's Image.open(f).load() and
# beside a bare read of the file's bytes, in the same run. Prints milliseconds
# and ratios (targets: <= 0.7 x Pillow, <= 1.5 x the bare read).
set -euo pipefail
BUILD=${BUILD:-build}
BENCH="$BUILD/bench/pxm_bench"
[ -x "$BENCH" ] || { echo "peers-pxm: $BENCH not built"; exit 0; }
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "peers-pxm: Pillow missing (make deps)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
f="$work/big.ppm"
{ printf 'P6\n4000 3000\n255\n'; head -c 36000000 /dev/urandom; } > "$f"

# The machine is shared: CPU time (user + system) of the decoding process is the
# figure compared; wall-clock time is printed beside it.
times() { # benchmark name -> "real cpu" milliseconds per iteration
  QUELMAR_BENCH_PPM="$f" "$BENCH" --benchmark_filter="^$1" --benchmark_format=csv 2>/dev/null |
    awk -F, -v n="\"$1" 'index($1, n) == 1 {print $3, $4}' | tail -1
}
read -r ours_real ours <<<"$(times BM_PxmDecodeP6File)"
read -r bare_real bare <<<"$(times BM_BareReadFile)"
read -r alloc_real alloc <<<"$(times BM_AllocateBitmap)"
read -r pil_real pil <<<"$(/usr/bin/python3 - "$f" <<'PY'
import sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
f = sys.argv[1]
best_real = best_cpu = float("inf")
for _ in range(7):
    r, c = time.perf_counter(), time.process_time()
    Image.open(f).load()
    best_real = min(best_real, time.perf_counter() - r)
    best_cpu = min(best_cpu, time.process_time() - c)
print("%.3f %.3f" % (1000 * best_real, 1000 * best_cpu))
PY
)"
ratio() { echo "scale=2; $1 / $2" | bc -l; }
echo "4000x3000 P6 decode, CPU ms (wall ms): quelmar $ours ($ours_real), Pillow $pil ($pil_real), bare read $bare ($bare_real)"
echo "  quelmar / Pillow $(ratio "$ours" "$pil") (target <= 0.7), quelmar / bare read $(ratio "$ours" "$bare") (target <= 1.5)"
echo "  of which allocating the 36 MB bitmap: $alloc ($alloc_real)"
