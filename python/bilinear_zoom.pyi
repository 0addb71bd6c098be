"""The bilinear zoom of bilinear-demo on numpy arrays: the same C++ as the
bilinear-zoom command line, its conventions, its --like libraries, its
explanations and its image files."""

import os
from typing import Literal, Optional, Sequence, Tuple, TypedDict, Union, overload

import numpy
import numpy.typing

__version__: str

# uint8 or uint16 samples, shape (H, W) or (H, W, C) with C from 1 to 4.
ImageArray = Union[numpy.typing.NDArray[numpy.uint8], numpy.typing.NDArray[numpy.uint16]]

Coordinates = Literal["asymmetric", "half-pixel", "align-corners"]
Edges = Union[Literal["demo", "clamp"], int]
Rounding = Literal["truncate", "nearest"]
Like = Literal["opencv", "opencv-exact", "pillow", "torch", "torch-align-corners",
               "torch-antialias"]
Path = Union[str, "os.PathLike[str]"]

class FileError(OSError):
    """A file that cannot be read or written: str() is "PATH: what is wrong", as
    bilinear-zoom tells it, and filename is the path."""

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
    like: Optional[Like] = None,
    threads: Optional[int] = None,
) -> ImageArray:
    """Zooms an image as bilinear-zoom does, and returns a new array of its
    dtype and layout: by factor (--zoom F) or to size=(W, H) (--size WxH), with
    the conventions given, or sample for sample like another library. The GIL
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
    lang: Literal["ko", "en"] = "ko",
) -> str:
    """How output sample (row, col) of the zoom is computed, step by step: the
    text of bilinear-zoom --explain ROW,COL."""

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
    lang: Literal["ko", "en"] = "ko",
) -> str:
    """The picture of explain() as the text of an SVG file (--svg)."""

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
