#!/usr/bin/env bash
# Each --like against its own library on one thread: the whole `bilinear-zoom --like NAME` run
# (read, resize, write) against the library's read, resize and write timed in one warm Python
# process (cv2.resize, Image.resize, torch.nn.functional.interpolate, skimage.transform.resize),
# or, for libvips and ImageMagick, their own commands run the same way as ours. A 2048 x 2048
# gray noise PGM and a 2048 x 1536 RGB noise PPM, zoomed by 2, 0.5 and 0.37 (to sizes, as every
# library takes them). Medians of ROUNDS runs; prints each case's ratio and whether it is within
# 1.2 x of the library's time. The files are on tmpfs (/dev/shm) where there is one. A benchmark:
# it fails no build.
#
#   bench/like.sh [ROUNDS] [NAME...]   needs cmake, ninja, g++ and Debian's python3-opencv,
#                                      python3-pil, python3-torch, python3-skimage,
#                                      libvips-tools and imagemagick (each one missing is left out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# On tmpfs where there is one: bilinear-zoom syncs its output and the libraries do not, and
# neither should pay for the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=/dev/shm/bilinear-bench-like
else
    work=$root/build/bench-like
fi
rounds=${1:-5}
shift || true
mkdir -p "$work"

cmake --preset bench >/dev/null
cmake --build --preset bench --target bilinear-zoom >/dev/null
zoom=$root/build/bench/src/tool/bilinear-zoom

if [ ! -s "$work/rgb.ppm" ]; then
    { printf 'P5\n2048 2048\n255\n'; head -c $((2048 * 2048)) /dev/urandom; } >"$work/gray.pgm"
    { printf 'P6\n2048 1536\n255\n'; head -c $((2048 * 1536 * 3)) /dev/urandom; } >"$work/rgb.ppm"
fi

# One thread everywhere: the libraries' own pools and the BLAS under numpy.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1
/usr/bin/python3 - "$work" "$zoom" "$rounds" "$@" <<'PY'
import os, shutil, statistics, subprocess, sys, time

work, zoom, rounds, *only = sys.argv[1:]
rounds = int(rounds)
goal = 1.2
sources = {"gray": ("gray.pgm", 2048, 2048, "pgm"), "rgb": ("rgb.ppm", 2048, 1536, "ppm")}
factors = (2, 0.5, 0.37)

def timed(call):
    """The median wall seconds of `rounds` calls, after one to warm up."""
    call()
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)

def command(arguments):
    return lambda: subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL)

# Each library's read-resize-write in this process, by --like name: a function of the input,
# the output and the size, or None where the library is not installed.
calls = {}
try:
    import cv2
    cv2.setNumThreads(1)
    for name, flag in (("opencv", cv2.INTER_LINEAR), ("opencv-exact", cv2.INTER_LINEAR_EXACT)):
        calls[name] = (lambda flag: lambda src, dst, w, h: cv2.imwrite(
            dst, cv2.resize(cv2.imread(src, cv2.IMREAD_UNCHANGED), (w, h),
                            interpolation=flag)))(flag)
except ImportError:
    pass
try:
    from PIL import Image
    import numpy
    def pillow(src, dst, w, h):
        with Image.open(src) as image:
            image.resize((w, h), Image.BILINEAR).save(dst)
    calls["pillow"] = pillow
    try:
        import torch
        torch.set_num_threads(1)
        def torch_like(**options):
            def call(src, dst, w, h):
                with Image.open(src) as image:
                    samples = numpy.asarray(image)
                x = torch.from_numpy(samples)
                x = x[None, None] if x.dim() == 2 else x.permute(2, 0, 1)[None]
                y = torch.nn.functional.interpolate(x.float(), size=(h, w), mode="bilinear",
                                                    **options)
                y = y.round().clamp(0, 255).to(torch.uint8)[0]
                y = y[0] if y.shape[0] == 1 else y.permute(1, 2, 0)
                Image.fromarray(y.contiguous().numpy()).save(dst)
            return call
        calls["torch"] = torch_like(align_corners=False)
        calls["torch-align-corners"] = torch_like(align_corners=True)
        calls["torch-antialias"] = torch_like(align_corners=False, antialias=True)
    except ImportError:
        pass
    try:
        from skimage import transform
        def skimage_like(src, dst, w, h):
            with Image.open(src) as image:
                samples = numpy.asarray(image)
            size = (h, w) if samples.ndim == 2 else (h, w, samples.shape[2])
            out = transform.resize(samples, size, order=1, preserve_range=True)
            Image.fromarray(numpy.clip(numpy.rint(out), 0, 255).astype(numpy.uint8)).save(dst)
        calls["skimage"] = skimage_like
    except ImportError:
        pass
except ImportError:
    pass
if shutil.which("vips"):
    calls["vips"] = "vips"
if shutil.which("convert"):
    calls["magick"] = "magick"

names = ["opencv", "opencv-exact", "pillow", "torch", "torch-align-corners", "torch-antialias",
         "tensorflow", "tensorflow-antialias", "skimage", "vips", "magick"]
rows, verdicts = [], []
for name in names:
    if only and name not in only:
        continue
    call = calls.get(name)
    if call is None:
        rows.append([name, "", "", "", "", "not installed here"])
        continue
    for label, (file, width, height, extension) in sources.items():
        src = os.path.join(work, file)
        for factor in factors:
            w, h = int(width * factor), int(height * factor)
            ours_out = os.path.join(work, f"ours.{extension}")
            theirs_out = os.path.join(work, f"theirs.{extension}")
            ours = timed(command([zoom, "--like", name, "--size", f"{w}x{h}", "--threads", "1",
                                  src, ours_out]))
            if call == "vips":
                theirs = timed(command(["vips", "resize", src, theirs_out, str(w / width),
                                        "--vscale", str(h / height), "--kernel", "linear"]))
            elif call == "magick":
                theirs = timed(command(["convert", src, "-limit", "thread", "1", "-filter",
                                        "Triangle", "-resize", f"{w}x{h}!", theirs_out]))
            else:
                theirs = timed(lambda: call(src, theirs_out, w, h))
            ratio = ours / theirs
            met = ratio <= goal
            verdicts.append(met)
            rows.append([name, f"{label} {width}x{height} x {factor}", f"{ours * 1e3:.1f} ms",
                         f"{theirs * 1e3:.1f} ms", f"{ratio:.2f}",
                         f"{'met' if met else 'NOT met'} (<= {goal})"])
            print(f"{name}, {label} x {factor}: done", file=sys.stderr)

head = ["--like", "case", "bilinear-zoom", "library", "ratio", "goal"]
print("| " + " | ".join(head) + " |")
print("|" + " --- |" * len(head))
for row in rows:
    print("| " + " | ".join(row) + " |")
print(f"\n{sum(verdicts)} of {len(verdicts)} goals met; one thread, medians of {rounds} runs "
      "after a warm-up, each the whole read, resize and write.")
PY
