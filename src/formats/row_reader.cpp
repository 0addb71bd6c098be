#include "formats/row_reader.h"
#include "system/large_pages.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The first block of rows holds about this many samples: small beside any real picture, so that
// a tiny file claiming a huge one allocates next to nothing.
constexpr std::size_t kFirstBlock = std::size_t{1} << 16;

template <typename Sample> void ReadRowsInBlocks(RowReader& reader, std::vector<Sample>& samples)
{
    const Image& header = reader.Header();
    const auto stride =
        static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.channels);
    const auto firstRows = static_cast<int>(std::max<std::size_t>(1, kFirstBlock / stride));
    for (int done = 0; done < header.height;)
    {
        const int rows = std::min(header.height - done, std::max(firstRows, done));
        const std::size_t at = samples.size();
        const std::size_t size = at + static_cast<std::size_t>(rows) * stride;
        // Exactly the room asked for: it at most doubles, and never passes the image's size.
        samples.reserve(size);
        PreferLargePages(samples.data(), samples.capacity() * sizeof(Sample));
        samples.resize(size);
        reader.ReadRows(rows, samples.data() + at);
        done += rows;
    }
}

} // namespace

void CheckRowsAsked(const Image& header, int done, int count, bool wide)
{
    if (wide != header.Wide())
        throw std::logic_error(std::string("rows of ") + (wide ? "16" : "8") +
                               "-bit samples asked of an image of maxval " +
                               std::to_string(header.maxval));
    if (count < 0 || count > header.height - done)
        throw std::logic_error(std::to_string(count) + " rows asked after " + std::to_string(done) +
                               " of " + std::to_string(header.height));
}

const std::uint8_t* RowReader::RowsInPlace(int /*count*/)
{
    throw std::logic_error("rows asked in place of a reader that cannot give them so");
}

Image ReadToEnd(RowReader& reader)
{
    Image image = reader.Header();
    if (image.Wide())
        ReadRowsInBlocks(reader, image.samples16);
    else
        ReadRowsInBlocks(reader, image.samples);
    reader.Finish();
    image.metadata = reader.Header().metadata;
    return image;
}
