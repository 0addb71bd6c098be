"""Pillow's own BILINEAR resize of each case in a folder's cases.txt (see library_cases.h):
reads caseN.raw, writes caseN.out. Exits 3 when Pillow is not installed."""
import os
import sys

try:
    from PIL import Image
except ImportError as missing:
    print(f"Pillow is not installed (Debian's python3-pil): {missing}")
    sys.exit(3)

MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
BILINEAR = getattr(Image, "Resampling", Image).BILINEAR

folder = sys.argv[1]
with open(os.path.join(folder, "cases.txt"), encoding="ascii") as table:
    for line in table:
        name, width, height, channels, bits, out_width, out_height, _, _ = line.split()
        assert bits == "8", "Pillow's modes here are 8-bit"
        with open(os.path.join(folder, name + ".raw"), "rb") as raw:
            source = Image.frombytes(MODES[int(channels)], (int(width), int(height)), raw.read())
        result = source.resize((int(out_width), int(out_height)), BILINEAR)
        with open(os.path.join(folder, name + ".out"), "wb") as out:
            out.write(result.tobytes())
