"""scikit-image's own resize of each case in a folder's cases.txt (see library_cases.h), as
transform.resize(img, (H, W), order=1, preserve_range=True) with its other defaults, then
numpy.rint and clipped to the depth: reads caseN.raw, writes caseN.out. A gray image is a 2-D
array, a colour one has its channels last. Exits 3 when scikit-image is not installed."""
import os
import sys

try:
    import numpy
    from skimage.transform import resize
except ImportError as missing:
    print(f"scikit-image is not installed (Debian's python3-skimage): {missing}")
    sys.exit(3)

folder = sys.argv[1]
with open(os.path.join(folder, "cases.txt"), encoding="ascii") as table:
    for line in table:
        name, width, height, channels, bits, out_width, out_height, _, _ = line.split()
        kind = numpy.dtype("<u2") if bits == "16" else numpy.dtype("u1")
        with open(os.path.join(folder, name + ".raw"), "rb") as raw:
            samples = numpy.frombuffer(raw.read(), dtype=kind)
        shape = (int(height), int(width))
        samples = samples.reshape(shape if channels == "1" else shape + (int(channels),))
        result = resize(samples, (int(out_height), int(out_width)), order=1, preserve_range=True)
        result = numpy.clip(numpy.rint(result), 0, 65535 if bits == "16" else 255)
        with open(os.path.join(folder, name + ".out"), "wb") as out:
            out.write(result.astype(kind).tobytes())
