#!/usr/bin/env bash
# Counts, for each convention, how many samples of the test chart zoomed by 3 differ from the
# demo's rule: the table in lesson.md. Run from anywhere; uses the test preset's build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset test >/dev/null
cmake --build --preset test --target draw-chart bilinear-zoom >/dev/null
build=$root/build/test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/docs/draw-chart" "$work"
zoom() { "$build/src/tool/bilinear-zoom" --zoom 3 "$@"; }
# One cell "row column value" a line, from the grid that bilinear-zoom prints.
cells() { zoom "$@" "$work/chart.pgm" | tr '\t' '\n' | grep .; }
cells >"$work/demo.txt"
total=$(wc -l <"$work/demo.txt")
echo "| coordinates | edges | rounding | samples changed (of $total) |"
echo "| --- | --- | --- | --- |"
for coordinates in asymmetric half-pixel align-corners; do
    for edges in demo clamp 0; do
        for rounding in truncate nearest; do
            cells --coordinates $coordinates --edges $edges --rounding $rounding >"$work/other.txt"
            changed=$(paste -d ' ' "$work/demo.txt" "$work/other.txt" | awk '$3 != $6' | wc -l)
            printf '| %s | %s | %s | %d (%.1f %%) |\n' $coordinates $edges $rounding "$changed" \
                "$(echo "100 * $changed / $total" | bc -l)"
        done
    done
done
