"""ImageMagick's own resize of each case in a folder's cases.txt (see library_cases.h), as
convert IN -filter Triangle -resize WxH! OUT on PGM, PPM and PAM files (Debian's ImageMagick 6
Q16): reads caseN.raw, writes caseN.out. The option "percent" asks -resize with the factor as a
percentage instead. Exits 3 when ImageMagick 6 is not installed."""
import os
import subprocess
import sys

CONVERT = next((path for path in ("/usr/bin/convert-im6.q16", "/usr/bin/convert")
                if os.path.exists(path)), None)
if CONVERT is None:
    print("ImageMagick 6 is not installed (Debian's imagemagick)")
    sys.exit(3)

TUPLES = {2: "GRAYSCALE_ALPHA", 4: "RGB_ALPHA"}


def header(width, height, channels, maxval):
    """A PGM or PPM header, or PAM's where there is alpha."""
    if channels in TUPLES:
        return (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {channels}\nMAXVAL {maxval}\n"
                f"TUPLTYPE {TUPLES[channels]}\nENDHDR\n").encode("ascii")
    return f"P{5 if channels == 1 else 6}\n{width} {height}\n{maxval}\n".encode("ascii")


def swap16(data):
    """Little-endian words (the raw files) to big-endian ones (PNM's), or back."""
    swapped = bytearray(data)
    swapped[0::2], swapped[1::2] = data[1::2], data[0::2]
    return bytes(swapped)


folder = sys.argv[1]
with open(os.path.join(folder, "cases.txt"), encoding="ascii") as table:
    for line in table:
        name, width, height, channels, bits, out_width, out_height, option, factor = line.split()
        channels = int(channels)
        maxval = 65535 if bits == "16" else 255
        extension = "pam" if channels in TUPLES else "pgm" if channels == 1 else "ppm"
        with open(os.path.join(folder, name + ".raw"), "rb") as raw:
            samples = raw.read()
        if bits == "16":
            samples = swap16(samples)
        source = os.path.join(folder, name + "." + extension)
        written = os.path.join(folder, name + ".written." + extension)
        with open(source, "wb") as pnm:
            pnm.write(header(width, height, channels, maxval) + samples)
        size = f"{out_width}x{out_height}!"
        if option == "percent":
            size = f"{float.fromhex(factor) * 100!r}%"
        subprocess.run([CONVERT, source, "-filter", "Triangle", "-resize", size, written],
                       check=True)
        with open(written, "rb") as pnm:
            data = pnm.read()
        count = int(out_width) * int(out_height) * channels * (2 if bits == "16" else 1)
        result = data[len(data) - count:]
        if bits == "16":
            result = swap16(result)
        with open(os.path.join(folder, name + ".out"), "wb") as out:
            out.write(result)
