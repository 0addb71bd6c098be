/*
 * Prints samples as text cells, a line per row. GridBands copies each band into m_order as ints,
 * and the callback given to m_order passes the band on to PrintGrid.
 */
#include "tool/grid.h"

#include "demo/grid_dump.h"

#include <cstdio>

void PrintGrid(const Image& header, int first, const std::vector<int>& samples)
{
    // Width and channels must not be 0; 12 samples at width 2 with 3 channels give 12 / 2 / 3 = 2
    // rows.
    const int rows = static_cast<int>(samples.size() / static_cast<std::size_t>(header.width) /
                                      static_cast<std::size_t>(header.channels));
    std::size_t n = 0;
    for (int i = first; i < first + rows; i++)
    {
        for (int j = 0; j < header.width; j++)
        {
            if (header.channels == 1 && !header.Wide())
                PrintCell(i, j, static_cast<unsigned char>(samples[n++]));
            else if (header.channels == 1)
                printf("%d %d %2d\t", i, j, samples[n++]);
            else
            {
                printf("%d %d %d", i, j, samples[n++]);
                for (int k = 1; k < header.channels; k++)
                    printf(",%d", samples[n++]);
                printf("\t");
            }
        }
        printf("\n");
    }
}

// The callback turns a band's number into its first row: band 2 starts at 2 * 64 = 128.
GridBands::GridBands(const Image& header)
    : m_header(header),
      m_order(
          header.height, kRows,
          [this](int k, std::vector<int>& band) { PrintGrid(m_header, k * kRows, band); }, nullptr)
{
}
