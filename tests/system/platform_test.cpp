// The platform layer on its own: Korean file names, exclusive creation, replacing a file.
// The same expectations hold on Linux and, under wine, on Windows.
#include "system/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace
{

namespace fs = std::filesystem;

struct Closer
{
    void operator()(std::FILE* file) const
    {
        (void)std::fclose(file);
    }
};
using File = std::unique_ptr<std::FILE, Closer>;

// A fresh folder for one test, with a Korean name, removed afterwards.
class Platform : public testing::Test
{
protected:
    void SetUp() override
    {
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        m_folder = (fs::temp_directory_path() / "bilinear-zoom-").u8string() + test + "-폴더";
        fs::remove_all(PathOf(m_folder));
        fs::create_directories(PathOf(m_folder));
    }
    void TearDown() override
    {
        fs::remove_all(PathOf(m_folder));
    }

    std::string Path(const std::string& name) const
    {
        return m_folder + "/" + name;
    }

    void Write(const std::string& name, const std::string& bytes) const
    {
        const File file(OpenFile(Path(name), "wb"));
        ASSERT_TRUE(file) << name;
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    }

    // The whole file, or "(none)" when it cannot be opened.
    std::string Read(const std::string& name) const
    {
        const File file(OpenFile(Path(name), "rb"));
        if (!file)
            return "(none)";
        std::string bytes;
        char buffer[256];
        std::size_t length = 0;
        while ((length = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
            bytes.append(buffer, length);
        return bytes;
    }

    std::string m_folder;
};

TEST_F(Platform, CreatesExclusivelyOnlyWhatIsNotThere)
{
    {
        const File created(OpenFile(Path("사진.pgm"), "wbx"));
        ASSERT_TRUE(created);
        ASSERT_NE(std::fputs("첫째\r\n\x1a", created.get()), EOF);
    }
    // Binary: the bytes come back as written, CR, LF and 0x1A included.
    EXPECT_EQ(Read("사진.pgm"), "첫째\r\n\x1a");
    EXPECT_TRUE(fs::exists(PathOf(Path("사진.pgm"))));

    errno = 0;
    const File again(OpenFile(Path("사진.pgm"), "wbx"));
    EXPECT_FALSE(again);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Read("사진.pgm"), "첫째\r\n\x1a") << "an existing file was overwritten";
}

TEST_F(Platform, RenameReplacesAnExistingFile)
{
    Write("새것.tmp", "new");
    Write("결과.pgm", "the older and longer file");
    std::string reason;
    ASSERT_TRUE(RenameReplacing(Path("새것.tmp"), Path("결과.pgm"), reason)) << reason;
    EXPECT_EQ(Read("결과.pgm"), "new");
    EXPECT_EQ(Read("새것.tmp"), "(none)");

    // A failure says why, and leaves the target as it was.
    EXPECT_FALSE(RenameReplacing(Path("없음.tmp"), Path("결과.pgm"), reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Read("결과.pgm"), "new");

    EXPECT_TRUE(RemoveFile(Path("결과.pgm")));
    EXPECT_EQ(Read("결과.pgm"), "(none)");
    EXPECT_FALSE(RemoveFile(Path("결과.pgm")));
}

} // namespace
