#!/usr/bin/env bash
# Whole-process time of bilinear-zoom (the taught rule, and --like opencv) against OpenCV's
# cv2.imread + cv2.resize(INTER_LINEAR) + cv2.imwrite timed in one warm Python process: a
# 4096 x 4096 gray noise PGM, a 4096 x 4096 RGB noise PPM and a 1-megapixel photograph-like
# JPEG (quality 90 both ways), each zoomed by 2, 1.37 and 0.5, on one thread (--threads 1,
# cv2.setNumThreads(1)) and on all (bilinear-zoom's default, cv2.setNumThreads(nproc)). The files are on tmpfs (/dev/shm), so that the disk does not
# decide. Medians of ROUNDS alternated runs. Prints a table with each goal met or not: at most
# 0.8 x OpenCV's time on one thread, 1.0 x on all. A benchmark: it fails no build.
# CASES, a comma-separated list of gray, rgb and jpeg, times only those (all by default); run
# under taskset, "all" threads are those the set allows both sides.
#
#   bench/opencv.sh [ROUNDS] [CASES]   needs cmake, ninja, g++, libpng-dev, libjpeg-dev,
#                                      libbenchmark-dev and python3-opencv (Debian packages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
cases=${2:-gray,rgb,jpeg}
python=/usr/bin/python3
"$python" -c 'import cv2' 2>/dev/null ||
    { echo "opencv.sh: $python cannot import cv2 (Debian: python3-opencv)" >&2; exit 1; }
work=$(mktemp -d /dev/shm/bilinear-opencv.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset bench >/dev/null
cmake --build --preset bench --target bilinear-zoom draw-photo >/dev/null
bin=$root/build/bench
zoom=$bin/src/tool/bilinear-zoom

{ printf 'P5\n4096 4096\n255\n'; head -c $((4096 * 4096)) /dev/urandom; } >"$work/gray.pgm"
{ printf 'P6\n4096 4096\n255\n'; head -c $((3 * 4096 * 4096)) /dev/urandom; } >"$work/rgb.ppm"
"$bin/bench/draw-photo" 1152 864 >"$work/photo.ppm"
"$zoom" --zoom 1 --quality 90 "$work/photo.ppm" "$work/photo.jpg"

"$python" - "$work" "$zoom" "$rounds" "$(nproc)" "$cases" <<'PY'
import os, statistics, subprocess, sys, time
import cv2

work, zoom, rounds, threads, chosen_cases = sys.argv[1:]
rounds = int(rounds)

def ours(command):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"opencv.sh: {' '.join(command)} failed:\n{done.stderr}")
    return wall

def theirs(source, out, factor, params):
    start = time.perf_counter()
    image = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    height, width = image.shape[:2]
    size = (int(width * factor), int(height * factor))
    cv2.imwrite(out, cv2.resize(image, size, interpolation=cv2.INTER_LINEAR), params)
    return time.perf_counter() - start

cases = [("gray PGM 4096", "gray.pgm", "pgm", "gray"), ("RGB PPM 4096", "rgb.ppm", "ppm", "rgb"),
         ("photo JPEG 1 MP", "photo.jpg", "jpg", "jpeg")]
wanted = chosen_cases.split(",")
unknown = set(wanted) - {case[3] for case in cases}
if unknown:
    sys.exit(f"opencv.sh: unknown cases {', '.join(sorted(unknown))} (gray, rgb, jpeg)")
cases = [case[:3] for case in cases if case[3] in wanted]
rows, verdicts = [], []
for name, source, extension in cases:
    source = os.path.join(work, source)
    out_ours = os.path.join(work, f"ours.{extension}")
    out_theirs = os.path.join(work, f"theirs.{extension}")
    params = [cv2.IMWRITE_JPEG_QUALITY, 90] if extension == "jpg" else []
    for factor in (2, 1.37, 0.5):
        for label, count in (("1", "1"), ("all", threads)):
            cv2.setNumThreads(int(count))
            theirs(source, out_theirs, factor, params)  # warm
            # All threads: the default, which sizes them to the work.
            chosen = ["--threads", "1"] if label == "1" else []
            commands = {"rule": [zoom, "--zoom", str(factor), *chosen, source, out_ours],
                        "like opencv": [zoom, "--like", "opencv", "--zoom", str(factor),
                                        *chosen, source, out_ours]}
            times = {key: [] for key in ["opencv", *commands]}
            for _ in range(rounds):
                for path in (out_ours, out_theirs):
                    if os.path.exists(path):
                        os.remove(path)
                times["opencv"].append(theirs(source, out_theirs, factor, params))
                for key, command in commands.items():
                    if os.path.exists(out_ours):
                        os.remove(out_ours)
                    times[key].append(ours(command))
            t_cv = statistics.median(times["opencv"])
            goal = 0.8 if label == "1" else 1.0
            for key in commands:
                t = statistics.median(times[key])
                met = t / t_cv <= goal
                verdicts.append(met)
                rows.append([name, f"x{factor}", count, key, f"{t * 1000:.1f} ms",
                             f"{t_cv * 1000:.1f} ms",
                             f"{t / t_cv:.2f} {'met' if met else 'NOT met'} (<= {goal})"])
        print(f"{name} x{factor}: done", file=sys.stderr)

head = ["case", "factor", "threads", "bilinear-zoom", "time", "OpenCV", "ratio"]
print("| " + " | ".join(head) + " |")
print("|" + " --- |" * len(head))
for row in rows:
    print("| " + " | ".join(row) + " |")
print(f"\n{sum(verdicts)} of {len(verdicts)} goals met; medians of {rounds} alternated runs "
      f"(OpenCV {cv2.__version__}, warm, in one process; bilinear-zoom a process a run).")
PY
