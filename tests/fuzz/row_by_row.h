// The fuzzers' check of the row readers: the bytes read again a row at a time give what the
// whole read gave, or are refused with the same words.
#ifndef ROW_BY_ROW_H
#define ROW_BY_ROW_H

#include "formats/image.h"
#include "formats/image_files.h"
#include "formats/input_stream.h"
#include "formats/row_reader.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// A reader's warning: one line of words, which the program prints after the file's name.
inline void CheckWarning(const std::string& message)
{
    if (message.empty() || message.find('\n') != std::string::npos)
        std::abort();
}

// Reads the bytes a row at a time with the reader `open` makes. Aborts unless that gives the
// samples and metadata of `whole`, or, where the whole read was refused (`whole` null), unless
// it is refused with the message `refusal`.
inline void CheckRowByRow(std::unique_ptr<RowReader> (*open)(InputStream&),
                          const std::string& bytes, const Image* whole,
                          const std::string& refusal = "")
{
    Image image;
    try
    {
        InputStream input(bytes);
        const std::unique_ptr<RowReader> reader = open(input);
        image = reader->Header();
        const auto stride =
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.channels);
        for (std::size_t r = 0; r < static_cast<std::size_t>(image.height); r++)
            if (image.Wide())
            {
                image.samples16.resize((r + 1) * stride);
                reader->ReadRows(1, image.samples16.data() + r * stride);
            }
            else
            {
                image.samples.resize((r + 1) * stride);
                reader->ReadRows(1, image.samples.data() + r * stride);
            }
        reader->Finish();
        image.metadata = reader->Header().metadata;
    }
    catch (const ImageError& error)
    {
        if (whole != nullptr || error.what() != refusal)
            std::abort();
        return;
    }
    const Metadata& metadata = image.metadata;
    if (whole == nullptr || image.width != whole->width || image.height != whole->height ||
        image.channels != whole->channels || image.maxval != whole->maxval ||
        image.samples != whole->samples || image.samples16 != whole->samples16 ||
        metadata.icc != whole->metadata.icc || metadata.exif != whole->metadata.exif ||
        metadata.densityX != whole->metadata.densityX ||
        metadata.densityY != whole->metadata.densityY || metadata.unit != whole->metadata.unit)
        std::abort();
}

// The bytes read whole by the reader `open` makes, held to a read of them row by row, and to
// as many samples as the header says: the image, or nothing where the reader refused them
// (refusing malformed input is the reader's job; only crashes, leaks and a row by row read
// that differs are findings).
inline std::optional<Image> ReadChecked(std::unique_ptr<RowReader> (*open)(InputStream&),
                                        const std::string& bytes)
{
    Image image;
    try
    {
        InputStream input(bytes);
        image = ReadToEnd(*open(input));
    }
    catch (const ImageError& error)
    {
        CheckRowByRow(open, bytes, nullptr, error.what());
        return std::nullopt;
    }
    CheckRowByRow(open, bytes, &image);
    const std::size_t count = static_cast<std::size_t>(image.width) *
                              static_cast<std::size_t>(image.height) *
                              static_cast<std::size_t>(image.channels);
    if ((image.Wide() ? image.samples16.size() : image.samples.size()) != count)
        std::abort();
    return image;
}

// The image written as `format` and read back by OpenImage, for a small image (a throw is a
// finding); nothing for a larger one, or where no scratch file can be had.
inline std::optional<Image> WrittenAndReadBack(const Image& image, ImageFormat format)
{
    if (static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
            static_cast<std::size_t>(image.channels) >
        4096)
        return std::nullopt;
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return std::nullopt;
    WriteImage(image, format, {}, file);
    std::rewind(file);
    InputStream written(file);
    Image back = ReadToEnd(*OpenImage(written));
    (void)std::fclose(file);
    return back;
}

// Whether the image read back has the samples, size, depth and profile of the one written.
inline bool SameImage(const Image& back, const Image& image)
{
    return back.width == image.width && back.height == image.height &&
           back.channels == image.channels && back.maxval == image.maxval &&
           back.samples == image.samples && back.samples16 == image.samples16 &&
           back.metadata.icc == image.metadata.icc;
}

#endif
