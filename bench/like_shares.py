#!/usr/bin/python3
"""The share of samples in which bilinear-zoom differs from each library's own bilinear resize:
with the conventions closest to that library (--coordinates, --edges, --rounding) and with
--like NAME. One RGB picture (docs/photo.png without its alpha), enlarged and shrunk by five
factors, the output sizes given with --size (each side L x F truncated) so that every library
is asked for the same size. Prints a Markdown table. A measurement, not a test.

    bench/like_shares.py BILINEAR_ZOOM   needs Debian's python3-opencv, python3-pil,
                                         python3-torch, python3-skimage, libvips-tools and
                                         imagemagick; TensorFlow, which Debian does not
                                         package, is left out
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy
import torch
from PIL import Image
from skimage.transform import resize as skimage_resize

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FACTORS = (2.0, 1.37, 0.5, 0.37, 0.1)
CLOSEST = ["--coordinates", "half-pixel", "--edges", "clamp", "--rounding", "nearest"]
ALIGNED = ["--coordinates", "align-corners", "--edges", "clamp", "--rounding", "nearest"]


def torch_resize(rgb, size, **options):
    tensor = torch.from_numpy(rgb.astype(numpy.float32)).permute(2, 0, 1).unsqueeze(0)
    out = torch.nn.functional.interpolate(tensor, size=(size[1], size[0]), mode="bilinear",
                                          **options)
    return torch.round(out).clamp(0, 255)[0].permute(1, 2, 0).numpy().astype(numpy.uint8)


def read_png(path):
    return cv2.cvtColor(cv2.imread(path, cv2.IMREAD_UNCHANGED), cv2.COLOR_BGR2RGB)


def command_resize(folder, given, arguments):
    written = os.path.join(folder, "library.png")
    subprocess.run([*arguments(written)], check=True, stdout=subprocess.DEVNULL)
    return read_png(written)


# Each library: its --like name, the flags closest to it, and its own call on (rgb, size, files).
LIBRARIES = [
    ("opencv", CLOSEST,
     lambda rgb, size, f, g: cv2.resize(rgb, size, interpolation=cv2.INTER_LINEAR)),
    ("opencv-exact", CLOSEST,
     lambda rgb, size, f, g: cv2.resize(rgb, size, interpolation=cv2.INTER_LINEAR_EXACT)),
    ("pillow", CLOSEST,
     lambda rgb, size, f, g: numpy.array(Image.fromarray(rgb).resize(size, Image.BILINEAR))),
    ("torch", CLOSEST, lambda rgb, size, f, g: torch_resize(rgb, size, align_corners=False)),
    ("torch-align-corners", ALIGNED,
     lambda rgb, size, f, g: torch_resize(rgb, size, align_corners=True)),
    ("torch-antialias", CLOSEST,
     lambda rgb, size, f, g: torch_resize(rgb, size, align_corners=False, antialias=True)),
    ("skimage", CLOSEST,
     lambda rgb, size, f, g: numpy.clip(numpy.rint(skimage_resize(
         rgb, (size[1], size[0]), order=1, preserve_range=True)), 0, 255).astype(numpy.uint8)),
    ("vips", CLOSEST,
     lambda rgb, size, f, g: command_resize(f, g, lambda out: [
         "vips", "resize", g, out, "%.17g" % (size[0] / rgb.shape[1]), "--vscale",
         "%.17g" % (size[1] / rgb.shape[0]), "--kernel", "linear"])),
    ("magick", CLOSEST,
     lambda rgb, size, f, g: command_resize(f, g, lambda out: [
         "convert-im6.q16", g, "-filter", "Triangle", "-resize", f"{size[0]}x{size[1]}!", out])),
]


def share(a, b):
    return 100.0 * numpy.count_nonzero(a != b) / a.size


def main():
    zoom = sys.argv[1]
    rgb = numpy.ascontiguousarray(read_png(os.path.join(ROOT, "docs", "photo.png"))[:, :, :3])
    print("| name | " + " | ".join(f"x{f:g}" for f in FACTORS) + " |")
    print("| --- |" + " --- |" * len(FACTORS))
    with tempfile.TemporaryDirectory() as folder:
        given = os.path.join(folder, "given.png")
        cv2.imwrite(given, cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR))
        for name, closest, own in LIBRARIES:
            cells = []
            for factor in FACTORS:
                size = (int(rgb.shape[1] * factor), int(rgb.shape[0] * factor))
                expected = own(rgb, size, folder, given)
                shares = []
                for flags in (closest, ["--like", name]):
                    written = os.path.join(folder, "zoomed.png")
                    subprocess.run([zoom, "--size", f"{size[0]}x{size[1]}", *flags, given,
                                    written], check=True)
                    shares.append(share(read_png(written), expected))
                cells.append(f"{shares[0]:.1f} → {shares[1]:.1f}")
            print(f"| `{name}` | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
