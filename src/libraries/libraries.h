// Other libraries' bilinear resizes, sample for sample: each library's own positions, edges,
// weights and their precision, pass order, intermediate and final rounding, and alpha handling.
#ifndef LIBRARIES_H
#define LIBRARIES_H

#include "formats/image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
    // tf.image.resize(..., "bilinear") in float32, rounded half to even; and with antialias=True
    TensorFlow,
    TensorFlowAntialias,
    Skimage, // skimage.transform.resize(order=1, preserve_range=True), numpy.rint
    Vips,    // vips resize IN OUT W/w --vscale H/h --kernel linear (libvips 8.14)
    Magick,  // convert IN -filter Triangle -resize WxH! OUT, Q16
};

// The name --like takes ("opencv", "opencv-exact", "pillow", "torch", "torch-align-corners",
// "torch-antialias", "tensorflow", "tensorflow-antialias", "skimage", "vips", "magick"), and the
// library of a name (nothing for an unknown one).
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
    // Whether the samples are those of a PNG file the library writes: ImageMagick's PNG writer
    // cuts its 16-bit quanta to 8 bits (q x 255 / 65535, truncated) where its others round.
    bool writtenAsPng = false;
};

// The output size that the library's call makes of a source side for a factor (OpenCV rounds,
// PyTorch floors, vips rounds, Pillow takes no factor: the tool's own truncation). Throws
// ImageError when it would be 0.
int LikeLength(Library library, int length, double factor);

// Whether the library's resize takes this source: its depth (8 or 16 bits, or another maxval)
// and channels. False with the reason in `why`.
bool LikeTakes(Library library, const Image& source, std::string& why);

// The library's resize of the source, every sample the one the library itself writes. The
// source is one LikeTakes accepts; throws ImageError otherwise. Any thread may call it.
Image ResizeLike(Library library, const Image& source, const LikeRequest& request);

// A library's resize made ready for one source size and request, that makes any band of
// output rows from the source rows that band reads, so that a resize can stream: every sample
// the one ResizeLike writes for the whole image. Made by PlanLike; read-only once made, so any
// number of threads may call its members at once.
class LikePlan
{
public:
    virtual ~LikePlan() = default;
    LikePlan() = default;
    LikePlan(const LikePlan&) = delete;
    LikePlan& operator=(const LikePlan&) = delete;

    // The output's size.
    int Width() const
    {
        return m_width;
    }
    int Height() const
    {
        return m_height;
    }

    // The source rows [first, last) that output rows [begin, end) read (0 <= begin < end <=
    // Height()); nothing outside them is read.
    virtual std::pair<int, int> SourceRows(int begin, int end) const = 0;

    // Output rows [begin, end) into `out` (end - begin rows of Width() x channels samples, one
    // after the other). rows[y] points to source row y for every y that SourceRows(begin, end)
    // gives; the others are not read. The 8-bit form for a maxval of at most 255, the 16-bit
    // one otherwise: the other form throws std::logic_error.
    virtual void Zoom(const std::uint8_t* const* rows, std::uint8_t* out, int begin,
                      int end) const = 0;
    virtual void Zoom(const std::uint16_t* const* rows, std::uint16_t* out, int begin,
                      int end) const = 0;

protected:
    int m_width = 0;
    int m_height = 0;
};

// The plan of the library's resize of an image with `header`'s size, channels and maxval (its
// samples are not read); never null. Throws ImageError as ResizeLike does. Any thread.
std::unique_ptr<LikePlan> PlanLike(Library library, const Image& header,
                                   const LikeRequest& request);

// The plan's bands for the whole image: what ResizeLike gives, a new image of the source's
// channels, maxval and metadata. Any thread.
Image ZoomWithPlan(const LikePlan& plan, const Image& source);

// What makes a library's sample differ from the taught rule; --compare and --explain --like
// put each into words.
enum class LikeDifference
{
    HalfPixelCentres,    // output i sits at (i + 0.5) x s - 0.5, not at i x s
    AlignCorners,        // the corners of both images meet: i x (L_in - 1) / (L_out - 1)
    OffsetPositions,     // another placement of the samples (vips' offset, a factor's 1/F)
    ClampedEdges,        // taps past the last sample read the last sample
    ReflectedEdges,      // taps past an edge read the samples mirrored at it
    FixedPointWeights,   // weights held in fixed point (OpenCV's 11 bits, Pillow's 22, ...)
    FloatArithmetic,     // sums in float32 (or float64) instead of exact rationals
    IntermediateRounded, // the first pass rounded to the image's depth before the second
    WidenedTriangle,     // the triangle widened to 1/F source samples when shrinking
    GaussianPreBlur,     // a Gaussian blur before the sampling when shrinking
    BoxShrink,           // a box average by a whole factor before the bilinear step
    HalfToEven,          // the result rounded half to even
    HalfUp,              // the result rounded half up, not truncated
    Premultiplied,       // colour mixed premultiplied by alpha, divided after
    StraightAlpha,       // every channel mixed on its own, alpha too
};

// One axis of a library's sample: where the library places it in the source, the taps it
// mixes and their weights as the library applies them (a fixed-point weight as its value, e.g.
// 1234 / 2048). A tap past an edge (first may be -1, or the last tap the side's length) reads
// the edge sample, as the libraries here clamp; a weight may be 0 where the library still
// reads that tap.
struct LikeAxis
{
    double position = 0.0;       // the sample's place, in source samples (0 = the first's centre)
    int first = 0;               // the first source sample mixed
    std::vector<double> weights; // one per tap, for first, first + 1, ...
};

// How one library computes one output sample: what --compare prints a line of and --explain
// --like narrates.
struct LikeAccount
{
    Library library = Library::OpenCv;
    std::vector<int> values; // the written sample, one per channel: equal to ResizeLike's
    LikeAxis rows;           // the vertical taps
    LikeAxis cols;           // the horizontal taps
    bool rowsFirst = false;  // whether the first pass mixes along columns (vertical) first
    // The source samples the taps read, as the library takes them (premultiplied by alpha for
    // Pillow's LA and RGBA, an edge's sample for a tap past it): one per row tap and column
    // tap, [(rowTap * columnTaps + columnTap) * channels + channel].
    std::vector<double> inputs;
    // The first pass's results that the second pass mixes, as the library holds them (rounded
    // for Pillow, fixed point for OpenCV as its value, float for PyTorch): one per tap of the
    // second pass's axis, each with one value per channel, [tap * channels + channel]. Empty
    // where the library mixes all the taps in one sum (PyTorch's one-channel kernel).
    std::vector<double> between;
    // Where the weights are fixed point, their fraction bits (11 for OpenCV's 1/2048), so that
    // a weight shows as the library holds it; 0 for weights in floating point.
    int weightBits = 0;
    std::string arithmetic;                  // in a few words, e.g. "float32, half to even"
    std::vector<LikeDifference> differences; // what makes it differ, most telling first
};

// For each library's account: throws ImageError when (row, col) lies outside its width x
// height output, naming the side.
void CheckLikeSample(int row, int col, int width, int height);
// For each library's account: account.inputs from the source's samples at its taps, a tap past
// an edge reading the edge sample. Any thread.
void FillLikeInputs(const Image& source, LikeAccount& account);

// The account of the sample at (row, col) of the library's resize of `source` for `request`.
// Throws ImageError as ResizeLike does, and for a position outside the output. Any thread.
LikeAccount AccountLike(Library library, const Image& source, const LikeRequest& request, int row,
                        int col);

#endif
