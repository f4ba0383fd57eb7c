#!/usr/bin/env bash
# The PDF writer beside tiff2pdf (libtiff) and our own JPEG writer, in the same run:
# - an A4 page at 300 dpi as a Group 4 PDF: pdf_bench writes it from the page's
#   pixels (coding included); tiff2pdf copies the same page's Group 4 TIFF
#   strip. CPU times (ms) and the two PDFs' sizes;
# - a 5000 x 3000 photo as a JPEG PDF beside the JPEG writer alone on it.
set -euo pipefail
BUILD=${BUILD:-build}
BENCH="$BUILD/bench/pdf_bench"
CLI="$BUILD/quelmar-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in convert tiff2pdf /usr/bin/python3 bc; do
  command -v "$t" >/dev/null || { echo "peers-pdf: $t missing (make deps)"; exit 0; }
done
[ -x "$BENCH" ] && [ -x "$CLI" ] || { echo "peers-pdf: $BENCH or $CLI not built"; exit 0; }

echo "peers-pdf: making an A4 300 dpi text page and a 5000x3000 photo"
text=$(for i in $(seq 1 60); do printf 'Line %02d of a scanned page: the quick brown fox jumps over the lazy dog 0123456789.\\n' "$i"; done)
convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 34 -fill black \
  -annotate +180+260 "$text" -threshold 50% -type bilevel "$work/page.bmp" 2>/dev/null
convert "$work/page.bmp" -compress Group4 "$work/page.tif"
convert -size 1250x750 -seed 5 plasma:fractal -resize 5000x3000! -attenuate 0.3 +noise Gaussian \
  -type TrueColor "$work/photo.bmp"

json="$work/bench.json"
QUELMAR_BENCH_PAGE="$work/page.bmp" QUELMAR_BENCH_PHOTO="$work/photo.bmp" "$BENCH" \
  --benchmark_format=json --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true > "$json" 2>/dev/null
pick() {  # median of a benchmark's field
  /usr/bin/python3 - "$json" "$1" "${2:-cpu_time}" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2] + "_median":
        print(b.get(sys.argv[3], ""))
PY
}
# tiff2pdf: its mean CPU time (user + system, ms) over 30 runs, process start included.
peer=$(/usr/bin/python3 - "$work/page.tif" "$work/peer.pdf" <<'PY'
import resource, subprocess, sys
def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
before = cpu()
for _ in range(30):
    subprocess.run(["tiff2pdf", "-o", sys.argv[2], sys.argv[1]], check=True)
print((cpu() - before) / 30 * 1000)
PY
)
"$CLI" convert "$work/page.bmp" "$work/ours.pdf"
ours_ms=$(pick BM_PDFG4Page)
ours_size=$(stat -c %s "$work/ours.pdf")
peer_size=$(stat -c %s "$work/peer.pdf")
printf 'G4 A4 page PDF        ours %8.1f ms   tiff2pdf %8.1f ms   ratio %s\n' "$ours_ms" "$peer" \
  "$(echo "scale=2; $ours_ms / $peer" | bc -l)"
printf '  PDF size ours %d bytes, tiff2pdf %d bytes, ratio %s\n' "$ours_size" "$peer_size" \
  "$(echo "scale=4; $ours_size / $peer_size" | bc -l)"
pdf=$(pick BM_PDFJPEGPhoto)
jpeg=$(pick BM_JPEGWritePhoto)
printf 'JPEG 5000x3000 PDF    ours %8.1f ms   JPEG alone %6.1f ms   ratio %s\n' "$pdf" "$jpeg" \
  "$(echo "scale=2; $pdf / $jpeg" | bc -l)"
