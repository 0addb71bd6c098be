// TensorFlow 2's tf.image.resize(images, (H, W), "bilinear"), with and without antialias=True,
// in the float32 arithmetic of its CPU kernels, then rounded half to even and clamped. Built
// from TensorFlow's published kernels (TensorFlow cannot be installed here to compare with).
#ifndef TENSORFLOW_H
#define TENSORFLOW_H

#include "libraries/libraries.h"

enum class TensorFlowMode
{
    Bilinear, // resize_bilinear with half_pixel_centers=True
    Antialias // scale_and_translate with the triangle kernel, antialias=True
};

// tf.image.resize takes a size only: the tool's own side, the length times the factor
// truncated. Throws ImageError when it would be 0 or too large.
int TensorFlowLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535), 1 to 4 channels, each channel on its own (no
// premultiplying).
bool TensorFlowTakes(const Image& source, std::string& why);

// The resize as TensorFlow computes it, each sample rounded half to even and clamped to the
// depth. The factor of the request is not used: TensorFlow's positions come from the sizes.
// Throws ImageError for a source TensorFlowTakes refuses or an empty output. Any thread.
Image ResizeTensorFlow(const Image& source, const LikeRequest& request, TensorFlowMode mode);

// Its plan for a source of `header`'s size, channels and maxval, whose bands give every sample
// ResizeTensorFlow does. Throws ImageError as ResizeTensorFlow does. Any thread.
std::unique_ptr<LikePlan> PlanTensorFlow(const Image& header, const LikeRequest& request,
                                         TensorFlowMode mode);

// How TensorFlow computes the sample at (row, col) of that resize: its taps and weights per
// axis, the first pass's float results, and the written values (equal to ResizeTensorFlow's).
// Throws ImageError as ResizeTensorFlow does, and for a position outside the output. Any thread.
LikeAccount AccountTensorFlow(const Image& source, const LikeRequest& request, int row, int col,
                              TensorFlowMode mode);

#endif
