#include "formats/image_files.h"

#include "formats/pgm.h"
#include "formats/png_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace
{

std::string Reason()
{
    return std::strerror(errno);
}

// Closes the file on every way out.
class File
{
public:
    explicit File(std::FILE* file) : m_file(file) {}
    ~File()
    {
        if (m_file != nullptr)
            (void)std::fclose(m_file); // read from, or abandoned after an error
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes now, reporting whether everything written reached the file.
    bool Close()
    {
        std::FILE* file = m_file;
        m_file = nullptr;
        return std::fclose(file) == 0;
    }

    std::FILE* m_file;
};

std::string ReadBytes(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw ImageError("is a directory");
    File file(std::fopen(path.c_str(), "rb"));
    if (file.m_file == nullptr)
        throw ImageError("cannot open: " + Reason());
    // Read at the size the file has now, then on until its end in case it grew.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    std::string bytes;
    if (!error)
    {
        bytes.reserve(static_cast<std::size_t>(size));
        PreferLargePages(bytes.data(), bytes.capacity());
        bytes.resize(static_cast<std::size_t>(size));
    }
    std::size_t length = std::fread(bytes.data(), 1, bytes.size(), file.m_file);
    bytes.resize(length);
    char buffer[1 << 16];
    while (std::feof(file.m_file) == 0 && std::ferror(file.m_file) == 0 &&
           (length = std::fread(buffer, 1, sizeof buffer, file.m_file)) > 0)
        bytes.append(buffer, length);
    if (std::ferror(file.m_file) != 0)
        throw ImageError("cannot read: " + Reason());
    if (bytes.empty())
        throw ImageError("empty file");
    return bytes;
}

} // namespace

ImageFormat FormatOf(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char ch)
                   { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    if (extension == ".pgm")
        return ImageFormat::Pgm;
    if (extension == ".png")
        return ImageFormat::Png;
    throw ImageError("unknown format '" + extension + "' (use .pgm or .png)");
}

Image ReadImageFile(const std::string& path)
{
    ImageFormat format = FormatOf(path);
    std::string bytes = ReadBytes(path);
    if (format == ImageFormat::Pgm)
        return ReadPgm(bytes);
    InputStream input(std::move(bytes));
    return ReadPng(input);
}

void WriteImageFile(const std::string& path, const Image& image)
{
    // PGM goes out as its header and the samples as they are, without a copy of the image.
    const bool pgm = FormatOf(path) == ImageFormat::Pgm;
    const std::string bytes = pgm ? PgmHeader(image) : std::string();

    // A new name beside the output, created exclusively so that nothing else is overwritten.
    std::random_device random;
    std::string temporary;
    File file(nullptr);
    for (int attempt = 0; attempt < 100 && file.m_file == nullptr; attempt++)
    {
        temporary = path + ".tmp" + std::to_string(random() % 1000000);
        file.m_file = std::fopen(temporary.c_str(), "wbx");
        if (file.m_file == nullptr && errno != EEXIST)
            throw ImageError("cannot create: " + Reason());
    }
    if (file.m_file == nullptr)
        throw ImageError("cannot create a temporary file beside it");

    if (!pgm)
    {
        try
        {
            WritePng(image, file.m_file);
        }
        catch (...)
        {
            (void)file.Close();
            (void)std::remove(temporary.c_str());
            throw;
        }
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.m_file) == bytes.size();
    if (pgm)
        written = written && std::fwrite(image.samples.data(), 1, image.samples.size(),
                                         file.m_file) == image.samples.size();
    written = file.Close() && written;
    std::error_code renamed;
    if (written)
        std::filesystem::rename(temporary, path, renamed);
    if (!written || renamed)
    {
        std::string reason = written ? renamed.message() : Reason();
        (void)std::remove(temporary.c_str());
        throw ImageError("cannot write: " + reason);
    }
}
