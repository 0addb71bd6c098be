#!/usr/bin/python3
"""What cv2.resize itself writes, for opencv_test.cpp.

Usage: opencv_reference.py JOBS

Each line of JOBS is one resize:
    INPUT OUTPUT WIDTH HEIGHT CHANNELS BITS MODE size W H
    INPUT OUTPUT WIDTH HEIGHT CHANNELS BITS MODE factor F
INPUT holds the source's samples, row by row and channel by channel, 8-bit or 16-bit
little-endian; MODE is linear (INTER_LINEAR) or exact (INTER_LINEAR_EXACT). OUTPUT gets a line
"W H C" and then the result's samples the same way.

Exits with 3 and a line on stderr when OpenCV's Python module is not installed.
"""

import sys

try:
    import cv2
    import numpy
except ImportError as error:
    print(f"opencv_reference.py: {error} (Debian: python3-opencv)", file=sys.stderr)
    sys.exit(3)

MODES = {"linear": cv2.INTER_LINEAR, "exact": cv2.INTER_LINEAR_EXACT}


def resize(fields):
    source_path, output_path = fields[0], fields[1]
    width, height, channels, bits = (int(field) for field in fields[2:6])
    mode = MODES[fields[6]]
    dtype = numpy.dtype("<u2") if bits == 16 else numpy.dtype("u1")
    with open(source_path, "rb") as source_file:
        samples = numpy.frombuffer(source_file.read(), dtype=dtype).astype(dtype.newbyteorder("="))
    shape = (height, width) if channels == 1 else (height, width, channels)
    source = samples.reshape(shape)
    if fields[7] == "size":
        result = cv2.resize(source, (int(fields[8]), int(fields[9])), interpolation=mode)
    else:
        factor = float(fields[8])
        result = cv2.resize(source, None, fx=factor, fy=factor, interpolation=mode)
    out_channels = 1 if result.ndim == 2 else result.shape[2]
    with open(output_path, "wb") as output_file:
        output_file.write(f"{result.shape[1]} {result.shape[0]} {out_channels}\n".encode())
        output_file.write(result.astype(dtype).tobytes())


def main():
    with open(sys.argv[1], encoding="utf-8") as jobs:
        for line in jobs:
            if line.strip():
                resize(line.split())


if __name__ == "__main__":
    main()
