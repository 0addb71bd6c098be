#!/usr/bin/env bash
# A batch against vipsthumbnail: 200 photograph-like 1024 x 768 JPEGs (quality 90) zoomed by
# 0.25 into a folder by one bilinear-zoom process (`-z 0.25 -o DIR in/*.jpg`) and by one
# vipsthumbnail process (`-s 256x192 -o out/%s.jpg[Q=90]`, the same size and quality), both
# with their default threads, alternating, medians of ROUNDS runs (default 5). The files are on
# tmpfs (/dev/shm), so that the disk does not decide. Prints the goal, at most 0.5 x
# vipsthumbnail's time, with its ratio and met or NOT met. vipsthumbnail decodes its JPEGs
# shrunk in the DCT (a quarter of the samples); bilinear-zoom decodes every sample, as the
# rule needs. A benchmark: it fails no build. Run it under taskset to hold both programs to the
# same CPUs.
#
#   bench/batch.sh [ROUNDS]   needs cmake, ninja, g++, libpng-dev, libjpeg-dev,
#                             libbenchmark-dev, libvips-tools and python3 (Debian packages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
python=/usr/bin/python3
command -v vipsthumbnail >/dev/null ||
    { echo "batch.sh: vipsthumbnail not found (Debian: libvips-tools)" >&2; exit 1; }
work=$(mktemp -d /dev/shm/bilinear-batch.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset bench >/dev/null
cmake --build --preset bench --target bilinear-zoom draw-photo >/dev/null
bin=$root/build/bench
zoom=$bin/src/tool/bilinear-zoom

# The inputs, made once: 200 windows of 1024 x 768 cut at different places from one drawn
# picture of 2048 x 1536 (every other one turned upside down), written as quality-90 JPEGs by
# bilinear-zoom at factor 1 with clamped edges, which copies every sample.
"$bin/bench/draw-photo" 2048 1536 >"$work/photo.ppm"
mkdir "$work/windows" "$work/in"
"$python" - "$work/photo.ppm" "$work/windows" <<'PY'
import os, sys

source, folder = sys.argv[1:]
with open(source, "rb") as f:
    data = f.read()
# draw-photo writes "P6\nW H\n255\n" and then the samples.
magic, size, maxval, samples = data.split(b"\n", 3)
width, height = map(int, size.split())
w, h = 1024, 768
for n in range(200):
    x = (n * 149) % (width - w)
    y = (n * 97) % (height - h)
    rows = [samples[3 * ((y + r) * width + x):3 * ((y + r) * width + x + w)] for r in range(h)]
    if n % 2:
        rows = [row[::-1] for row in reversed(rows)]
    with open(os.path.join(folder, f"photo{n:03d}.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))
PY
"$zoom" --zoom 1 --edges clamp --quality 90 -f jpeg -o "$work/in" "$work"/windows/*.ppm
rm -r "$work/windows" "$work/photo.ppm"

"$python" - "$work" "$zoom" "$rounds" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time

work, zoom, rounds = sys.argv[1:]
rounds = int(rounds)
inputs = sorted(glob.glob(os.path.join(work, "in", "*.jpg")))
ours_out, vips_out = os.path.join(work, "ours"), os.path.join(work, "vips")

def run(command, folder):
    """Wall seconds of one run into a fresh folder, which it checks holds every output."""
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"batch.sh: {command[0]} failed:\n{done.stderr}")
    if len(os.listdir(folder)) != len(inputs):
        sys.exit(f"batch.sh: {command[0]} wrote {len(os.listdir(folder))} of {len(inputs)} files")
    return wall

ours = [zoom, "-z", "0.25", "-o", ours_out, *inputs]
vips = ["vipsthumbnail", "-s", "256x192", "-o", os.path.join(vips_out, "%s.jpg[Q=90]"), *inputs]
times = {"ours": [], "vips": []}
run(ours, ours_out)  # warm
run(vips, vips_out)
for _ in range(rounds):
    times["ours"].append(run(ours, ours_out))
    times["vips"].append(run(vips, vips_out))
# The same size both ways.
sizes = subprocess.run(["vipsheader", "-f", "width", os.path.join(ours_out, "photo000.jpg"),
                        os.path.join(vips_out, "photo000.jpg")], capture_output=True, text=True)
t_ours, t_vips = statistics.median(times["ours"]), statistics.median(times["vips"])
ratio = t_ours / t_vips
cpus = len(os.sched_getaffinity(0))
print("| case | CPUs | bilinear-zoom | vipsthumbnail | ratio |")
print("| --- | --- | --- | --- | --- |")
print(f"| {len(inputs)} JPEGs 1024 x 768 x 0.25 | {cpus} | {t_ours * 1000:.0f} ms "
      f"({t_ours / len(inputs) * 1000:.2f} a file) | {t_vips * 1000:.0f} ms "
      f"({t_vips / len(inputs) * 1000:.2f} a file) | "
      f"{ratio:.2f} {'met' if ratio <= 0.5 else 'NOT met'} (<= 0.5) |")
print(f"\nmedians of {rounds} alternated runs, each program one process for all the files, "
      f"its default threads; output widths {' and '.join(sizes.stdout.split())}.")
PY
