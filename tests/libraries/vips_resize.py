"""libvips' own `vips resize IN OUT W/w --vscale H/h --kernel linear` of each case in a
folder's cases.txt (see library_cases.h): reads caseN.raw, writes caseN.out. The scales are the
sizes' ratios in full double precision, or the case's factor on both axes. The images travel
as .v files, vips' own format: a 64-byte header, then the samples.

Starting the vips command costs more than the resize itself, so every case is resized in this
one process through libvips' C API, as the command does it (the file read with sequential
access, the operation cache off); every sixteenth case is also run through the command itself,
and the two must agree. Exits 3 when libvips or the vips command is not installed."""
import ctypes
import os
import shutil
import struct
import subprocess
import sys

VIPS = shutil.which("vips")
try:
    if VIPS is None:
        raise OSError("no vips command on the PATH")
    LIBVIPS = ctypes.CDLL("libvips.so.42")
    GOBJECT = ctypes.CDLL("libgobject-2.0.so.0")
except OSError as missing:
    print(f"libvips and its vips command are not installed (Debian's libvips-tools): {missing}")
    sys.exit(3)

# The magic number of a little-endian .v file, and vips' band formats, interpretations and
# kernels.
MAGIC = bytes([0xB6, 0xA6, 0xF2, 0x08])
UCHAR, USHORT = 0, 2
B_W, SRGB, RGB16, GREY16 = 1, 22, 25, 26
KERNEL_LINEAR = 1

LIBVIPS.vips_image_new_from_file.restype = ctypes.c_void_p
LIBVIPS.vips_error_buffer.restype = ctypes.c_char_p
if LIBVIPS.vips_init(sys.argv[0].encode()) != 0:
    sys.exit("vips_init failed")
# The same file name holds another image in each case: nothing may come from a cache.
LIBVIPS.vips_cache_set_max(0)


def write_v(path, width, height, bands, bits, samples):
    fmt = UCHAR if bits == 8 else USHORT
    kind = (B_W if bands < 3 else SRGB) if bits == 8 else (GREY16 if bands < 3 else RGB16)
    header = MAGIC + struct.pack("<7i2f i2h2i", width, height, bands, bits, fmt, 0, kind,
                                 1.0, 1.0, 0, 0, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(header.ljust(64, b"\0") + samples)


def read_v(path, bits, size):
    with open(path, "rb") as v:
        data = v.read()
    assert data[:4] == MAGIC, "a .v file in this machine's byte order"
    width, height, bands, _, fmt = struct.unpack("<5i", data[4:24])
    assert fmt == (UCHAR if bits == 8 else USHORT), f"vips wrote band format {fmt}"
    assert (width, height) == size, f"{path}: vips made {width} x {height}, not {size}"
    return data[64:64 + width * height * bands * bits // 8]


def resize_in_process(source, target, hscale, vscale):
    """vips_resize(in, &out, hscale, "vscale", vscale, "kernel", LINEAR, NULL)."""
    image = LIBVIPS.vips_image_new_from_file(source.encode() + b"[access=sequential]", None)
    if not image:
        sys.exit(LIBVIPS.vips_error_buffer().decode())
    image = ctypes.c_void_p(image)
    out = ctypes.c_void_p()
    failed = (LIBVIPS.vips_resize(image, ctypes.byref(out), ctypes.c_double(hscale),
                                  b"vscale", ctypes.c_double(vscale),
                                  b"kernel", ctypes.c_int(KERNEL_LINEAR), None) != 0 or
              LIBVIPS.vips_image_write_to_file(out, target.encode(), None) != 0)
    if failed:
        sys.exit(LIBVIPS.vips_error_buffer().decode())
    GOBJECT.g_object_unref(out)
    GOBJECT.g_object_unref(image)



def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "cases.txt"), encoding="ascii") as table:
        for number, line in enumerate(table):
            name, width, height, bands, bits, out_width, out_height, _, factor = line.split()
            width, height, out_width, out_height = map(int, (width, height, out_width, out_height))
            bits = int(bits)
            source = os.path.join(folder, name + ".v")
            with open(os.path.join(folder, name + ".raw"), "rb") as raw:
                write_v(source, width, height, int(bands), bits, raw.read())
            if factor == "-":
                hscale, vscale = out_width / width, out_height / height
                scales = ["%.17g" % hscale, "--vscale", "%.17g" % vscale]
            else:
                hscale = vscale = float.fromhex(factor)
                scales = ["%.17g" % hscale]
            target = os.path.join(folder, name + ".out.v")
            resize_in_process(source, target, hscale, vscale)
            samples = read_v(target, bits, (out_width, out_height))
            if number % 16 == 0:
                by_command = os.path.join(folder, name + ".command.v")
                subprocess.run([VIPS, "resize", source, by_command, *scales, "--kernel", "linear"],
                               check=True)
                if read_v(by_command, bits, (out_width, out_height)) != samples:
                    sys.exit(f"{name}: the vips command and vips_resize differ")
            with open(os.path.join(folder, name + ".out"), "wb") as out:
                out.write(samples)


if __name__ == "__main__":
    main()
