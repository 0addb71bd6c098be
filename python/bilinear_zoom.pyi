"""The bilinear zoom of bilinear-demo on numpy arrays: the same C++ as the
bilinear-zoom command line, its conventions, its --like libraries, its
explanations and its image files."""

import os
from typing import List, Literal, Optional, Sequence, Tuple, TypedDict, Union, overload

import numpy
import numpy.typing

__version__: str

# uint8 or uint16 samples, shape (H, W) or (H, W, C) with C from 1 to 4.
ImageArray = Union[numpy.typing.NDArray[numpy.uint8], numpy.typing.NDArray[numpy.uint16]]

Coordinates = Literal["asymmetric", "half-pixel", "align-corners"]
Edges = Union[Literal["demo", "clamp"], int]
Rounding = Literal["truncate", "nearest"]
Like = Literal["opencv", "opencv-exact", "pillow", "torch", "torch-align-corners",
               "torch-antialias", "tensorflow", "tensorflow-antialias", "skimage", "vips",
               "magick"]
Path = Union[str, "os.PathLike[str]"]

class FileError(OSError):
    """A file that cannot be read or written: str() is "PATH: what is wrong", as
    bilinear-zoom tells it, and filename is the path."""

class Comparison(TypedDict):
    """One line of compare(): the taught rule's (library None) or a library's. values,
    position, taps and arithmetic are None where the library has no such sample, and
    reason says why."""
    library: Optional[Like]
    values: Optional[List[int]]  # one per channel
    position: Optional[Tuple[float, float]]  # (row, col) in the source
    taps: Optional[Tuple[int, int]]  # (rows, cols) mixed
    arithmetic: Optional[str]
    reason: str

class Metadata(TypedDict, total=False):
    icc: bytes
    exif: bytes
    density: Optional[Tuple[int, int, Optional[Literal["inch", "centimetre", "metre"]]]]
    srgb_intent: Optional[int]
    gamma: Optional[int]
    chromaticities: Optional[Tuple[int, int, int, int, int, int, int, int]]
    maxval: int

def zoom(
    image: ImageArray,
    factor: Optional[float] = None,
    *,
    size: Optional[Sequence[int]] = None,
    coordinates: Coordinates = "asymmetric",
    edges: Edges = "demo",
    rounding: Rounding = "truncate",
    antialias: bool = False,
    linear: bool = False,
    like: Optional[Like] = None,
    threads: Optional[int] = None,
) -> ImageArray:
    """Zooms an image as bilinear-zoom does, and returns a new array of its
    dtype and layout: by factor (--zoom F) or to size=(W, H) (--size WxH), with
    the conventions given (antialias: the triangle widened to 1/F where a side
    shrinks; linear: mixed in linear light), or sample for sample like another
    library. The GIL
    is released while the zoom runs. Raises TypeError for a wrong dtype or
    argument type, ValueError with bilinear-zoom's message otherwise."""

def explain(
    image: ImageArray,
    row: int,
    col: int,
    factor: Optional[float] = None,
    *,
    size: Optional[Sequence[int]] = None,
    coordinates: Coordinates = "asymmetric",
    edges: Edges = "demo",
    rounding: Rounding = "truncate",
    antialias: bool = False,
    like: Optional[Like] = None,
    lang: Literal["ko", "en"] = "ko",
) -> str:
    """How output sample (row, col) of the zoom is computed, step by step: the
    text of bilinear-zoom --explain ROW,COL, or with like= of --explain ROW,COL
    --like NAME (that library's positions, taps, passes and rounding)."""

def explain_svg(
    image: ImageArray,
    row: int,
    col: int,
    factor: Optional[float] = None,
    *,
    size: Optional[Sequence[int]] = None,
    coordinates: Coordinates = "asymmetric",
    edges: Edges = "demo",
    rounding: Rounding = "truncate",
    antialias: bool = False,
    like: None = None,
    lang: Literal["ko", "en"] = "ko",
) -> str:
    """The picture of explain() as the text of an SVG file (--svg): the taught
    rule's only, so that like= raises ValueError as --svg refuses --like."""

def compare(
    image: ImageArray,
    row: int,
    col: int,
    factor: Optional[float] = None,
    *,
    size: Optional[Sequence[int]] = None,
    coordinates: Coordinates = "asymmetric",
    edges: Edges = "demo",
    rounding: Rounding = "truncate",
    antialias: bool = False,
    lang: Literal["ko", "en"] = "ko",
) -> List[Comparison]:
    """Output sample (row, col) as the taught rule (the first line) and then
    every library make it: the lines of bilinear-zoom --compare ROW,COL, each
    library's values those zoom(like=) gives the array. Raises ValueError with
    the tool's message for a sample outside the output."""

@overload
def read(path: Path, *, with_metadata: Literal[False] = False) -> ImageArray: ...
@overload
def read(path: Path, *, with_metadata: Literal[True]) -> Tuple[ImageArray, Metadata]: ...
def read(path: Path, *, with_metadata: bool = False) -> Union[ImageArray, Tuple[ImageArray, Metadata]]:
    """Reads a PNG, JPEG, PGM or PPM file: (H, W) for gray, else (H, W, C);
    uint16 for samples deeper than 8 bits. Raises OSError naming the file."""

def write(
    path: Path,
    image: ImageArray,
    *,
    quality: Optional[int] = None,
    metadata: Optional[Metadata] = None,
) -> None:
    """Writes the image in the format of the path's extension, as bilinear-zoom
    writes its OUTPUT: nothing half-written, an earlier file untouched on
    failure. Raises OSError naming the file, ValueError for a wrong quality."""
