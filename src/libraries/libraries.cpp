#include "libraries/libraries.h"

#include "libraries/opencv.h"
#include "libraries/pillow.h"
#include "libraries/torch.h"
#include "libraries/vips.h"

#include <algorithm>
#include <array>
#include <utility>

namespace
{

constexpr std::array<std::pair<Library, const char*>, 7> kNames{{
    {Library::OpenCv, "opencv"},
    {Library::OpenCvExact, "opencv-exact"},
    {Library::Pillow, "pillow"},
    {Library::Torch, "torch"},
    {Library::TorchAlignCorners, "torch-align-corners"},
    {Library::TorchAntialias, "torch-antialias"},
    {Library::Vips, "vips"},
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
    case Library::Vips:
        return VipsLength(length, factor);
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
    case Library::Vips:
        return ResizeVips(source, request);
    case Library::Pillow:
        break;
    }
    return ResizePillow(source, request);
}
