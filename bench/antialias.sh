#!/usr/bin/env bash
# bilinear-zoom --antialias against Pillow's BILINEAR, which widens the same triangle, shrinking
# a 4096 x 4096 RGB picture by 0.1 and by 0.37. bilinear-zoom is timed as a whole process (on all
# threads and on one); Pillow opens, resizes and saves in one warm Python process, with no
# reducing_gap, so its time has no start-up in it. Each run writes a new file, so that neither
# pays for replacing the last output. Prints the medians, their ratio and, on one thread, whether
# it is within the goal of half Pillow's time. A benchmark: it fails no build.
#
#   bench/antialias.sh   needs cmake, ninja, g++, libpng-dev, libbenchmark-dev and python3-pil
#                        (Debian packages of those names); Debian's /usr/bin/python3
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/bench-antialias
mkdir -p "$work"
python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null ||
    { echo "antialias.sh: Pillow not found (Debian: python3-pil)" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build --preset bench --target bilinear-zoom >/dev/null
zoom=$root/build/bench/src/tool/bilinear-zoom

# A photograph-like picture rather than noise: smooth areas and edges.
input=$work/in.ppm
"$python" - "$input" <<'PY'
import sys
from PIL import Image
side = 4096
gradient = Image.linear_gradient("L").resize((side, side))
Image.merge("RGB", (gradient, gradient.rotate(90), Image.radial_gradient("L").resize((side, side)))
            ).effect_spread(3).save(sys.argv[1])
PY

"$python" - "$zoom" "$input" "$work" "$(nproc)" <<'PY'
import os, statistics, subprocess, sys, time
from PIL import Image
zoom, source, work, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
runs = 7
goal = 0.5  # of Pillow's time, on one thread

def median_time(action, out):
    action()  # warm: the file in the page cache, the library loaded
    times = []
    for _ in range(runs):
        if os.path.exists(out):
            os.remove(out)
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)

def pillow(factor, out):
    def run():
        with Image.open(source) as im:
            w, h = int(im.width * factor), int(im.height * factor)
            im.resize((w, h), Image.BILINEAR).save(out)
    return run

def ours(factor, n, out):
    command = [zoom, "--antialias", "--coordinates", "half-pixel", "--edges", "clamp",
               "--rounding", "nearest", "--zoom", repr(factor), "--threads", str(n), source, out]
    return lambda: subprocess.run(command, check=True)

print("| factor | threads | bilinear-zoom | Pillow | ratio |")
print("| --- | --- | --- | --- | --- |")
verdicts = []
for factor in (0.1, 0.37):
    theirs_out, ours_out = f"{work}/pillow.ppm", f"{work}/ours.ppm"
    theirs = median_time(pillow(factor, theirs_out), theirs_out)
    for n in (threads, 1):
        mine = median_time(ours(factor, n, ours_out), ours_out)
        ratio = mine / theirs
        verdict = ""
        if n == 1:
            verdicts.append(ratio <= goal)
            verdict = f" {'met' if ratio <= goal else 'NOT met'} (<= {goal})"
        print(f"| {factor} | {n} | {mine:.3f} s | {theirs:.3f} s | {ratio:.2f}{verdict} |")
print(f"\n{sum(verdicts)} of {len(verdicts)} goals met; medians of {runs} runs.")
PY
