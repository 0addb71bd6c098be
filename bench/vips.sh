#!/usr/bin/env bash
# Whole-process time of bilinear-zoom against libvips' bilinear affine on a 4096 x 4096 PGM
# zoomed by 2, both on all threads and both on one, timed with hyperfine. Prints the ratios
# and whether they meet the goals (at most 0.5 of vips' time on all threads, 0.3 on one).
# A benchmark: it fails no build.
#
#   bench/vips.sh        needs cmake, ninja, g++, libpng-dev, libbenchmark-dev, hyperfine,
#                        python3 and libvips-tools (Debian packages of those names)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/bench-vips
mkdir -p "$work"
command -v vips >/dev/null || { echo "vips.sh: vips not found (Debian: libvips-tools)" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build --preset bench --target bilinear-zoom >/dev/null
zoom=$root/build/bench/bilinear-zoom

input=$work/in.pgm
{ printf 'P5\n4096 4096\n255\n'; head -c $((4096 * 4096)) /dev/urandom; } >"$input"

# Each run writes a new file, so that neither pays for replacing the last one's output.
run() { # label, then the two commands
    hyperfine -N --style none --warmup 2 --runs 10 --prepare "rm -f $work/out.pgm $work/vips.pgm" \
              --export-json "$work/$1.json" "$2" "$3" >/dev/null
}
threads=$(nproc)
run all "$zoom --zoom 2 --threads $threads $input $work/out.pgm" \
        "vips affine $input $work/vips.pgm '2 0 0 2' --interpolate bilinear"
run one "$zoom --zoom 2 --threads 1 $input $work/out.pgm" \
        "env VIPS_CONCURRENCY=1 vips affine $input $work/vips.pgm '2 0 0 2' --interpolate bilinear"

python3 - "$work" "$threads" <<'PY'
import json, sys
work, threads = sys.argv[1], sys.argv[2]
for label, goal, what in (("all", 0.5, f"{threads} threads"), ("one", 0.3, "1 thread")):
    ours, vips = json.load(open(f"{work}/{label}.json"))["results"]
    ratio = ours["median"] / vips["median"]
    print(f"{what:>10}: bilinear-zoom {ours['median']:.3f} s   vips {vips['median']:.3f} s"
          f"   ratio {ratio:.2f}   goal <= {goal}: {'met' if ratio <= goal else 'NOT met'}")
PY
