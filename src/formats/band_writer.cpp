/*
 * Cuts the image into bands by pointer alone, copying no samples; the size check comes first
 * because nothing later here bounds those pointers.
 */
#include "formats/band_writer.h"

#include <algorithm>
#include <cstddef>

void WriteAllBands(const Image& image, BandWriter& writer, const RunTasks& run)
{
    const std::size_t rowSamples =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
    const std::size_t count = rowSamples * static_cast<std::size_t>(image.height);
    if ((image.Wide() ? image.samples16.size() : image.samples.size()) != count)
        throw ImageError("the samples do not fill the image");
    const int bandRows = writer.BandRows();
    // Rounded up: 10 rows in bands of 4 give 9 / 4 + 1 = 3. Height 0 would come out as 1 there.
    const int bands = image.height == 0 ? 0 : (image.height - 1) / bandRows + 1;
    const auto band = [&](int k)
    {
        // With bands of 4 and 2 rows before, band 1 starts at row 2; band 0 is held at 0.
        const auto first =
            static_cast<std::size_t>(std::max(0, k * bandRows - writer.RowsBefore()));
        if (image.Wide())
            writer.Band(k, image.samples16.data() + first * rowSamples);
        else
            writer.Band(k, image.samples.data() + first * rowSamples);
    };
    if (run)
        run(bands, band);
    else
        for (int k = 0; k < bands; k++)
            band(k);
    writer.Finish();
}
