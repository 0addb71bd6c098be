// The image libraries this build was made without: their tests are skipped, with a note, so
// that every test run of such a build says what it leaves out.
#include <gtest/gtest.h>

namespace
{

#if !defined(BILINEAR_HAVE_PNG)
TEST(Png, NotInThisBuild)
{
    GTEST_SKIP() << "built without libpng: bilinear-zoom neither reads nor writes PNG";
}
#endif

#if !defined(BILINEAR_HAVE_JPEG)
TEST(Jpeg, NotInThisBuild)
{
    GTEST_SKIP() << "built without libjpeg: bilinear-zoom neither reads nor writes JPEG";
}
#endif

#if !defined(BILINEAR_HAVE_WEBP)
TEST(Webp, NotInThisBuild)
{
    GTEST_SKIP() << "built without libwebp: bilinear-zoom neither reads nor writes WebP";
}
#endif

#if !defined(BILINEAR_HAVE_TIFF)
TEST(Tiff, NotInThisBuild)
{
    GTEST_SKIP() << "built without libtiff: bilinear-zoom neither reads nor writes TIFF";
}
#endif

#if !defined(BILINEAR_HAVE_GIF)
TEST(Gif, NotInThisBuild)
{
    GTEST_SKIP() << "built without giflib: bilinear-zoom does not read GIF";
}
#endif

} // namespace
