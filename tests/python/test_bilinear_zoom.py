"""The Python module against the command line on the same files, against the other libraries
themselves, and on its own: layouts and copies, errors, threads and the GIL. BILINEAR_ZOOM names
the command line's program; the module is imported from PYTHONPATH."""
import ast
import os
import re
import subprocess
import threading
import time
import tracemalloc

import numpy
import pytest

import bilinear_zoom as bz

PROGRAM = os.environ["BILINEAR_ZOOM"]
STUB = os.environ.get("BILINEAR_ZOOM_STUB")


def random_image(height, width, channels, dtype, seed=1):
    """Samples spread over the whole range, (H, W) for one channel."""
    generator = numpy.random.default_rng(seed)
    top = numpy.iinfo(dtype).max
    shape = (height, width) if channels == 1 else (height, width, channels)
    return generator.integers(0, top, size=shape, endpoint=True, dtype=dtype)


def run_tool(*arguments):
    return subprocess.run([PROGRAM, *map(str, arguments)], capture_output=True, check=True)


# --- read and write, each against a file written or read without the module -------------------

def pnm_bytes(image):
    """A binary PGM or PPM of the samples, big-endian for 16 bits, written by hand."""
    magic = b"P5" if image.ndim == 2 else b"P6"
    maxval = numpy.iinfo(image.dtype).max
    header = b"%s\n%d %d\n%d\n" % (magic, image.shape[1], image.shape[0], maxval)
    return header + image.astype(image.dtype.newbyteorder(">")).tobytes()


@pytest.mark.parametrize("dtype", [numpy.uint8, numpy.uint16])
@pytest.mark.parametrize("channels", [1, 3])
def test_read_and_write_agree_with_netpbm_written_by_hand(tmp_path, dtype, channels):
    image = random_image(4, 7, channels, dtype)
    suffix = ".pgm" if channels == 1 else ".ppm"
    by_hand = tmp_path / ("by-hand" + suffix)
    by_hand.write_bytes(pnm_bytes(image))
    read = bz.read(by_hand)
    assert read.dtype == dtype and read.shape == image.shape
    numpy.testing.assert_array_equal(read, image)
    # Written back, the file reads as the same samples again (its header may be spelled
    # otherwise).
    written = tmp_path / ("written" + suffix)
    bz.write(written, image)
    numpy.testing.assert_array_equal(bz.read(written), image)
    assert written.read_bytes().endswith(pnm_bytes(image).split(b"\n", 3)[3])


@pytest.mark.parametrize("mode,channels", [("L", 1), ("LA", 2), ("RGB", 3), ("RGBA", 4)])
def test_png_read_and_write_agree_with_pillow(tmp_path, mode, channels):
    image_module = pytest.importorskip("PIL.Image")
    image = random_image(5, 6, channels, numpy.uint8)
    ours = tmp_path / "ours.png"
    bz.write(ours, image)
    with image_module.open(ours) as theirs:
        assert theirs.mode == mode
        numpy.testing.assert_array_equal(numpy.asarray(theirs), image)
    pillows = tmp_path / "pillows.png"
    image_module.fromarray(image, mode).save(pillows)
    numpy.testing.assert_array_equal(bz.read(pillows), image)


def test_metadata_goes_through_a_png(tmp_path):
    exif = b"MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00"
    metadata = {"exif": exif, "density": (300, 300, "inch")}
    path = tmp_path / "with.png"
    bz.write(path, random_image(3, 3, 3, numpy.uint8), metadata=metadata)
    _, read = bz.read(path, with_metadata=True)
    assert read["exif"] == exif
    # PNG keeps the density per metre: 300 per inch is 11811 per metre.
    assert read["density"] == (11811, 11811, "metre")
    assert read["icc"] == b"" and read["maxval"] == 255


def test_what_the_format_cannot_hold_is_warned_about(tmp_path):
    with pytest.warns(UserWarning, match="Exif"):
        bz.write(tmp_path / "plain.pgm", random_image(2, 2, 1, numpy.uint8),
                 metadata={"exif": b"MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00"})


# --- the zoom against the command line on the same file ----------------------------------------

