#include "libraries/libraries.h"

#include "libraries/magick.h"
#include "libraries/opencv.h"
#include "libraries/pillow.h"
#include "libraries/tensorflow.h"
#include "libraries/skimage.h"
#include "libraries/torch.h"

#include <algorithm>
#include <array>
#include <utility>

namespace
{

constexpr std::array<std::pair<Library, const char*>, 10> kNames{{
    {Library::OpenCv, "opencv"},
    {Library::OpenCvExact, "opencv-exact"},
    {Library::Pillow, "pillow"},
    {Library::Torch, "torch"},
    {Library::TorchAlignCorners, "torch-align-corners"},
    {Library::TorchAntialias, "torch-antialias"},
    {Library::TensorFlow, "tensorflow"},
    {Library::TensorFlowAntialias, "tensorflow-antialias"},
    {Library::Skimage, "skimage"},
    {Library::Magick, "magick"},
}};

} // namespace

const char* LibraryName(Library library)
{
    const auto* found =
        std::find_if(kNames.begin(), kNames.end(),
                     [library](const auto& entry) { return entry.first == library; });
    return found == kNames.end() ? "" : found->second;
}

std::optional<Library> ParseLibrary(const std::string& name)
{
    const auto* found = std::find_if(kNames.begin(), kNames.end(),
                                     [&name](const auto& entry) { return name == entry.second; });
    if (found == kNames.end())
        return std::nullopt;
    return found->first;
}

const std::vector<std::string>& LibraryNames()
{
    static const std::vector<std::string> names = []
    {
        std::vector<std::string> all(kNames.size());
        std::transform(kNames.begin(), kNames.end(), all.begin(),
                       [](const auto& entry) { return std::string(entry.second); });
        return all;
    }();
    return names;
}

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
    case Library::Pillow:
        break;
    }
    return PillowLength(length, factor);
}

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
    case Library::Pillow:
        break;
    }
    return PillowTakes(source, why);
}

Image ResizeLike(Library library, const Image& source, const LikeRequest& request)
{
    std::string why;
    if (!LikeTakes(library, source, why))
        throw ImageError(std::string("--like ") + LibraryName(library) + ": " + why);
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
    case Library::Pillow:
        break;
    }
    return ResizePillow(source, request);
}
