// What people expect of their pictures around the zoom: sizes that keep the aspect ratio, only
// the metadata asked for kept, and transparency flattened where it is not wanted or the format
// has no place for it.
#ifndef TOOL_PHOTO_H
#define TOOL_PHOTO_H

#include "formats/band_writer.h"
#include "formats/image.h"
#include "formats/row_reader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// How the output's size follows from the sizes typed and the source's.
enum class SizeRule
{
    Exact,  // --size WxH
    Width,  // --size Wx: the rows follow from the aspect ratio
    Height, // --size xH: the columns follow
    Fit,    // --fit WxH: the largest size inside it with the aspect ratio
    Fill,   // --fill WxH: the smallest covering it
};

// The output's columns and rows under the rule, for a source of `width` x `height` (at least 1
// each) and the box typed (its unused side is ignored): a side that follows from another is
// the nearest whole number to L x given / L_other, halves up, and at least 1. Numbers too large
// for an image come back as they are, for the caller to refuse. Never throws; any thread.
std::pair<std::int64_t, std::int64_t> SizeByRule(SizeRule rule, std::pair<int, int> box, int width,
                                                 int height);

// Which metadata goes into the output, by --keep.
struct Keep
{
    bool icc = true;     // the ICC profile, and PNG's sRGB, gAMA and cHRM that stand in for one
    bool exif = true;    // the Exif block, without its thumbnail
    bool density = true; // the pixel density or the pixels' aspect ratio
};

// --keep's list: icc, exif, density, all or none, with commas between them. Nothing for another
// list. Any thread.
std::optional<Keep> ParseKeep(const std::string& text);

// The metadata kept in the output: what `keep` names, the Exif through KeptExif (its thumbnail
// dropped; with `upright`, orientation 1). Throws std::bad_alloc; any thread.
Metadata KeptMetadata(const Metadata& metadata, const Keep& keep, bool upright);

// --background's colour in 8 bits a channel: red, green, blue.
using Colour = std::array<int, 3>;

// "white", "black" or "#rrggbb" (hex digits in either case). Nothing for another text, and then
// `why` says what is wrong with it, such as "has an alpha; the background is opaque". Any
// thread.
std::optional<Colour> ParseBackground(const std::string& text, std::string& why);

// The header of `header` (which has alpha) flattened: no alpha, and gray made RGB where the
// background is a colour that is not gray. Never throws beyond std::bad_alloc.
Image FlatHeader(const Image& header, const std::optional<Colour>& background);

// The image (which has alpha) flattened: every sample composited over the background,
// (c x a + b x (max - a)) / max rounded to nearest, halves up, where b is the background's
// sample scaled to the maxval the same way; without one, the alpha dropped where it is opaque
// everywhere. Throws ImageError, naming --background, when there is no background and some
// pixel is not opaque; `format` names the output's format for that message. Any thread.
Image Flattened(const Image& image, const std::optional<Colour>& background,
                const std::string& format);

// A writer of images with alpha that hands each band flattened, as Flattened does, to a writer
// started for FlatHeader(header, background). Band may be called from several threads at once,
// as the inner writer's Band may; a band that is not opaque without a background throws
// Flattened's ImageError, and every later band throws it again.
class FlatBands : public BandWriter
{
public:
    FlatBands(const Image& header, const std::optional<Colour>& background,
              const std::string& format, std::unique_ptr<BandWriter> inner);

    int BandRows() const override;
    int RowsBefore() const override;
    void Band(int k, const std::uint8_t* rows) override;
    void Band(int k, const std::uint16_t* rows) override;
    void Finish() override;

private:
    template <typename Sample> void Flatten(int k, const Sample* rows);

    Image m_header;
    std::optional<Colour> m_background;
    std::string m_format;
    std::unique_ptr<BandWriter> m_inner;
    std::mutex m_mutex;
    std::optional<std::string> m_failure; // under m_mutex
};

// An image in memory read row by row: the picture once it is turned upright. Owns the image.
class ImageRows : public RowReader
{
public:
    explicit ImageRows(Image image);

    void ReadRows(int count, std::uint8_t* to) override;
    void ReadRows(int count, std::uint16_t* to) override;

private:
    Image m_image;
    int m_done = 0;
};

#endif
