#!/usr/bin/env bash
# Remakes the guides' pictures of the zoom: the test chart and the photograph-like picture,
# each zoomed by 3 with bilinear-zoom, and the explanation of one sample. Run from anywhere;
# uses the test preset's build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset test >/dev/null
cmake --build --preset test --target draw-chart bilinear-zoom >/dev/null
build=$root/build/test
"$build/docs/draw-chart" "$root/docs"
zoom=$build/src/tool/bilinear-zoom
"$zoom" --zoom 3 "$root/docs/chart.pgm" "$root/docs/chart-zoom3.png"
"$zoom" --zoom 3 "$root/docs/photo.png" "$root/docs/photo-zoom3.png"
rm "$root/docs/chart.pgm"
"$zoom" --zoom 2 --coordinates half-pixel --explain 3,5 --lang en \
    --svg "$root/docs/explain-3-5.svg" "$root/examples/counter-5x10.pgm" >/dev/null