LAYOUTS = [(numpy.uint8, 1), (numpy.uint8, 2), (numpy.uint8, 3), (numpy.uint8, 4),
           (numpy.uint16, 1), (numpy.uint16, 2), (numpy.uint16, 3), (numpy.uint16, 4)]
ZOOMS = [
    (dict(factor=2.5), ["--zoom", "2.5"]),
    (dict(factor=0.7, coordinates="half-pixel", edges="clamp", rounding="nearest"),
     ["--zoom", "0.7", "--coordinates", "half-pixel", "--edges", "clamp", "--rounding",
      "nearest"]),
    (dict(size=(11, 4), coordinates="align-corners", edges=40),
     ["--size", "11x4", "--coordinates", "align-corners", "--edges", "40"]),
    # The widened triangle: both sides shrunk, then one shrunk and one grown.
    (dict(factor=0.4, antialias=True), ["--zoom", "0.4", "--antialias"]),
    (dict(size=(4, 13), coordinates="half-pixel", antialias=True),
     ["--size", "4x13", "--coordinates", "half-pixel", "--antialias"]),
    # In linear light.
    (dict(factor=1.7, coordinates="half-pixel", edges="clamp", linear=True),
     ["--zoom", "1.7", "--coordinates", "half-pixel", "--edges", "clamp", "--linear"]),
]


@pytest.mark.parametrize("dtype,channels", LAYOUTS)
@pytest.mark.parametrize("keywords,options", ZOOMS)
def test_every_dtype_and_layout_gives_the_command_lines_samples(tmp_path, dtype, channels,
                                                                keywords, options):
    image = random_image(6, 9, channels, dtype, seed=channels)
    source = tmp_path / "source.png"
    bz.write(source, image)
    run_tool(*options, source, tmp_path / "zoomed.png")
    expected = bz.read(tmp_path / "zoomed.png")
    zoomed = bz.zoom(image, **keywords)
    assert zoomed.dtype == dtype
    numpy.testing.assert_array_equal(zoomed, expected)
    if channels == 1:
        # (H, W, 1) keeps its channel axis, with the same samples.
        kept = bz.zoom(image[:, :, numpy.newaxis], **keywords)
        assert kept.shape == zoomed.shape + (1,)
        numpy.testing.assert_array_equal(kept[:, :, 0], zoomed)


def test_the_lessons_image_zoomed_by_a_tenth_has_no_rows():
    counter = bz.read(os.path.join(os.environ["BILINEAR_SOURCE"], "examples", "counter-5x10.pgm"))
    with pytest.raises(ValueError, match=r"^the zoomed image would be 1 x 0, with no samples$"):
        bz.zoom(counter, 0.1)


@pytest.mark.parametrize("language", ["ko", "en"])
@pytest.mark.parametrize("keywords,options", [
    (dict(factor=2), ["--zoom", "2"]),
    (dict(factor=0.45, antialias=True), ["--zoom", "0.45", "--antialias"]),
], ids=["taught", "widened"])
def test_explanations_are_the_command_lines(tmp_path, language, keywords, options):
    image = random_image(5, 10, 3, numpy.uint8)
    source = tmp_path / "source.ppm"
    bz.write(source, image)
    svg = tmp_path / "sample.svg"
    text = run_tool(*options, "--explain", "1,2", "--lang", language, "--svg", svg, source)
    assert bz.explain(image, 1, 2, lang=language, **keywords) == text.stdout.decode("utf-8")
    assert bz.explain_svg(image, 1, 2, lang=language, **keywords) == svg.read_text(
        encoding="utf-8")


# --- like= against the libraries themselves ----------------------------------------------------

def test_like_opencv_is_cv2_resize():
    cv2 = pytest.importorskip("cv2")
    for channels in (1, 3, 4):
        image = random_image(7, 9, channels, numpy.uint8, seed=channels)
        numpy.testing.assert_array_equal(
            bz.zoom(image, size=(13, 5), like="opencv"),
            cv2.resize(image, (13, 5), interpolation=cv2.INTER_LINEAR))
        numpy.testing.assert_array_equal(
            bz.zoom(image, 1.7, like="opencv"),
            cv2.resize(image, None, fx=1.7, fy=1.7, interpolation=cv2.INTER_LINEAR))
        numpy.testing.assert_array_equal(
            bz.zoom(image, size=(4, 3), like="opencv-exact"),
            cv2.resize(image, (4, 3), interpolation=cv2.INTER_LINEAR_EXACT))


