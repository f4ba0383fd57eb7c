#!/usr/bin/env bash
# Frame 0 of a 1920 x 1080 MJPEG AVI written as BMP to a tmpfs: quelmar-cli
# beside `ffmpeg -frames:v 1` in the same run (wall time, best of 7 runs of each,
# the two alternating).
set -euo pipefail
BUILD=${BUILD:-build}
CLI="$BUILD/quelmar-cli"
[ -x "$CLI" ] || { echo "peers-video: $CLI not built"; exit 0; }
command -v ffmpeg >/dev/null || { echo "peers-video: ffmpeg not installed"; exit 0; }
tmp=/dev/shm
[ -d "$tmp" ] && [ -w "$tmp" ] || tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/quelmar-video.XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 10 -c:v mjpeg -q:v 3 "$work/movie.avi"
/usr/bin/python3 - "$CLI" "$work" <<'PYEOF'
import subprocess, sys, time
cli, work = sys.argv[1], sys.argv[2]
movie = work + "/movie.avi"
runs = {
    "quelmar-cli": [cli, "convert", movie, work + "/ours.bmp"],
    "ffmpeg": ["ffmpeg", "-v", "error", "-y", "-i", movie, "-frames:v", "1", work + "/theirs.bmp"],
}
best = {k: 1e9 for k in runs}
for _ in range(7):
    for name, cmd in runs.items():
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        best[name] = min(best[name], time.perf_counter() - t)
ours, theirs = best["quelmar-cli"] * 1000, best["ffmpeg"] * 1000
print("%-30s ours %8.1f ms   ffmpeg %8.1f ms   ratio %.2f" % ("AVI frame 0, 1920x1080 MJPEG", ours, theirs, ours / theirs))
PYEOF
