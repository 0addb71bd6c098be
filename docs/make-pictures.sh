#!/usr/bin/env bash
# Remakes the README's pictures of the zoom: the test chart, and the chart zoomed by 3 with
# bilinear-zoom. Run from anywhere; uses the test preset's build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset test >/dev/null
cmake --build --preset test --target draw-chart bilinear-zoom >/dev/null
build=$root/build/test
"$build/tests/draw-chart" "$root/docs"
"$build/bilinear-zoom" --zoom 3 "$root/docs/chart.pgm" "$root/docs/chart-zoom3.png"
rm "$root/docs/chart.pgm"
