/*
 * Turns the bytes of a PGM file into an Image with samples in 0..255, and an Image back into
 * bytes. ReadPgm checks the magic, then a Parser carries one cursor, m_at, through width, height
 * and maxval in that order. Binary samples are then indexed directly from the offset where the
 * cursor stopped, while ASCII samples keep drawing numbers from the same Parser. Failures found
 * here leave as ImageError.
 */
#include "formats/pgm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

// Does not depend on the locale, and a negative char is simply not a space.
bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

class Parser
{
public:
    explicit Parser(const std::string& bytes) : m_bytes(bytes) {}

    // Skips white space and comments, which run from '#' to the end of the line.
    void SkipSeparators()
    {
        // The line end that stops a comment is left for the next pass, which skips it as white
        // space; several comments in a row are handled the same way.
        while (m_at < m_bytes.size())
        {
            if (IsSpace(m_bytes[m_at]))
                m_at++;
            else if (m_bytes[m_at] == '#')
                while (m_at < m_bytes.size() && m_bytes[m_at] != '\n' && m_bytes[m_at] != '\r')
                    m_at++;
            else
                break;
        }
    }

    // A decimal number up to `limit`, then a separator or the end of the data.
    std::int64_t Number(const char* what, std::int64_t limit)
    {
        SkipSeparators();
        if (m_at == m_bytes.size())
            throw ImageError(std::string("truncated: no ") + what);
        if (!IsDigit(m_bytes[m_at]))
            throw ImageError(std::string("malformed ") + what + ": not a number");
        std::int64_t value = 0;
        while (m_at < m_bytes.size() && IsDigit(m_bytes[m_at]))
        {
            value = value * 10 + (m_bytes[m_at] - '0');
            // Tested after each digit, so a long run of digits stops early: with limit 65535,
            // "655360" is refused at 65536.
            if (value > limit)
                throw ImageError(std::string(what) + " is larger than " + std::to_string(limit));
            m_at++;
        }
        // Refuses "12a" but accepts "12#". The separator is not consumed, which ReadPgm relies on
        // to find where binary samples start.
        if (m_at < m_bytes.size() && !IsSpace(m_bytes[m_at]) && m_bytes[m_at] != '#')
            throw ImageError(std::string("malformed ") + what + ": not a number");
        return value;
    }

    std::size_t m_at = 0;
    // A reference, so the string must outlive the Parser.
    const std::string& m_bytes;
};

} // namespace

Image ReadPgm(const std::string& bytes)
{
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '2'))
        throw ImageError("not a PGM image (it does not start with P5 or P2)");
    const bool binary = bytes[1] == '5';
    Parser parser(bytes);
    parser.m_at = 2;
    // Refuses "P52", whose magic runs on into another character.
    if (parser.m_at < bytes.size() && !IsSpace(bytes[parser.m_at]) && bytes[parser.m_at] != '#')
        throw ImageError("not a PGM image (it does not start with P5 or P2)");

    const std::int64_t width = parser.Number("width", kMaxSamples);
    const std::int64_t height = parser.Number("height", kMaxSamples);
    const std::int64_t maxval = parser.Number("maxval", 65535);
    // Number accepts no sign, so 0 is the only value left to refuse; maxval is a divisor below.
    if (maxval < 1)
        throw ImageError("maxval 0 is outside 1..65535");
    CheckImageSize(width, height);
    const std::int64_t count = width * height;

    // Every sample takes at least one byte (binary) or a digit (ASCII): a file too short for
    // its header's size is refused before anything is allocated for it.
    const std::size_t bytesPerSample = maxval > 255 ? 2 : 1;
    std::size_t first = parser.m_at;
    if (binary)
    {
        // Exactly one white-space byte separates the header from the samples.
        if (first >= bytes.size() || !IsSpace(bytes[first]))
            throw ImageError("truncated: no samples after the header");
        // Skip just one byte: the first sample may itself have the value of a white-space
        // character, such as 10 or 32.
        first++;
        const std::size_t needed = static_cast<std::size_t>(count) * bytesPerSample;
        // The test above ensures first is at most bytes.size(), so the subtraction cannot wrap.
        if (bytes.size() - first < needed)
            throw ImageError("truncated: " + std::to_string(bytes.size() - first) + " of " +
                             std::to_string(needed) + " bytes of samples");
    }
    else if (static_cast<std::int64_t>(bytes.size() - first) < count)
        throw ImageError("truncated: fewer bytes than the " + std::to_string(count) +
                         " samples need");

    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    // The commonest file, binary with maxval 255, holds the samples as they are.
    if (binary && maxval == 255)
    {
        const char* samples = bytes.data() + first;
        ReserveSamples(image.samples, static_cast<std::size_t>(count));
        image.samples.assign(samples, samples + count);
        return image;
    }

    // Every other maxval through a table: to 0..255, rounding to nearest.
    std::vector<unsigned char> scaled(static_cast<std::size_t>(maxval) + 1);
    // Adding maxval / 2 before dividing rounds to nearest: with maxval 100, sample 50 gives (12750
    // + 50) / 100 = 128.
    for (std::int64_t s = 0; s <= maxval; s++)
        scaled[static_cast<std::size_t>(s)] =
            static_cast<unsigned char>((s * 255 + maxval / 2) / maxval);
    ReserveSamples(image.samples, static_cast<std::size_t>(count));
    image.samples.resize(static_cast<std::size_t>(count));
    for (std::size_t n = 0; n < image.samples.size(); n++)
    {
        std::int64_t sample = 0;
        // The limit is 65535 rather than maxval, so a sample between them gets the message below.
        if (!binary)
            sample = parser.Number("sample", 65535);
        else if (bytesPerSample == 1)
            sample = static_cast<unsigned char>(bytes[first + n]);
        else
            sample = static_cast<unsigned char>(bytes[first + 2 * n]) * 256 +
                     static_cast<unsigned char>(bytes[first + 2 * n + 1]);
        // Also keeps the table index in range, since a binary byte can exceed maxval, as 200 does
        // with maxval 100.
        if (sample > maxval)
            throw ImageError("sample " + std::to_string(sample) + " exceeds maxval " +
                             std::to_string(maxval));
        image.samples[n] = scaled[static_cast<std::size_t>(sample)];
    }
    return image;
}

std::string PgmHeader(const Image& image)
{
    return "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
}

std::string WritePgm(const Image& image)
{
    std::string bytes = PgmHeader(image);
    // Samples go out as they stand, so there must already be width * height of them, scaled to
    // 0..255.
    bytes.append(image.samples.begin(), image.samples.end());
    return bytes;
}
