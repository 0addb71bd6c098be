// An image read row by row, top to bottom, so that a reader of the rows need hold only those it
// still uses.
#ifndef ROW_READER_H
#define ROW_READER_H

#include "formats/image.h"

#include <cstdint>

class RowReader
{
public:
    virtual ~RowReader() = default;
    RowReader() = default;
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // The image's width, height, channels, maxval and the metadata found before its samples;
    // no samples.
    const Image& Header() const
    {
        return m_header;
    }

    // Reads the next `count` rows into `to`: count x width x channels samples, the 8-bit form
    // when the maxval is at most 255 and the 16-bit one otherwise (the other throws). Throws
    // ImageError when the data is damaged or ends early.
    virtual void ReadRows(int count, std::uint8_t* to) = 0;
    virtual void ReadRows(int count, std::uint16_t* to) = 0;

    // After the last row: reads and checks what follows the samples, adding to Header() any
    // metadata found there. Throws ImageError.
    virtual void Finish() {}

protected:
    Image m_header; // no samples
};

#endif
