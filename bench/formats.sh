#!/usr/bin/env bash
# Whole-process time, peak memory and output size of bilinear-zoom against libvips' bilinear
# affine on PNG, JPEG and PGM files: a 4096 x 4096 gray noise PNG zoomed by 2, a 4096 x 3072
# photograph-like RGB PNG by 2, the same picture as a quality-90 JPEG by 2 and by 0.5, and a
# 4096 x 4096 gray noise PGM by 2. Each on all threads and on one (VIPS_CONCURRENCY=1 for
# vips), the two programs alternating, medians of ROUNDS runs, timed around /usr/bin/time -v,
# which gives the peak resident memory. Prints a table with each goal met or not. A benchmark:
# it fails no build.
#
#   bench/formats.sh [ROUNDS]   needs cmake, ninja, g++, libpng-dev, libjpeg-dev,
#                               libbenchmark-dev, libvips-tools, time and python3 (Debian
#                               packages of those names)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/bench-formats
rounds=${1:-5}
mkdir -p "$work"
command -v vips >/dev/null || { echo "formats.sh: vips not found (Debian: libvips-tools)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "formats.sh: /usr/bin/time not found (Debian: time)" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build --preset bench --target bilinear-zoom draw-photo libpng-default >/dev/null
bin=$root/build/bench
zoom=$bin/src/tool/bilinear-zoom

# The inputs, drawn once: noise from /dev/urandom, the picture by the project's draw-photo,
# both written as PNG and JPEG by bilinear-zoom at factor 1 with clamped edges (which copies every sample).
if [ ! -s "$work/photo.jpg" ]; then
    { printf 'P5\n4096 4096\n255\n'; head -c $((4096 * 4096)) /dev/urandom; } >"$work/noise.pgm"
    "$zoom" --zoom 1 --edges clamp "$work/noise.pgm" "$work/noise.png"
    "$bin/bench/draw-photo" 4096 3072 >"$work/photo.ppm"
    "$zoom" --zoom 1 --edges clamp "$work/photo.ppm" "$work/photo.png"
    "$zoom" --zoom 1 --edges clamp --quality 90 "$work/photo.ppm" "$work/photo.jpg"
fi

python3 - "$work" "$zoom" "$bin/bench/libpng-default" "$rounds" "$(nproc)" <<'PY'
import os, re, statistics, subprocess, sys, time

work, zoom, libpng_default, rounds, threads = sys.argv[1:]
rounds = int(rounds)

def run(command, env=None):
    """Wall seconds and peak resident kilobytes of one run."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + command, env=env, capture_output=True,
                          text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"formats.sh: {' '.join(command)} failed:\n{done.stderr}")
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return wall, peak

# name, input, output extension, factor, goals of time on all threads and on one
cases = [
    ("gray noise PNG x 2", "noise.png", "png", 2, 0.5, 1.0),
    ("photo RGB PNG x 2", "photo.png", "png", 2, 0.5, 1.0),
    ("photo JPEG q90 x 2", "photo.jpg", "jpg", 2, 0.5, 1.0),
    ("photo JPEG q90 x 0.5", "photo.jpg", "jpg", 0.5, 0.5, 1.0),
    ("gray PGM x 2", "noise.pgm", "pgm", 2, 0.5, 0.3),
]
rows = []
verdicts = []
def judge(value, goal):
    met = value <= goal
    verdicts.append(met)
    return f"{value:.2f} {'met' if met else 'NOT met'} (<= {goal})"

for name, source, extension, factor, goal_all, goal_one in cases:
    source = os.path.join(work, source)
    ours_out = os.path.join(work, f"ours.{extension}")
    vips_out = os.path.join(work, f"vips.{extension}")
    vips_target = vips_out + ("[Q=90]" if extension == "jpg" else "")
    matrix = f"{factor} 0 0 {factor}"
    for label, ours_threads, vips_env in (("all", threads, {}),
                                          ("one", "1", {"VIPS_CONCURRENCY": "1"})):
        ours = ([zoom, "--zoom", str(factor), "--threads", ours_threads, source, ours_out], None)
        vips = (["vips", "affine", source, vips_target, matrix, "--interpolate", "bilinear"],
                dict(os.environ, **vips_env))
        times = {"ours": [], "vips": []}
        peaks = {"ours": [], "vips": []}
        for _ in range(rounds):
            # Each run writes a new file, so that neither pays for replacing the last output.
            for key, (command, env), out in (("ours", ours, ours_out), ("vips", vips, vips_out)):
                if os.path.exists(out):
                    os.remove(out)
                wall, peak = run(command, env)
                times[key].append(wall)
                peaks[key].append(peak)
        t_ours, t_vips = statistics.median(times["ours"]), statistics.median(times["vips"])
        m_ours, m_vips = max(peaks["ours"]), max(peaks["vips"])
        goal = goal_all if label == "all" else goal_one
        row = [name, f"{threads if label == 'all' else 1}", f"{t_ours:.3f} s",
               f"{t_vips:.3f} s", judge(t_ours / t_vips, goal),
               f"{m_ours / 1024:.0f} MB", f"{m_vips / 1024:.0f} MB",
               judge(m_ours / m_vips, 1.0)]
        if extension == "png" and label == "all":
            plain = os.path.join(work, "libpng-default.png")
            subprocess.run([libpng_default, ours_out, plain], check=True)
            size_ours, size_vips = os.path.getsize(ours_out), os.path.getsize(vips_out)
            size_plain = os.path.getsize(plain)
            row += [f"{size_ours / 1e6:.1f} MB", f"{size_vips / 1e6:.1f} MB",
                    f"{size_plain / 1e6:.1f} MB", judge(size_ours / size_vips, 1.1),
                    judge(size_ours / size_plain, 1.05)]
        else:
            row += [""] * 5
        rows.append(row)
        print(f"{name}, {'all threads' if label == 'all' else '1 thread'}: done",
              file=sys.stderr)

head = ["case", "threads", "bilinear-zoom", "vips", "time ratio", "peak memory", "vips",
        "memory ratio", "PNG size", "vips", "libpng default", "size / vips",
        "size / libpng"]
print("| " + " | ".join(head) + " |")
print("|" + " --- |" * len(head))
for row in rows:
    print("| " + " | ".join(row) + " |")
print(f"\n{sum(verdicts)} of {len(verdicts)} goals met; medians of {rounds} alternated runs, "
      "peak memory the most of them.")
PY
