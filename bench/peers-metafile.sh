#!/usr/bin/env bash
# EMF rendering at 1000 x 1000 beside an independent renderer in the same run:
# libemf2svg's emf2svg-conv with librsvg's rsvg-convert (EMF to SVG to PNG, the
# peer the tests compare with; a much larger one, Inkscape, is no CI package).
# Ours: the player's CPU time in metafile_bench; the peer: best of 5 wall-clock
# runs of both programs. Prints milliseconds and ours/peer ratios.
set -euo pipefail
BUILD=${BUILD:-build}
BENCH="$BUILD/bench/metafile_bench"
CORPUS=${QUELMAR_CORPUS:-../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x "$BENCH" ] || { echo "peers-metafile: $BENCH not built"; exit 0; }
for t in emf2svg-conv rsvg-convert /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "peers-metafile: $t missing (make deps)"; exit 0; }
done
files=("$CORPUS/metafile/pillow/drawing.emf" "$CORPUS/metafile/libuemf/test_libuemf_ref.emf")
[ -f "${files[0]}" ] || { echo "peers-metafile: corpus not found"; exit 0; }

json="$work/bench.json"
QUELMAR_BENCH_METAFILES="$(IFS=:; echo "${files[*]}")" "$BENCH" --benchmark_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true > "$json" 2>/dev/null
cpu() {
  /usr/bin/python3 - "$json" "$1" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2] + "_median":
        print(b["cpu_time"])
PY
}
peer_once() {
  emf2svg-conv -i "$1" -o "$work/p.svg" && rsvg-convert -w 1000 -h 1000 -b white "$work/p.svg" -o "$work/p.png"
}
best_ms() {
  local b=999999 t s
  for _ in 1 2 3 4 5; do
    s=$(date +%s.%N)
    peer_once "$1" >/dev/null 2>&1
    t=$(echo "($(date +%s.%N) - $s) * 1000" | bc -l)
    b=$(echo "if ($t < $b) $t else $b" | bc -l)
  done
  printf '%.1f' "$b"
}
for f in "${files[@]}"; do
  n=$(basename "$f")
  ours=$(cpu "BM_MetafilePlay/$n")
  both=$(cpu "BM_MetafileImport/$n")
  peer=$(best_ms "$f")
  printf '%-22s ours %8.1f ms (import with alpha pass %8.1f ms)   emf2svg+rsvg %8.1f ms   ratio %s\n' \
    "$n" "$ours" "$both" "$peer" "$(printf "%.4f" "$(echo "$ours / $peer" | bc -l)")"
done
