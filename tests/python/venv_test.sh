#!/usr/bin/env bash
# pip install . as the README tells it, into a fresh virtual environment that sees Debian's
# packages, offline; then the module imported from there zooms, and its stub came with it.
# Usage: venv_test.sh PYTHON SOURCE_DIR SCRATCH
set -euo pipefail
python=$1 source=$2 scratch=$3
rm -rf "$scratch"
"$python" -m venv --system-site-packages "$scratch/venv"
# Unoptimised: what is tested here is pip's build and install, not the module's speed.
BILINEAR_ZOOM_BUILD_TYPE=Debug \
    "$scratch/venv/bin/pip" install --quiet --no-build-isolation --no-index --no-cache-dir "$source"
cd "$scratch"
"$scratch/venv/bin/python" - <<'PYTHON'
import pathlib
import sys

import numpy

import bilinear_zoom

where = pathlib.Path(bilinear_zoom.__file__)
assert where.is_relative_to(pathlib.Path(sys.prefix)), (where, sys.prefix)
assert (where.parent / "bilinear_zoom.pyi").is_file()
counter = numpy.arange(50, dtype=numpy.uint8).reshape(5, 10)
# Row 0 of the x2 zoom: each sample, then the mean of it and the next truncated; the last
# column's two have their right neighbour past the edge, where the demo writes white.
expected = [v for c in range(10) for v in (c, (2 * c + 1) // 2)]
expected[-2:] = [255, 255]
assert bilinear_zoom.zoom(counter, 2)[0].tolist() == expected
print("the module installed by pip zooms, from", where)
PYTHON
