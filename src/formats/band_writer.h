// An image written in bands of rows that may be encoded on several threads at once, in any
// order, and are written to the file in order.
#ifndef BAND_WRITER_H
#define BAND_WRITER_H

#include "formats/image.h"
#include "formats/run_tasks.h"

#include <cstdint>

class BandWriter
{
public:
    virtual ~BandWriter() = default;
    BandWriter() = default;
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;

    // Rows in every band but perhaps the last: band k holds rows [k * BandRows(), up to
    // (k + 1) * BandRows()) of the image.
    virtual int BandRows() const = 0;

    // How many rows before its own a band's encoding reads too (to prime a compressor).
    virtual int RowsBefore() const
    {
        return 0;
    }

    // Whether a band's encoding is little more than a copy of its samples, so that one thread
    // may write the bands of many that zoom them without keeping them waiting.
    virtual bool WritesAsGiven() const
    {
        return false;
    }

    // Encodes band k from `rows`, which start at row max(0, first - RowsBefore()) where
    // first = k * BandRows() and run to the band's end, and writes it once every band before
    // it is written. The 8-bit form serves a maxval of at most 255, the 16-bit one the others.
    // May be called from several threads at once, for each band once, in any order. Throws
    // ImageError, and after a band failed, every later band throws that failure again;
    // std::logic_error for a band of the other form, unknown or given twice.
    virtual void Band(int k, const std::uint8_t* rows) = 0;
    virtual void Band(int k, const std::uint16_t* rows) = 0;

    // After every band: writes the end of the file. Throws ImageError when an encoding or a
    // write failed, std::logic_error when a band is missing; the caller checks the file for
    // write errors too.
    virtual void Finish() = 0;
};

// Gives the writer every band of the whole image, as run's tasks when there is a runner and
// otherwise one after another in this thread, then finishes it. Throws ImageError, also for an
// image whose samples do not fill it.
void WriteAllBands(const Image& image, BandWriter& writer, const RunTasks& run);

#endif
