/*
 * Resizes an image the way a chosen library does, by passing the request to that library's own
 * functions. The same Library value selects the output length, the images accepted, the resize,
 * the plan and the account of one output sample. Resizing, planning and accounting ask LikeTakes
 * first and throw its reason, so the library's code is reached only with an image it accepts. A
 * plan is made from a header by PlanLike and applied to the samples by ZoomWithPlan. The names
 * used in messages and in parsing come from one table.
 */
#include "libraries/libraries.h"

#include "libraries/magick.h"
#include "libraries/opencv.h"
#include "libraries/pillow.h"
#include "libraries/skimage.h"
#include "libraries/tensorflow.h"
#include "libraries/torch.h"
#include "libraries/vips.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace
{

// The one place where names are spelled, read in both directions. A new library needs an entry and
// a larger count here: without the entry it cannot be parsed and its name is empty, and a count
// raised without one leaves a null name.
constexpr std::array<std::pair<Library, const char*>, 11> kNames{{
    {Library::OpenCv, "opencv"},
    {Library::OpenCvExact, "opencv-exact"},
    {Library::Pillow, "pillow"},
    {Library::Torch, "torch"},
    {Library::TorchAlignCorners, "torch-align-corners"},
    {Library::TorchAntialias, "torch-antialias"},
    {Library::TensorFlow, "tensorflow"},
    {Library::TensorFlowAntialias, "tensorflow-antialias"},
    {Library::Skimage, "skimage"},
    {Library::Vips, "vips"},
    {Library::Magick, "magick"},
}};

} // namespace

// A value missing from the table gives an empty string and not null, so callers can join the
// result to a message.
const char* LibraryName(Library library)
{
    const auto* found =
        std::find_if(kNames.begin(), kNames.end(),
                     [library](const auto& entry) { return entry.first == library; });
    return found == kNames.end() ? "" : found->second;
}

std::optional<Library> ParseLibrary(const std::string& name)
{
    // This compares text, not pointers, because `name` is a std::string. The match is exact, so
    // "Torch" does not find "torch".
    const auto* found = std::find_if(kNames.begin(), kNames.end(),
                                     [&name](const auto& entry) { return name == entry.second; });
    if (found == kNames.end())
        return std::nullopt;
    return found->first;
}

const std::vector<std::string>& LibraryNames()
{
    // Built on the first call, which the language makes safe between threads, and then kept, so
    // the returned reference stays good. The order is that of kNames.
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> all(kNames.size());
        std::transform(kNames.begin(), kNames.end(), all.begin(),
                       [](const auto& entry) { return std::string(entry.second); });
        return all;
    }();
    return names;
}

// Modes of one library share its rule for the length, so the three Torch values meet in one call.
// The switch has no default label, which lets a compiler warn of a value not listed; Pillow leaves
// the switch for the last line, and so would an unlisted value.
int LikeLength(Library library, int length, double factor)
{
    switch (library)
    {
    case Library::OpenCv:
    case Library::OpenCvExact:
        return OpenCvLength(length, factor);
    case Library::Torch:
    case Library::TorchAlignCorners:
    case Library::TorchAntialias:
        return TorchLength(length, factor);
    case Library::TensorFlow:
    case Library::TensorFlowAntialias:
        return TensorFlowLength(length, factor);
    case Library::Skimage:
        return SkimageLength(length, factor);
    case Library::Magick:
        return MagickLength(length, factor);
    case Library::Vips:
        return VipsLength(length, factor);
    case Library::Pillow:
        break;
    }
    return PillowLength(length, factor);
}

// Callers use `why` only when the answer is false, as the end of their error message. The modes of
// a library are not told apart here.
bool LikeTakes(Library library, const Image& source, std::string& why)
{
    switch (library)
    {
    case Library::OpenCv:
    case Library::OpenCvExact:
        return OpenCvTakes(source, why);
    case Library::Torch:
    case Library::TorchAlignCorners:
    case Library::TorchAntialias:
        return TorchTakes(source, why);
    case Library::TensorFlow:
    case Library::TensorFlowAntialias:
        return TensorFlowTakes(source, why);
    case Library::Skimage:
        return SkimageTakes(source, why);
    case Library::Magick:
        return MagickTakes(source, why);
    case Library::Vips:
        return VipsTakes(source, why);
    case Library::Pillow:
        break;
    }
    return PillowTakes(source, why);
}

