// With no OUTPUT, the zoomed image is printed on standard output as a grid of cells.
#ifndef TOOL_GRID_H
#define TOOL_GRID_H

#include "formats/band_writer.h"
#include "formats/bands_in_order.h"
#include "formats/image.h"

#include <cstdint>
#include <vector>

// Rows from `first` on of an image of `header`'s width and channels, given as ints: gray cells
// as the demo prints them, a cell of several channels as "row column v1,v2,v3". Write errors
// are left on stdout for the end of the run to find.
void PrintGrid(const Image& header, int first, const std::vector<int>& samples);

// The grid on standard output, a band of rows at a time, in order; bands may come from any
// thread. `header` must outlive the writer.
class GridBands : public BandWriter
{
public:
    explicit GridBands(const Image& header);

    int BandRows() const override
    {
        return kRows;
    }
    void Band(int k, const std::uint8_t* rows) override
    {
        Put(k, rows);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Put(k, rows);
    }
    void Finish() override
    {
        m_order.Finish();
    }

private:
    static constexpr int kRows = 64;

    template <typename Sample> void Put(int k, const Sample* rows)
    {
        m_order.Add(k,
                    [&](int first, int last)
                    {
                        const std::size_t count = static_cast<std::size_t>(last - first) *
                                                  static_cast<std::size_t>(m_header.width) *
                                                  static_cast<std::size_t>(m_header.channels);
                        return std::vector<int>(rows, rows + count);
                    });
    }

    const Image& m_header;
    BandsInOrder<std::vector<int>> m_order;
};

#endif
