// libFuzzer target: Exif blocks as any reader hands them over. Reading the orientation and
// keeping the block must stay inside it, and keeping it must not change what it says.
#include "formats/exif.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string block(reinterpret_cast<const char*>(data), size);
    const int orientation = ExifOrientation(block);
    if (orientation < 1 || orientation > 8)
        std::abort();
    const std::string kept = KeptExif(block, false);
    const std::string upright = KeptExif(block, true);
    // Dropping the thumbnail never grows the block nor touches the orientation; upright says 1.
    if (kept.size() > block.size() || upright.size() != kept.size() ||
        ExifOrientation(kept) != orientation || ExifOrientation(upright) != 1)
        std::abort();
    // The size written changes numbers in place, never the orientation.
    const std::string sized = WithPixelSize(upright, 70000, 3);
    if (sized.size() != upright.size() || ExifOrientation(sized) != 1)
        std::abort();
    // What is kept has no thumbnail left to drop.
    if (KeptExif(kept, false) != kept)
        std::abort();
    return 0;
}
