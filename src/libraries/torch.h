// PyTorch's torch.nn.functional.interpolate(mode="bilinear") on the samples as float32, then
// torch.round (halves to even) and clamped, as torchvision does with an integer image.
#ifndef TORCH_H
#define TORCH_H

#include "libraries/libraries.h"

enum class TorchMode
{
    HalfPixel,    // align_corners=False
    AlignCorners, // align_corners=True
    Antialias     // align_corners=False, antialias=True
};

// The side that scale_factor=factor makes: the length times the factor, floored.
int TorchLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535), 1 to 4 channels (each channel on its own).
bool TorchTakes(const Image& source, std::string& why);

// PyTorch's resize of the source in that mode (see libraries.h): the new image. Throws
// ImageError for a source TorchTakes refuses and an output size that is empty or too large.
// Any thread.
Image ResizeTorch(const Image& source, const LikeRequest& request, TorchMode mode);

// Its plan for a source of `header`'s size, channels and maxval, whose bands give every sample
// ResizeTorch does. Throws ImageError as ResizeTorch does. Any thread.
std::unique_ptr<LikePlan> PlanTorch(const Image& header, const LikeRequest& request,
                                    TorchMode mode);

// How ResizeTorch computes its sample (row, col): its taps, weights and passes, and the value it
// writes. Throws ImageError as ResizeTorch does, and for a place outside the output. Any thread.
LikeAccount AccountTorch(const Image& source, const LikeRequest& request, TorchMode mode, int row,
                         int col);

#endif
