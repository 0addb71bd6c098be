"""One output sample of each case in a table, as each library's own resize writes it, for the
test of bilinear-zoom --compare. Each line of the table (argv[1]):
    RAW WIDTH HEIGHT CHANNELS BITS ROW COL NAME size W H
    RAW WIDTH HEIGHT CHANNELS BITS ROW COL NAME factor F
RAW holds the source's samples row by row, 8-bit or 16-bit little-endian; NAME is a --like
name. Prints a line per case: the sample's values "v1,v2,v3", or "-" where the library does not
take the source. Exits 3 when a library is not installed."""
import sys

try:
    import cv2
    import numpy
    import torch
    from PIL import Image
except ImportError as missing:
    print(f"a library is not installed (python3-opencv, python3-pil, python3-torch): {missing}")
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
