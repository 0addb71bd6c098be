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
    // when the maxval is at most 255 and the 16-bit one otherwise (the other throws
    // std::logic_error, as do more rows than are left). Throws ImageError when the data is
    // damaged or ends early, from the first call whose rows it spoils.
    virtual void ReadRows(int count, std::uint8_t* to) = 0;
    virtual void ReadRows(int count, std::uint16_t* to) = 0;

    // Where the rows left can be had where they lie (8-bit samples stored as they are read, in
    // memory or in a file that can be mapped): the bytes from the next row to the end of the
    // input, about the address space that RowsInPlace maps. 0 where they cannot (the default),
    // and then RowsInPlace is not to be called. From the thread that reads the rows.
    virtual std::uint64_t BytesInPlace()
    {
        return 0;
    }

    // Takes the next `count` rows where they lie instead of reading them into the caller's
    // memory, and returns where the first starts: the rows follow one another, width x
    // channels 8-bit samples each, and stay there while the reader lives. Only where
    // BytesInPlace() is not 0 (else std::logic_error); throws ImageError as ReadRows does.
    virtual const std::uint8_t* RowsInPlace(int count);

    // After the last row: reads and checks what follows the samples, adding to Header() any
    // metadata found there. Throws ImageError (std::logic_error before the last row).
    virtual void Finish() {}

protected:
    Image m_header; // no samples
};

// For the readers: throws std::logic_error unless `count` rows follow the `done` already read
// and the caller asked for the form of the header's maxval (`wide`: the 16-bit one).
void CheckRowsAsked(const Image& header, int done, int count, bool wide);

// Every row of a reader that has read none, then Finish(): the header with its samples. They
// grow a block of rows at a time, each block no larger than all those before it, so that a
// header that promises more than the data holds costs at most about twice the data read.
Image ReadToEnd(RowReader& reader);

#endif