def test_like_pillow_is_image_resize():
    image_module = pytest.importorskip("PIL.Image")
    bilinear = getattr(image_module, "Resampling", image_module).BILINEAR
    for mode, channels in [("L", 1), ("RGB", 3)]:
        image = random_image(8, 11, channels, numpy.uint8, seed=channels)
        theirs = image_module.fromarray(image, mode).resize((5, 13), bilinear)
        numpy.testing.assert_array_equal(bz.zoom(image, size=(5, 13), like="pillow"),
                                         numpy.asarray(theirs))


@pytest.mark.parametrize("like,align_corners", [("torch", False), ("torch-align-corners", True)])
def test_like_torch_is_interpolate(like, align_corners):
    torch = pytest.importorskip("torch")
    image = random_image(6, 7, 3, numpy.uint8)
    tensor = torch.from_numpy(image.astype(numpy.float32)).permute(2, 0, 1).unsqueeze(0)
    theirs = torch.nn.functional.interpolate(tensor.contiguous(), size=(9, 4), mode="bilinear",
                                             align_corners=align_corners)
    theirs = torch.round(theirs).clamp(0, 255)[0].permute(1, 2, 0).numpy().astype(numpy.uint8)
    numpy.testing.assert_array_equal(bz.zoom(image, size=(4, 9), like=like), theirs)


# --- compare() and explain(like=) against --compare, --explain --like and the libraries -------

