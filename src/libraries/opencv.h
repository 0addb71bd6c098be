// OpenCV's cv2.resize with INTER_LINEAR and INTER_LINEAR_EXACT, sample for sample.
#ifndef OPENCV_H
#define OPENCV_H

#include "libraries/libraries.h"

enum class OpenCvMode
{
    Linear,     // INTER_LINEAR
    LinearExact // INTER_LINEAR_EXACT
};

// The side that resize(..., fx=factor) makes: the length times the factor, rounded halves to
// even as OpenCV rounds (5 x 0.5 gives 2, 7 x 0.5 gives 4). Throws ImageError for a factor that
// is not a positive number and where the side would be 0 or beyond an int. Any thread.
int OpenCvLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535), 1 to 4 channels; false with the reason in `why`.
bool OpenCvTakes(const Image& source, std::string& why);

// cv2.resize of the source in that mode, every sample the one Debian's OpenCV 4.6 writes: to
// request.width x request.height, or, where request.factor holds F, as resize(src, None, fx=F,
// fy=F) does, to OpenCvLength's sides with the positions taken from F itself (request.width and
// height are then not read). Alpha is a channel like the others. Exact halving both ways is
// OpenCV's block average, as OpenCV itself switches to it. The result is a new image of the
// source's channels, maxval and metadata. Throws ImageError for a source OpenCvTakes refuses, an
// empty one, and an output size that is empty or too large (CheckImageSize). Any thread.
Image ResizeOpenCv(const Image& source, const LikeRequest& request, OpenCvMode mode);

// The plan of ResizeOpenCv for a source of `header`'s size, channels and maxval: its bands give
// every sample ResizeOpenCv does. Throws ImageError as ResizeOpenCv does. Any thread.
std::unique_ptr<LikePlan> PlanOpenCv(const Image& header, const LikeRequest& request,
                                     OpenCvMode mode);

// How ResizeOpenCv computes its sample (row, col): its taps, weights and passes, and the value it
// writes. Throws ImageError as ResizeOpenCv does, and for a place outside the output. Any thread.
LikeAccount AccountOpenCv(const Image& source, const LikeRequest& request, OpenCvMode mode, int row,
                          int col);

#endif
