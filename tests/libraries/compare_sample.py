"""One output sample of each case in a table, as each library's own resize writes it, for the
test of bilinear-zoom --compare. Each line of the table (argv[1]):
    RAW WIDTH HEIGHT CHANNELS BITS ROW COL NAME size W H
    RAW WIDTH HEIGHT CHANNELS BITS ROW COL NAME factor F
RAW holds the source's samples row by row, 8-bit or 16-bit little-endian; NAME is a --like
name. Prints a line per case: the sample's values "v1,v2,v3", or "-" where the library does not
take the source, or "?" for TensorFlow, which is not installable here (its samples are checked
on tables worked by hand). Exits 3 when a library is not installed."""
import os
import subprocess
import sys
import tempfile

try:
    import cv2
    import numpy
    import torch
    from PIL import Image
    from skimage.transform import rescale, resize
except ImportError as missing:
    print("a library is not installed (python3-opencv, python3-pil, python3-torch, "
          f"python3-skimage): {missing}")
    sys.exit(3)

CONVERT = next((path for path in ("/usr/bin/convert-im6.q16", "/usr/bin/convert")
                if os.path.exists(path)), None)
if CONVERT is None:
    print("ImageMagick 6 is not installed (Debian's imagemagick)")
    sys.exit(3)

MODES = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}
BILINEAR = getattr(Image, "Resampling", Image).BILINEAR


def opencv(source, kind, size, mode):
    if kind == "size":
        return cv2.resize(source, (int(size[0]), int(size[1])), interpolation=mode)
    factor = float(size[0])
    return cv2.resize(source, None, fx=factor, fy=factor, interpolation=mode)


def pillow(source, size, channels):
    image = Image.fromarray(source, MODES[channels])
    return numpy.array(image.resize((int(size[0]), int(size[1])), BILINEAR))


def interpolate(source, kind, size, top, **options):
    tensor = torch.from_numpy(source.astype(numpy.float32))
    tensor = tensor.reshape(source.shape[0], source.shape[1], -1).permute(2, 0, 1)
    tensor = tensor.unsqueeze(0).contiguous()
    if kind == "factor":
        place = dict(scale_factor=float(size[0]))
    else:
        place = dict(size=(int(size[1]), int(size[0])))
    result = torch.nn.functional.interpolate(tensor, mode="bilinear", **place, **options)
    result = torch.round(result).clamp(0, top)
    return result[0].permute(1, 2, 0).numpy()


def skimage(source, kind, size, top):
    if kind == "factor":
        result = rescale(source, float(size[0]), order=1, preserve_range=True,
                         channel_axis=None if source.ndim == 2 else -1)
    else:
        result = resize(source, (int(size[1]), int(size[0])), order=1, preserve_range=True)
    return numpy.clip(numpy.rint(result), 0, top)


def magick(source, kind, size, top):
    """convert's -resize on a PNM or PAM file, read back as an array (its PNM writer rounds
    its quanta to 8 bits, as --compare gives them; its PNG writer would cut them)."""
    height, width = source.shape[:2]
    channels = 1 if source.ndim == 2 else source.shape[2]
    if channels in (2, 4):
        tuples = "GRAYSCALE_ALPHA" if channels == 2 else "RGB_ALPHA"
        header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {channels}\nMAXVAL {top}\n"
                  f"TUPLTYPE {tuples}\nENDHDR\n")
        extension = "pam"
    else:
        header = f"P{5 if channels == 1 else 6}\n{width} {height}\n{top}\n"
        extension = "pgm" if channels == 1 else "ppm"
    big = source.astype(">u2") if top == 65535 else source
    geometry = (f"{float(size[0]) * 100!r}%" if kind == "factor"
                else f"{int(size[0])}x{int(size[1])}!")
    with tempfile.TemporaryDirectory() as folder:
        given = os.path.join(folder, "in." + extension)
        written = os.path.join(folder, "out." + extension)
        with open(given, "wb") as pnm:
            pnm.write(header.encode("ascii") + big.tobytes())
        subprocess.run([CONVERT, given, "-filter", "Triangle", "-resize", geometry, written],
                       check=True)
        with open(written, "rb") as pnm:
            data = pnm.read()
    out_width, out_height = (int(v) for v in
                             (data.split(b"WIDTH ")[1].split()[0], data.split(b"HEIGHT ")[1].split()[0])
                             ) if extension == "pam" else (int(v) for v in data.split()[1:3])
    count = out_width * out_height * channels
    dtype = numpy.dtype(">u2") if top == 65535 else numpy.dtype("u1")
    samples = numpy.frombuffer(data[len(data) - count * dtype.itemsize:], dtype=dtype)
    return samples.reshape(out_height, out_width, channels)


def vips(source, kind, size, top):
    """vips_resize as the vips command runs it, through the functions of vips_resize.py."""
    import vips_resize  # exits 3 where libvips is not installed
    height, width = source.shape[:2]
    bands = 1 if source.ndim == 2 else source.shape[2]
    bits = 16 if top == 65535 else 8
    if kind == "factor":
        hscale = vscale = float(size[0])
        out_width, out_height = None, None
    else:
        out_width, out_height = int(size[0]), int(size[1])
        hscale, vscale = out_width / width, out_height / height
    with tempfile.TemporaryDirectory() as folder:
        given = os.path.join(folder, "in.v")
        written = os.path.join(folder, "out.v")
        vips_resize.write_v(given, width, height, bands, bits, source.astype("<u2" if bits == 16 else "u1").tobytes())
        vips_resize.resize_in_process(given, written, hscale, vscale)
        with open(written, "rb") as v:
            out_width, out_height = (int(n) for n in numpy.frombuffer(v.read(12)[4:], dtype="<i4"))
        samples = vips_resize.read_v(written, bits, (out_width, out_height))
    dtype = numpy.dtype("<u2") if bits == 16 else numpy.dtype("u1")
    return numpy.frombuffer(samples, dtype=dtype).reshape(out_height, out_width, bands)


def sample(fields):
    raw, width, height, channels, bits, row, col, name, kind = fields[:9]
    size = fields[9:]
    width, height, channels, row, col = (int(v) for v in (width, height, channels, row, col))
    dtype = numpy.dtype("<u2") if bits == "16" else numpy.dtype("u1")
    with open(raw, "rb") as source_file:
        samples = numpy.frombuffer(source_file.read(), dtype=dtype).astype(dtype.newbyteorder("="))
    source = samples.reshape((height, width) if channels == 1 else (height, width, channels))
    top = 65535 if bits == "16" else 255
    if name == "opencv":
        result = opencv(source, kind, size, cv2.INTER_LINEAR)
    elif name == "opencv-exact":
        result = opencv(source, kind, size, cv2.INTER_LINEAR_EXACT)
    elif name == "pillow":
        if bits != "8" or kind != "size":
            return "-"
        result = pillow(source, size, channels)
    elif name.startswith("tensorflow"):
        return "?"
    elif name == "skimage":
        result = skimage(source, kind, size, top)
    elif name == "magick":
        result = magick(source, kind, size, top)
    elif name == "vips":
        result = vips(source, kind, size, top)
    else:
        options = dict(align_corners=name == "torch-align-corners",
                       antialias=name == "torch-antialias")
        result = interpolate(source, kind, size, top, **options)
    pixel = numpy.asarray(result).reshape(result.shape[0], result.shape[1], -1)[row, col]
    return ",".join(str(int(v)) for v in pixel)


def main():
    with open(sys.argv[1], encoding="utf-8") as table:
        for line in table:
            if line.strip():
                print(sample(line.split()))


if __name__ == "__main__":
    main()