Image ResizeLike(Library library, const Image& source, const LikeRequest& request)
{
    std::string why;
    // Checked before the switch so that a refusal reads the same for all libraries: for Torch it
    // begins "--like torch: ".
    if (!LikeTakes(library, source, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
    // Here the modes do matter: values that shared a case in LikeTakes now pass different modes to
    // the same function.
    switch (library)
    {
    case Library::OpenCv:
        return ResizeOpenCv(source, request, OpenCvMode::Linear);
    case Library::OpenCvExact:
        return ResizeOpenCv(source, request, OpenCvMode::LinearExact);
    case Library::Torch:
        return ResizeTorch(source, request, TorchMode::HalfPixel);
    case Library::TorchAlignCorners:
        return ResizeTorch(source, request, TorchMode::AlignCorners);
    case Library::TorchAntialias:
        return ResizeTorch(source, request, TorchMode::Antialias);
    case Library::TensorFlow:
        return ResizeTensorFlow(source, request, TensorFlowMode::Bilinear);
    case Library::TensorFlowAntialias:
        return ResizeTensorFlow(source, request, TensorFlowMode::Antialias);
    case Library::Skimage:
        return ResizeSkimage(source, request);
    case Library::Magick:
        return ResizeMagick(source, request);
    case Library::Vips:
        return ResizeVips(source, request);
    case Library::Pillow:
        break;
    }
    return ResizePillow(source, request);
}

// Needs the size, channels and metadata of the image but is named for a header: the samples come
// later, with ZoomWithPlan. Pillow has its own case here, so a value that is not listed throws and
// is not treated as Pillow.
std::unique_ptr<LikePlan> PlanLike(Library library, const Image& header, const LikeRequest& request)
{
    std::string why;
    if (!LikeTakes(library, header, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
    switch (library)
    {
    case Library::OpenCv:
        return PlanOpenCv(header, request, OpenCvMode::Linear);
    case Library::OpenCvExact:
        return PlanOpenCv(header, request, OpenCvMode::LinearExact);
    case Library::Torch:
        return PlanTorch(header, request, TorchMode::HalfPixel);
    case Library::TorchAlignCorners:
        return PlanTorch(header, request, TorchMode::AlignCorners);
    case Library::TorchAntialias:
        return PlanTorch(header, request, TorchMode::Antialias);
    case Library::Pillow:
        return PlanPillow(header, request);
    case Library::TensorFlow:
        return PlanTensorFlow(header, request, TensorFlowMode::Bilinear);
    case Library::TensorFlowAntialias:
        return PlanTensorFlow(header, request, TensorFlowMode::Antialias);
    case Library::Magick:
        return PlanMagick(header, request);
    case Library::Skimage:
        return PlanSkimage(header, request);
    case Library::Vips:
        return PlanVips(header, request);
    }
    throw std::logic_error("PlanLike: a library without a name");
}

namespace
{

// Runs the plan over a whole image in one call, for samples of either depth.
template <typename Sample>
void ZoomAll(const LikePlan& plan, const std::vector<Sample>& samples, int width, int channels,
             std::vector<Sample>& out)
{
    const std::size_t rowLength =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // Zoom takes a pointer to each source row. For 4 x 3 RGB pixels rowLength is 12, and the
    // pointers lie at samples 0, 12 and 24 of 36. A rowLength of 0 would never advance the loop,
    // so width and channels must be positive.
    std::vector<const Sample*> rows;
    for (std::size_t at = 0; at < samples.size(); at += rowLength)
        rows.push_back(samples.data() + at);
    // Sized before the call because Zoom is given only a bare pointer to write through.
    out.resize(static_cast<std::size_t>(plan.Width()) * static_cast<std::size_t>(plan.Height()) *
               static_cast<std::size_t>(channels));
    // The range from 0 to the plan's height asks for all the output rows.
    plan.Zoom(rows.data(), out.data(), 0, plan.Height());
}

} // namespace

// The size comes from the plan; channels, maxval and metadata come from the source, so the result
// keeps its depth. The source has to match the header that the plan was made from.
Image ZoomWithPlan(const LikePlan& plan, const Image& source)
{
    Image result;
    result.width = plan.Width();
    result.height = plan.Height();
    result.channels = source.channels;
    result.maxval = source.maxval;
    result.metadata = source.metadata;
    // Only the vector of the source's depth is read, and only its counterpart in the result is
    // filled.
    if (source.Wide())
        ZoomAll(plan, source.samples16, source.width, source.channels, result.samples16);
    else
        ZoomAll(plan, source.samples, source.width, source.channels, result.samples);
    return result;
}

// Rows and columns count from 0, so an output 10 high takes rows 0 to 9. The row is tested first
// and is the one reported when both are outside.
void CheckLikeSample(int row, int col, int width, int height)
{
    if (row < 0 || row >= height)
        throw ImageError("row " + std::to_string(row) +
                         " is outside the output, whose rows are 0 to " +
                         std::to_string(height - 1));
    if (col < 0 || col >= width)
        throw ImageError("column " + std::to_string(col) +
                         " is outside the output, whose columns are 0 to " +
                         std::to_string(width - 1));
}

// Lists the source samples that the weights apply to, by row, then column, then channel. The input
// for row weight r, column weight c and channel k is at (r * columns + c) * channels + k: with 2 x
// 2 weights in RGB, r = 1, c = 0, k = 2 is number 8 of 12. The weights must be set beforehand, as
// their counts drive the loops.
void FillLikeInputs(const Image& source, LikeAccount& account)
{
    const auto channels = static_cast<std::size_t>(source.channels);
    account.inputs.clear();
    for (std::size_t r = 0; r < account.rows.weights.size(); ++r)
        for (std::size_t c = 0; c < account.cols.weights.size(); ++c)
        {
            // Weights may reach past the edge, where the nearest row or column is repeated: with
            // first = -1 and three weights, rows 0, 0 and 1 are read.
            const int y =
                std::clamp(account.rows.first + static_cast<int>(r), 0, source.height - 1);
            const int x = std::clamp(account.cols.first + static_cast<int>(c), 0, source.width - 1);
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width) +
                 static_cast<std::size_t>(x)) *
                channels;
            for (std::size_t k = 0; k < channels; ++k)
                account.inputs.push_back(source.Wide() ? source.samples16[at + k]
                                                       : source.samples[at + k]);
        }
}

// Explains a single output sample: which source positions and weights make it. The image is
// checked as for a resize, so an account is refused wherever the resize would be.
LikeAccount AccountLike(Library library, const Image& source, const LikeRequest& request, int row,
                        int col)
{
    std::string why;
    if (!LikeTakes(library, source, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
    LikeAccount account;
    switch (library)
    {
    case Library::OpenCv:
        account = AccountOpenCv(source, request, OpenCvMode::Linear, row, col);
        break;
    case Library::OpenCvExact:
        account = AccountOpenCv(source, request, OpenCvMode::LinearExact, row, col);
        break;
    case Library::Torch:
        account = AccountTorch(source, request, TorchMode::HalfPixel, row, col);
        break;
    case Library::TorchAlignCorners:
        account = AccountTorch(source, request, TorchMode::AlignCorners, row, col);
        break;
    case Library::TorchAntialias:
        account = AccountTorch(source, request, TorchMode::Antialias, row, col);
        break;
    case Library::TensorFlow:
        account = AccountTensorFlow(source, request, row, col, TensorFlowMode::Bilinear);
        // The accounts of TensorFlow, Vips and Magick have their inputs filled in here from the
        // weights; in the other cases the inputs stay as the library's function returned them.
        FillLikeInputs(source, account);
        break;
    case Library::TensorFlowAntialias:
        account = AccountTensorFlow(source, request, row, col, TensorFlowMode::Antialias);
        FillLikeInputs(source, account);
        break;
    case Library::Skimage:
        account = AccountSkimage(source, request, row, col);
        break;
    case Library::Vips:
        account = AccountVips(source, request, row, col);
        FillLikeInputs(source, account);
        break;
    case Library::Magick:
        account = AccountMagick(source, request, row, col);
        FillLikeInputs(source, account);
        break;
    case Library::Pillow:
        account = AccountPillow(source, request, row, col);
        break;
    }
    // Set after the switch, because each case replaces the whole account and would overwrite an
    // earlier value.
    account.library = library;
    return account;
}
