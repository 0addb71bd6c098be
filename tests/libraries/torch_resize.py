"""PyTorch's own bilinear interpolate of each case in a folder's cases.txt (see
library_cases.h) on the samples as float32 NCHW, rounded half to even and clamped as
torchvision does with an integer image: reads caseN.raw, writes caseN.out. The option is
"half-pixel", "align-corners" or "antialias"; a factor, where given, is passed as scale_factor.
Exits 3 when PyTorch or NumPy is not installed."""
import os
import sys

try:
    import numpy
    import torch
except ImportError as missing:
    print(f"PyTorch is not installed (Debian's python3-torch): {missing}")
    sys.exit(3)

folder = sys.argv[1]
with open(os.path.join(folder, "cases.txt"), encoding="ascii") as table:
    for line in table:
        name, width, height, channels, bits, out_width, out_height, option, factor = line.split()
        kind = numpy.dtype("<u2") if bits == "16" else numpy.dtype("u1")
        with open(os.path.join(folder, name + ".raw"), "rb") as raw:
            samples = numpy.frombuffer(raw.read(), dtype=kind)
        samples = samples.reshape(int(height), int(width), int(channels))
        # N, C, H, W, each channel a plane of its own, contiguous.
        tensor = torch.from_numpy(samples.astype(numpy.float32)).permute(2, 0, 1)
        tensor = tensor.unsqueeze(0).contiguous()
        size = dict(size=(int(out_height), int(out_width)))
        if factor != "-":
            size = dict(scale_factor=float.fromhex(factor))
        result = torch.nn.functional.interpolate(
            tensor, mode="bilinear", align_corners=option == "align-corners",
            antialias=option == "antialias", **size)
        assert tuple(result.shape[2:]) == (int(out_height), int(out_width)), result.shape
        result = torch.round(result).clamp(0, 65535 if bits == "16" else 255)
        result = result[0].permute(1, 2, 0).contiguous().numpy().astype(kind)
        with open(os.path.join(folder, name + ".out"), "wb") as out:
            out.write(result.tobytes())