# The libraries' names as the stub gives them to editors, which --compare lists in its order.
def stubbed_libraries():
    with open(STUB, encoding="utf-8") as stub:
        tree = ast.parse(stub.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "Like":
            return [element.value for element in node.value.slice.elts]
    raise AssertionError("the stub has no Like")


# A line of --compare's table: the name, the values, the position, the taps and then the
# arithmetic and what differs (or why there is no sample).
TABLE_LINE = re.compile(r"^(\(.*?\)|\S+)\s+(\S+)\s+(-|\S+, \S+)\s+(-|\d+x\d+)\s+(.*)$")


def table_of_compare(*arguments):
    lines = run_tool(*arguments).stdout.decode("utf-8").splitlines()
    return [TABLE_LINE.match(line).groups() for line in lines[4:]]


def close(shown, value):
    # The table gives a position to four decimals.
    return abs(float(shown) - value) <= 0.5e-4 + 1e-12


COMPARES = [
    # The lesson's gray image and sample; a sample the demo's edge rule makes white whole.
    ("counter", dict(factor=2), ["--zoom", "2"], (3, 5), "en"),
    ("counter", dict(factor=2), ["--zoom", "2"], (3, 19), "ko"),
    # RGBA in 16 bits, which some libraries refuse, with other conventions for the taught
    # line. (8-bit alpha is compared with zoom(like=) below.)
    ((6, 9, 4, numpy.uint16), dict(size=(13, 5), coordinates="half-pixel", edges="clamp"),
     ["--size", "13x5", "--coordinates", "half-pixel", "--edges", "clamp"], (4, 7), "en"),
    # Shrunk, each library to its own size; the taught rule's triangle widened.
    ((6, 9, 3, numpy.uint8), dict(factor=0.45, rounding="nearest"),
     ["--zoom", "0.45", "--rounding", "nearest"], (1, 2), "ko"),
    ((6, 9, 3, numpy.uint8), dict(factor=0.45, antialias=True),
     ["--zoom", "0.45", "--antialias"], (1, 2), "en"),
]


@pytest.mark.parametrize("picture,keywords,options,sample,language", COMPARES)
def test_compare_is_the_command_lines_table(tmp_path, picture, keywords, options, sample,
                                            language):
    if picture == "counter":
        source = os.path.join(os.environ["BILINEAR_SOURCE"], "examples", "counter-5x10.pgm")
        image = bz.read(source)
    else:
        height, width, channels, dtype = picture
        image = random_image(height, width, channels, dtype, seed=channels)
        source = tmp_path / ("source.png" if channels in (2, 4) else "source.ppm")
        bz.write(source, image)
    row, col = sample
    table = table_of_compare(*options, "--compare", f"{row},{col}", "--lang", language, source)
    lines = bz.compare(image, row, col, lang=language, **keywords)
    assert [line["library"] for line in lines] == [None] + stubbed_libraries()
    assert len(table) == len(lines)
    for (name, values, position, taps, words), line in zip(table, lines):
        assert name == (line["library"] or name), name
        if line["values"] is None:
            assert (values, position, taps) == ("-", "-", "-"), name
            assert line["position"] is None and line["taps"] is None and line["arithmetic"] is None
            assert words == line["reason"], name
            continue
        assert values == ",".join(map(str, line["values"])), name
        assert len(line["values"]) == image.shape[2] if image.ndim == 3 else 1
        shown_row, shown_col = position.split(", ")
        assert close(shown_row, line["position"][0]) and close(shown_col, line["position"][1]), name
        assert taps == ("-" if line["taps"] is None else "%dx%d" % line["taps"]), name
        assert words == line["arithmetic"] + "; " + line["reason"], name
    assert any(line["values"] is None for line in lines) == (image.dtype == numpy.uint16)
    assert (lines[0]["taps"] is None) == (sample == (3, 19))
    assert (lines[0]["taps"] != (2, 2)) == keywords.get("antialias", False) or sample == (3, 19)


@pytest.mark.parametrize("channels", [2, 4])
@pytest.mark.parametrize("factor", [1.6, 0.45])
def test_compares_values_are_zoom_like_samples(channels, factor):
    image = random_image(6, 9, channels, numpy.uint8, seed=channels)
    for line in bz.compare(image, 1, 2, factor)[1:]:
        zoomed = bz.zoom(image, factor, like=line["library"])
        assert line["values"] == zoomed[1, 2].tolist(), line["library"]


def their_resizes(image, size, factor):
    """Each installed library's own resize of the image to size (W, H), or by the factor as its
    call takes one, by the names like= takes."""
    theirs = {}
    try:
        import cv2
    except ImportError:
        pass
    else:
        for name, flag in [("opencv", cv2.INTER_LINEAR), ("opencv-exact", cv2.INTER_LINEAR_EXACT)]:
            if factor is None:
                theirs[name] = cv2.resize(image, size, interpolation=flag)
            elif name == "opencv":  # INTER_LINEAR_EXACT's fx is checked by size only
                theirs[name] = cv2.resize(image, None, fx=factor, fy=factor, interpolation=flag)
    try:
        from PIL import Image
    except ImportError:
        pass
    else:
        if factor is None:
            bilinear = getattr(Image, "Resampling", Image).BILINEAR
            theirs["pillow"] = numpy.asarray(Image.fromarray(image).resize(size, bilinear))
    try:
        import torch
    except ImportError:
        pass
    else:
        planes = image if image.ndim == 3 else image[:, :, numpy.newaxis]
        tensor = torch.from_numpy(planes.astype(numpy.float32)).permute(2, 0, 1)[None].contiguous()
        given = dict(size=size[::-1]) if factor is None else dict(scale_factor=factor)
        for name, more in [("torch", {}), ("torch-align-corners", dict(align_corners=True)),
                           ("torch-antialias", dict(antialias=True))]:
            made = torch.nn.functional.interpolate(tensor, mode="bilinear", **given,
                                                   **{"align_corners": False, **more})
            made = made.round().clamp(0, 255)[0].permute(1, 2, 0).numpy().astype(numpy.uint8)
            theirs[name] = made if image.ndim == 3 else made[:, :, 0]
    return theirs


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("size,factor", [((13, 5), None), ((4, 3), None), (None, 1.7)])
def test_compares_values_are_the_libraries_own(channels, size, factor):
    image = random_image(7, 9, channels, numpy.uint8, seed=channels + 10)
    theirs = their_resizes(image, size, factor)
    if not theirs:
        pytest.skip("none of OpenCV, Pillow and PyTorch is installed")
    keywords = dict(size=size) if factor is None else dict(factor=factor)
    for name, result in theirs.items():
        height, width = result.shape[:2]
        # The corners, the middle, and a sample on neither edge.
        for row, col in [(0, 0), (height - 1, width - 1), (height // 2, width // 2),
                         (1, width - 2)]:
            if row >= int(7 * (factor or 1)) or col >= int(9 * (factor or 1)):
                continue  # outside the taught rule's smaller output, which compare() asks of
            line = {line["library"]: line for line in bz.compare(image, row, col, **keywords)}
            assert line[name]["values"] == numpy.atleast_1d(result[row, col]).tolist(), (
                name, row, col)


def tool_failure(*arguments):
    """The tool's one line on standard error, without its name, the file's and the pointer to
    --help: what the module's exception says."""
    done = subprocess.run([PROGRAM, *map(str, arguments)], capture_output=True)
    assert done.returncode != 0
    line = done.stderr.decode("utf-8").strip()
    assert line.startswith("bilinear-zoom: ") and "\n" not in line, line
    line = line[len("bilinear-zoom: "):]
    file = str(arguments[-1])
    if line.startswith(file + ": "):
        line = line[len(file) + 2:]
    return line.removesuffix(" (see --help)")


@pytest.mark.parametrize("library", ["opencv", "pillow", "torch-antialias", "tensorflow",
                                     "skimage", "vips", "magick"])
@pytest.mark.parametrize("channels,dtype", [(4, numpy.uint8), (3, numpy.uint8),
                                            (2, numpy.uint16)])
def test_explain_like_is_the_command_lines(tmp_path, library, channels, dtype):
    image = random_image(6, 9, channels, dtype, seed=channels)
    source = tmp_path / ("source.png" if channels in (2, 4) else "source.ppm")
    bz.write(source, image)
    options = ["--zoom", "0.6", "--explain", "2,3", "--like", library]
    done = subprocess.run([PROGRAM, *options, "--lang", "en", source], capture_output=True)
    if done.returncode == 0:
        assert bz.explain(image, 2, 3, 0.6, like=library, lang="en") == done.stdout.decode()
        korean = run_tool(*options, source).stdout.decode()
        assert bz.explain(image, 2, 3, 0.6, like=library) == korean
    else:
        # A library that does not take the image refuses it as the tool does.
        with pytest.raises(ValueError) as raised:
            bz.explain(image, 2, 3, 0.6, like=library)
        assert str(raised.value) == tool_failure(*options, source)


SAMPLE_ERRORS = [
    (bz.explain_svg, dict(like="torch"),
     ["--zoom", "2", "--explain", "3,5", "--svg", "out.svg", "--like", "torch"]),
    (bz.explain, dict(like="opencv", rounding="nearest"),
     ["--zoom", "2", "--explain", "3,5", "--like", "opencv", "--rounding", "nearest"]),
    (bz.explain, dict(like="cubic"), ["--zoom", "2", "--explain", "3,5", "--like", "cubic"]),
    (bz.explain, dict(like="pillow", row=30),
     ["--zoom", "2", "--explain", "30,5", "--like", "pillow"]),
    (bz.compare, dict(row=30), ["--zoom", "2", "--compare", "30,5"]),
    (bz.compare, dict(col=-1), ["--zoom", "2", "--compare", "3,-1"]),
    (bz.compare, dict(lang="fr"), ["--zoom", "2", "--compare", "3,5", "--lang", "fr"]),
    (bz.compare, dict(factor=0.1, row=0), ["--zoom", "0.1", "--compare", "0,5"]),
    (bz.compare, dict(size=(3, 3)), ["--zoom", "2", "--size", "3x3", "--compare", "3,5"]),
]


@pytest.mark.parametrize("call,keywords,options", SAMPLE_ERRORS,
                         ids=[" ".join(options) for _, _, options in SAMPLE_ERRORS])
def test_compare_and_like_explanations_refuse_as_the_tool_does(tmp_path, monkeypatch, call,
                                                               keywords, options):
    monkeypatch.chdir(tmp_path)
    source = tmp_path / "counter.pgm"
    bz.write(source, bz.read(os.path.join(os.environ["BILINEAR_SOURCE"], "examples",
                                          "counter-5x10.pgm")))
    arguments = {"image": bz.read(source), "row": 3, "col": 5, "factor": 2, **keywords}
    with pytest.raises(ValueError) as raised:
        call(**arguments)
    assert str(raised.value) == tool_failure(*options, source)
    assert os.listdir(tmp_path) == ["counter.pgm"]


# --- arrays read in place, and arrays copied ---------------------------------------------------

def test_a_contiguous_view_is_read_in_place():
    big = random_image(4096, 4096, 1, numpy.uint8)
    view = big[1000:3000]  # a C-contiguous view into the larger array: 8 MiB
    expected = bz.zoom(numpy.array(view), 0.05)
    tracemalloc.start()
    try:
        zoomed = bz.zoom(view, 0.05)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    numpy.testing.assert_array_equal(zoomed, expected)
    # The output is 100 x 204 samples; a copy of the view would be 8 MiB.
    assert peak < 1 << 20, peak


@pytest.mark.parametrize("make", [
    lambda image: image[:, ::2],
    lambda image: image[::-1],
    lambda image: numpy.asfortranarray(image),
    lambda image: image.transpose(1, 0, 2)[:, :, ::-1],
], ids=["every-other-column", "rows-reversed", "fortran-order", "transposed-bgr"])
def test_other_arrays_are_zoomed_as_their_copies(make):
    arranged = make(random_image(12, 10, 3, numpy.uint16))
    assert not arranged.flags.c_contiguous
    numpy.testing.assert_array_equal(bz.zoom(arranged, 1.5, edges="clamp"),
                                     bz.zoom(numpy.ascontiguousarray(arranged), 1.5,
                                             edges="clamp"))
    numpy.testing.assert_array_equal(bz.zoom(arranged, 1.5, like="opencv"),
                                     bz.zoom(numpy.ascontiguousarray(arranged), 1.5,
                                             like="opencv"))


def test_the_input_is_left_as_it_was():
    image = random_image(5, 5, 4, numpy.uint8)
    before = image.copy()
    bz.zoom(image, 3)
    bz.zoom(image, 3, like="pillow")
    numpy.testing.assert_array_equal(image, before)


# --- errors ------------------------------------------------------------------------------------

GRAY = numpy.zeros((5, 10), numpy.uint8)
ERRORS = [
    (dict(image=GRAY.astype(numpy.float32), factor=2), TypeError,
     "image: the dtype is float32; it must be uint8 or uint16"),
    (dict(image=GRAY.astype(">u2"), factor=2), TypeError,
     "image: the dtype is uint16; it must be uint8 or uint16"),
    (dict(image=numpy.zeros((2, 3, 5), numpy.uint8), factor=2), ValueError,
     "image: the shape is (2, 3, 5); it must be (H, W) or (H, W, C) with C from 1 to 4"),
    (dict(image=numpy.zeros(7, numpy.uint8), factor=2), ValueError,
     "image: the shape is (7,); it must be (H, W) or (H, W, C) with C from 1 to 4"),
    (dict(image=numpy.zeros((0, 4), numpy.uint8), factor=2), ValueError,
     "image: the image has no samples (4 x 0)"),
    (dict(image=GRAY), ValueError, "the zoom factor is missing (--zoom F, --size WxH, --fit WxH or --fill WxH)"),
    (dict(image=GRAY, factor=0), ValueError, "--zoom: '0' is not greater than 0"),
    (dict(image=GRAY, factor=-1.5), ValueError, "--zoom: '-1.5' is not greater than 0"),
    (dict(image=GRAY, factor=float("nan")), ValueError, "--zoom: 'nan' is not a finite number"),
    (dict(image=GRAY, factor="2"), TypeError, "factor: a number, not str"),
    (dict(image=GRAY, factor=2, size=(3, 3)), ValueError,
     "--zoom, --size, --fit and --fill each set the output's size; give one"),
    (dict(image=GRAY, size=(0, 3)), ValueError,
     "--size: '0x3' has no samples; each side given must be at least 1"),
    (dict(image=GRAY, size=5), TypeError, "size: (W, H), columns and rows, not int"),
    (dict(image=GRAY, factor=2, coordinates="centre"), ValueError,
     "--coordinates: 'centre' is not asymmetric, half-pixel or align-corners"),
    (dict(image=GRAY, factor=2, edges=70000), ValueError,
     "--edges: '70000' is not demo, clamp or a whole number from 0 to 65535"),
    (dict(image=GRAY, factor=2, edges=1.5), TypeError, "edges: a whole number, not float"),
    (dict(image=GRAY, factor=2, edges=300), ValueError, None),
    (dict(image=GRAY, factor=2, rounding="even"), ValueError,
     "--rounding: 'even' is not truncate or nearest"),
    (dict(image=GRAY, factor=2, like="opencv", rounding="nearest"), ValueError,
     "--like sets the whole computation; leave out --coordinates, --edges, --rounding and --antialias"),
    (dict(image=GRAY, factor=0.5, like="torch", antialias=True), ValueError,
     "--like sets the whole computation; leave out --coordinates, --edges, --rounding and "
     "--antialias"),
    (dict(image=GRAY, factor=2, threads=0), ValueError,
     "--threads: '0' is not a whole number from 1 to 1024"),
    (dict(image=GRAY, factor=0.1), ValueError, "the zoomed image would be 1 x 0, with no samples"),
]


@pytest.mark.parametrize("keywords,kind,message", ERRORS)
def test_wrong_calls_raise_the_tools_message(keywords, kind, message):
    with pytest.raises(kind) as raised:
        bz.zoom(**keywords)
    if message is not None:
        assert str(raised.value) == message


def test_a_constant_beyond_the_largest_sample_is_the_tools_error(tmp_path):
    bz.write(tmp_path / "gray.pgm", GRAY)
    tool = subprocess.run([PROGRAM, "--zoom", "2", "--edges", "300", tmp_path / "gray.pgm"],
                          capture_output=True)
    assert tool.returncode != 0
    with pytest.raises(ValueError) as raised:
        bz.zoom(GRAY, 2, edges=300)
    assert tool.stderr.decode().strip() == f"bilinear-zoom: {tmp_path / 'gray.pgm'}: {raised.value}"


def test_a_sample_outside_the_output_is_the_tools_error():
    with pytest.raises(ValueError, match=r"^--explain 10,0: "):
        bz.explain(GRAY, 10, 0, 2)
    with pytest.raises(ValueError, match=r"^--lang: 'fr' is not ko or en$"):
        bz.explain(GRAY, 1, 1, 2, lang="fr")


def test_file_errors_are_os_errors_naming_the_file(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(OSError) as raised:
        bz.read(missing)
    assert raised.value.filename == str(missing)
    assert str(raised.value).startswith(f"{missing}: ")
    for name, message in [(".", "is a folder"), ("picture.bmp", "unknown format '.bmp'")]:
        with pytest.raises(OSError, match=re.escape(message)):
            bz.write(tmp_path / name, GRAY)
    with pytest.raises(OSError) as raised:
        bz.write(tmp_path / "no-folder" / "out.png", GRAY)
    assert raised.value.filename == str(tmp_path / "no-folder" / "out.png")
    with pytest.raises(ValueError, match=r"^path: embedded null byte$"):
        bz.read(str(tmp_path / "missing.png") + "\0.png")
    with pytest.raises(ValueError, match=r"^path: embedded null byte$"):
        bz.write(str(tmp_path / "z") + "\0.png", GRAY)
    with pytest.raises(ValueError, match=r"--quality is only for JPEG and WebP output$"):
        bz.write(tmp_path / "out.png", GRAY, quality=50)
    assert sorted(os.listdir(tmp_path)) == []


@pytest.mark.parametrize("name", ["-", "-dashed.pgm", "--zoom=3.pgm"])
def test_names_that_look_like_options_are_files(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    image = random_image(3, 4, 1, numpy.uint8)
    if name == "-":
        (tmp_path / name).write_bytes(pnm_bytes(image))
    else:
        bz.write(name, image)
    numpy.testing.assert_array_equal(bz.read(name), image)
    assert os.listdir(tmp_path) == [name]


def test_a_refused_write_leaves_the_earlier_file(tmp_path):
    path = tmp_path / "kept.jpg"
    path.write_bytes(b"earlier")
    with pytest.raises(OSError, match="transparency"):
        bz.write(path, numpy.zeros((3, 3, 4), numpy.uint8))
    assert path.read_bytes() == b"earlier"
    assert os.listdir(tmp_path) == ["kept.jpg"]


# --- threads and the GIL -----------------------------------------------------------------------

def test_threads_give_the_same_bits():
    image = random_image(301, 257, 4, numpy.uint16)
    for keywords in [dict(factor=3.3), dict(factor=0.45, coordinates="half-pixel", edges=7),
                     dict(size=(500, 99), edges="clamp", rounding="nearest"),
                     dict(factor=0.3, antialias=True)]:
        alone = bz.zoom(image, threads=1, **keywords)
        numpy.testing.assert_array_equal(bz.zoom(image, threads=7, **keywords), alone)
        numpy.testing.assert_array_equal(bz.zoom(image, **keywords), alone)


def test_the_gil_is_released_while_it_zooms():
    image = random_image(2000, 2000, 3, numpy.uint8)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    calls = []
    try:
        time.sleep(0.01)
        # Calls until a quarter of a second has gone: where its pages are warm, one call takes
        # only some tens of milliseconds.
        while not calls or calls[-1][1] - calls[0][0] < 0.25:
            started = time.perf_counter()
            bz.zoom(image, 3.1, threads=1)
            calls.append((started, time.perf_counter()))
    finally:
        stop.set()
        ticker.join()
    # Inside the calls, leaving a tenth of each at either end for the switches into and out of
    # it (5 ms each at most): with the GIL held throughout, no tick could fall there, and with it
    # released one falls every millisecond or so.
    windows = [(b + max(0.1 * (e - b), 0.006), e - max(0.1 * (e - b), 0.006)) for b, e in calls]
    inside = [t for t in ticks if any(b < t < e for b, e in windows)]
    expected = sum(max(0.0, e - b) for b, e in windows) / 0.001
    assert len(inside) >= 0.25 * expected and len(inside) >= 5, (len(inside), calls)


# --- help and the stub -------------------------------------------------------------------------

def parameters_in_docstring(function):
    signature = function.__doc__.splitlines()[0]
    inside = signature[signature.index("(") + 1:signature.rindex(")")]
    return [re.match(r"\s*(\*|\w+)", part).group(1) for part in inside.split(",")]


def test_the_stub_and_help_name_every_parameter():
    assert STUB, "BILINEAR_ZOOM_STUB names the stub"
    with open(STUB, encoding="utf-8") as stub:
        tree = ast.parse(stub.read())
    stubbed = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef) and not node.decorator_list:
            arguments = node.args
            stubbed[node.name] = [a.arg for a in arguments.args] + (
                ["*"] if arguments.kwonlyargs else []) + [a.arg for a in arguments.kwonlyargs]
    public = sorted(name for name in dir(bz) if callable(getattr(bz, name)) and name != "FileError"
                    and not name.startswith("_"))
    assert sorted(stubbed) == public
    for name in public:
        assert parameters_in_docstring(getattr(bz, name)) == stubbed[name], name
    # help() tells what each parameter takes; the explanations refer to zoom() for the zoom's.
    for name, told in [("zoom", stubbed["zoom"]), ("read", stubbed["read"]),
                       ("write", stubbed["write"]), ("explain", ["row", "col", "like", "lang"]),
                       ("compare", ["row", "col", "lang"])]:
        description = getattr(bz, name).__doc__.split("\n", 1)[1]
        for parameter in told:
            assert parameter == "*" or re.search(rf"\b{parameter}\b", description), (name, parameter)
    # like= names every library that compare() gives a line of.
    for library in stubbed_libraries():
        assert f'"{library}"' in bz.zoom.__doc__, library
