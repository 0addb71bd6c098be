// PGM, the plain gray format of Netpbm: read binary (P5) and ASCII (P2), write binary.
#ifndef PGM_H
#define PGM_H

#include "formats/image.h"

#include <string>

// Reads a P5 or P2 image with comments and any maxval from 1 to 65535; samples of another
// maxval are scaled to 0..255 with rounding. Throws ImageError on anything malformed.
Image ReadPgm(const std::string& bytes);

// P5 with maxval 255: the header, and the whole file.
std::string PgmHeader(const Image& image);
std::string WritePgm(const Image& image);

#endif
