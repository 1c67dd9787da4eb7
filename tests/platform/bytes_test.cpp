/*
 * Round-trips integers through a writer and reader in mixed byte orders, then checks reads past
 * the end.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Bytes, ReaderNamesByteOrderAndStopsAtTheEnd) {
    ByteWriter w;
    w.u8(0x11).u16le(0x2233).u32le(0x44556677).u16be(0x8899).i32le(-2);
    ByteReader r(w.data());
    // Reads must repeat the write order and widths, since each starts where the last one stopped.
    EXPECT_EQ(r.u8(), 0x11);
    EXPECT_EQ(r.u16le(), 0x2233);
    EXPECT_EQ(r.u32le(), 0x44556677u);
    EXPECT_EQ(r.u16be(), 0x8899);
    EXPECT_EQ(r.i32le(), -2);
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.u8());

    ByteReader shortReader("\x01\x02\x03");
    EXPECT_FALSE(shortReader.u32le());
    EXPECT_EQ(shortReader.remaining(), 3u);  // a failed read consumes nothing
    // Four bytes exceed the three left, so this fails too, and the next read still starts at 0x01.
    EXPECT_FALSE(shortReader.bytes(4));
    EXPECT_EQ(shortReader.bytes(2), "\x01\x02");
}

}  // namespace
}  // namespace platform
