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

} // namespace
