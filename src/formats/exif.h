// Exif blocks, from their TIFF header on, as every reader hands them over: the orientation they
// give, and the block as it is kept in a written file. A file's Exif is untrusted: every offset,
// count and link is checked against the block, and a link seen before is not followed again.
#ifndef EXIF_H
#define EXIF_H

#include "formats/image.h"

#include <string>

// The orientation tag (0x0112) of the block's first IFD: 1 to 8. 1, the upright picture, when
// the block is empty or damaged, has no such tag, or gives a value outside 1 to 8. Never
// throws; any thread.
int ExifOrientation(const std::string& exif);

// The block to keep in a written file: its thumbnail (the second IFD and the data it points to,
// which show the unzoomed picture) dropped, and with `upright` the orientation tag set to 1.
// The bytes that only the thumbnail used are cut off where they end the block and zeroed
// elsewhere. A block whose first IFD cannot be read is returned as it is. Throws only
// std::bad_alloc; any thread.
std::string KeptExif(const std::string& exif, bool upright);

// The block with its Exif IFD's PixelXDimension and PixelYDimension (0xa002, 0xa003), where it
// has them as one SHORT or LONG each, set to the size written: a SHORT too small for it becomes
// a LONG, which fits in the same entry. Anything else is left as it is. Throws only
// std::bad_alloc; any thread.
std::string WithPixelSize(const std::string& exif, int width, int height);

// The picture turned or mirrored as the Exif orientation (1 to 8) says it is shown: with 5 to 8
// the sides swap. The samples in either form; the metadata is copied as it is. Throws
// std::invalid_argument for an orientation outside 1 to 8, std::bad_alloc; any thread.
Image Upright(const Image& image, int orientation);

#endif
