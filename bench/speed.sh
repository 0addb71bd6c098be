#!/usr/bin/env bash
# Every speed goal in one run: the kernels (zoom_benchmark), the whole process against OpenCV,
# --antialias against Pillow, batches against vipsthumbnail, each --like against its own library
# and the files against libvips, one benchmark after another so that none slows another. Each
# one's whole output goes to build/bench-speed/NAME.txt; then its goal lines and its count of
# goals met are printed, and the count of them all. A benchmark: it fails no build.
#
#   bench/speed.sh [ROUNDS]   ROUNDS for the scripts that take it (default 5); needs what each
#                             of them needs (docs/performance.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
out=$root/build/bench-speed
mkdir -p "$out"

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

# A goal's line says "met" or "NOT met" after its figure; the scripts' own counts say "goals met".
goal_lines() { grep -E '(: |[0-9] |\| )(NOT )?met\b' "$@" | grep -v 'goals met'; }

run() {
    local name=$1
    shift
    echo "== $name: $*"
    if ! "$@" >"$out/$name.txt" 2>&1; then
        echo "$name: failed; see $out/$name.txt" >&2
        return
    fi
    goal_lines "$out/$name.txt" || true
}

run kernels "$root/build/bench/bench/zoom_benchmark" --benchmark_repetitions=10
run opencv "$root/bench/opencv.sh" "$rounds"
run antialias "$root/bench/antialias.sh"
run batch "$root/bench/batch.sh" "$rounds"
run like "$root/bench/like.sh" "$rounds"
run formats "$root/bench/formats.sh" "$rounds"

all=$(cat "$out"/{kernels,opencv,antialias,batch,like,formats}.txt 2>/dev/null | goal_lines || true)
echo
echo "$(grep -vc 'NOT met' <<<"$all") of $(grep -c . <<<"$all") goals met in this run"
