// The picture bitmaps: sizes refused, the picture copied into a mapping, and the BMP file.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "korvan/video/vrx/picture_bitmap.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace {

using namespace korvan;

TEST(VrxBitmap, UpdateBitmapRefusesSizesThatDoNotFitAPictureBuffer) {
    test::TempFolder folder;
    platform::SetDataFolder(folder.path());
    TkvsFileMapping mapping(BufSize);
    // Filled with 7 so that the check after the loop can tell copied bytes from untouched ones.
    std::vector<std::uint8_t> buffer(BufSize, 7);
    struct Case {
        int w, h;
        bool ok;
    };
    // A negative height is accepted, a negative width or a zero is not. The huge sizes catch
    // overflow: 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would seem to fit. The last
    // height is the smallest int, which has no positive counterpart to negate it to.
    for (const auto& c : std::vector<Case>{{1024, 768, true},
                                           {704, -576, true},
                                           {0, 10, false},
                                           {10, 0, false},
                                           {-10, 10, false},
                                           {1280, 1024, false},
                                           {65536, 65536, false},
                                           {0x7FFFFFFF, 0x7FFFFFFF, false},
                                           {1, -0x7FFFFFFF - 1, false}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(UpdateBitmap(mapping.View(), buffer.data(), c.w, c.h), c.ok);
    }
    // The copy of an accepted picture reached the very last byte of the mapping.
    EXPECT_EQ(mapping.View()[BufSize - 1], 7);
    platform::SetDataFolder({});
}

TEST(VrxBitmap, PrepareBitmapMakesATopDownBitmapOverTheMapping) {
    TkvsFileMapping mapping(BufSize);
    std::vector<std::uint8_t> picture(5 * 3 * 3);
    // All 45 bytes differ, so a shifted or swapped row would show in the comparison below.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
    TkvsBitmap bitmap;
    ASSERT_TRUE(PrepareBitmap(picture.data(), mapping, 5, 3, bitmap));
    // The bitmap draws straight from the mapping's memory and has no pixel buffer of its own.
    EXPECT_EQ(bitmap.Handle->Bits(), mapping.View());
    // The negative height marks the top row as first; Picture gives the plain 3.
    EXPECT_EQ(bitmap.Handle->Height(), -3);
    const auto p = bitmap.Handle->Picture();
    EXPECT_EQ(p.Width, 5);
    EXPECT_EQ(p.Height, 3);
    // A row is 5 x 3 = 15 bytes, and Picture returns the rows packed, without padding to 16.
    EXPECT_EQ(p.Bgr, picture);
    ReleaseBitmap(bitmap);
    EXPECT_EQ(bitmap.Handle, nullptr);
}

// A live worker's buffers: a held one is never handed out again; one let go is, without a new
// mapping; pictures keep their buffers, and the buffers their pool, after the worker is gone.
TEST(VrxBitmap, PictureBuffersComeBackWhenTheLastHolderLetsGo) {
    auto buffers = std::make_shared<TkvsPictureBuffers>();
    auto first = buffers->Take();
    auto second = buffers->Take();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    first.get()[BufSize - 1] = 9;
    std::shared_ptr<const std::uint8_t> shown = first;  // a panel still shows it
    // Only the address is kept, for comparing; it does not hold the buffer.
    const std::uint8_t* at = first.get();
    first.reset();
    auto third = buffers->Take();
    EXPECT_NE(third.get(), at);
    // The holders are shown, second and third. Resetting first freed nothing, because shown shares
    // its buffer.
    EXPECT_EQ(buffers->Held(), 3u);
    shown.reset();
    EXPECT_EQ(buffers->Held(), 2u);
    // With shown gone its buffer is free, and Take prefers it to a new mapping.
    EXPECT_EQ(buffers->Take().get(), at);

    const std::weak_ptr<TkvsPictureBuffers> pool = buffers;
    // Stays valid after the reset below only because second and third keep the pool alive.
    const TkvsPictureBuffers* kept = buffers.get();
    buffers.reset();
    ASSERT_FALSE(pool.expired());
    EXPECT_EQ(kept->Held(), 2u);
    EXPECT_EQ(third.get()[0], 0);  // still mapped and writable
    third.get()[0] = 1;
    third.reset();
    second.reset();
    // The pool ends with its last buffer, not with the pointer the worker held.
    EXPECT_TRUE(pool.expired());
}

// However many pictures were held at once, only a few buffers stay mapped once they come back.
TEST(VrxBitmap, ThePoolKeepsAFewFreeBuffers) {
    auto buffers = std::make_shared<TkvsPictureBuffers>();
    std::vector<std::shared_ptr<std::uint8_t>> held;
    for (int i = 0; i < 10; ++i) held.push_back(buffers->Take());
    // Nothing was free while all ten were held, so each Take had to map a new buffer.
    EXPECT_EQ(buffers->Mapped(), 10u);
    held.clear();
    EXPECT_EQ(buffers->Held(), 0u);
    EXPECT_EQ(buffers->Mapped(), TkvsPictureBuffers::KeptFree);
    for (std::size_t i = 0; i < TkvsPictureBuffers::KeptFree; ++i) held.push_back(buffers->Take());
    EXPECT_EQ(buffers->Mapped(), TkvsPictureBuffers::KeptFree) << "the kept ones are used again";
}

TEST(VrxBitmap, ALetGoBufferIsTakenAgain) {
    auto buffers = std::make_shared<TkvsPictureBuffers>();
    // The temporary holder dies at the end of this statement, which returns the buffer before the
    // next Take.
    const std::uint8_t* at = buffers->Take().get();
    EXPECT_EQ(buffers->Take().get(), at);
}

TEST(VrxBitmap, SavedFileIsATopDownBmpWithPaddedRows) {
    test::TempFolder folder;
    const auto file = folder.path() / "shot.bmp";
    const std::vector<std::uint8_t> picture = {1, 2, 3, 4, 5, 6};  // 1 x 2
    ASSERT_TRUE(SaveBitmapToFile(picture.data(), 1, 2, file));
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Headers of 54 bytes, then two rows of 3 bytes, each padded to 4: 54 + 8 = 62, the size the
    // file header also states.
    ASSERT_EQ(bytes.size(), 54u + 8u);
    platform::ByteReader r(bytes);
    EXPECT_EQ(r.u16le(), 0x4D42);
    EXPECT_EQ(r.u32le(), 62u);
    r.skip(4);
    EXPECT_EQ(r.u32le(), 54u);
    EXPECT_EQ(r.u32le(), 40u);
    EXPECT_EQ(r.i32le(), 1);
    EXPECT_EQ(r.i32le(), -2);  // offset 22: top-down
    EXPECT_EQ(r.u16le(), 1);
    EXPECT_EQ(r.u16le(), 24);
    // The explicit length of 8 is needed because the padding zeros would otherwise end the string
    // after three bytes.
    EXPECT_EQ(bytes.substr(54), std::string("\1\2\3\0\4\5\6\0", 8));
    EXPECT_FALSE(SaveBitmapToFile(picture.data(), 0, 2, file));
    // A folder that does not exist gives false and no exception.
    EXPECT_FALSE(SaveBitmapToFile(picture.data(), 1, 2, folder.path() / "no" / "such.bmp"));
}

}  // namespace
