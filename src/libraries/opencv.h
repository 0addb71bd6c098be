// OpenCV's cv2.resize with INTER_LINEAR and INTER_LINEAR_EXACT, sample for sample.
#ifndef OPENCV_H
#define OPENCV_H

#include "libraries/libraries.h"

enum class OpenCvMode
{
    Linear,     // INTER_LINEAR
    LinearExact // INTER_LINEAR_EXACT
};

// The side that resize(..., fx=factor) makes: the length times the factor, rounded.
int OpenCvLength(int length, double factor);

// 8 and 16 bits (maxval 255 or 65535), 1 to 4 channels.
bool OpenCvTakes(const Image& source, std::string& why);

Image ResizeOpenCv(const Image& source, const LikeRequest& request, OpenCvMode mode);

#endif
