// Other libraries' bilinear resizes, sample for sample: each library's own positions, edges,
// weights and their precision, pass order, intermediate and final rounding, and alpha handling.
#ifndef LIBRARIES_H
#define LIBRARIES_H

#include "formats/image.h"

#include <optional>
#include <string>
#include <vector>

// The libraries whose numbers are given, by the names --like takes.
enum class Library
{
    OpenCv,            // cv2.resize(..., interpolation=cv2.INTER_LINEAR)
    OpenCvExact,       // the same with cv2.INTER_LINEAR_EXACT
    Pillow,            // Image.resize((W, H), Image.BILINEAR), no reducing_gap
    Torch,             // interpolate(mode="bilinear", align_corners=False) in float32, rounded
    TorchAlignCorners, // the same with align_corners=True
    TorchAntialias,    // the same with antialias=True
};

// The name --like takes ("opencv", "opencv-exact", "pillow", "torch", "torch-align-corners",
// "torch-antialias"), and the library of a name (nothing for an unknown one).
const char* LibraryName(Library library);
std::optional<Library> ParseLibrary(const std::string& name);
// The names of every library, in the order above.
const std::vector<std::string>& LibraryNames();

// What one library's resize is asked for: the output size, and where the call takes a factor
// the factor it was given (OpenCV's fx = fy, PyTorch's scale_factor), which some libraries use
// for the positions instead of the sizes' ratio.
struct LikeRequest
{
    int width = 0;
    int height = 0;
    std::optional<double> factor;
};

// The output size that the library's call makes of a source side for a factor (OpenCV rounds,
// PyTorch floors, Pillow takes no factor: the tool's own truncation). Throws ImageError when it
// would be 0.
int LikeLength(Library library, int length, double factor);

// Whether the library's resize takes this source: its depth (8 or 16 bits, or another maxval)
// and channels. False with the reason in `why`.
bool LikeTakes(Library library, const Image& source, std::string& why);

// The library's resize of the source, every sample the one the library itself writes. The
// source is one LikeTakes accepts; throws ImageError otherwise. Any thread may call it.
Image ResizeLike(Library library, const Image& source, const LikeRequest& request);

#endif
