#include "formats/image_files.h"

#include "formats/pgm.h"
#include "formats/png_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
            (void)std::fclose(m_file); // only read from
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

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
