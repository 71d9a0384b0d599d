#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/message.h"

TEST(MessageReader, LittleEndianValuesAndReadPastEnd)
{
    const unsigned char data[] = {0xFE, 0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12,
                                  0x00, 0x00, 0x80, 0x3F, 'h', 'i', 0, 0x05};
    Message_Reader r(data, sizeof data);
    EXPECT_EQ(r.read_char(), -2);
    EXPECT_EQ(r.read_short(), 0x1234);
    EXPECT_EQ(r.read_short(), -1);
    EXPECT_EQ(r.read_long(), 0x12345678);
    EXPECT_FLOAT_EQ(r.read_float(), 1.0f);
    EXPECT_EQ(r.read_string(), "hi");
    EXPECT_FALSE(r.bad());
    EXPECT_EQ(r.remaining(), 1u);
    // Two bytes wanted, one there: nothing read, flag set, 0 returned.
    EXPECT_EQ(r.read_short(), 0);
    EXPECT_TRUE(r.bad());
    EXPECT_EQ(r.read_byte(), 0);
    EXPECT_EQ(r.read_string(), "");
    EXPECT_TRUE(r.at_end());
}

TEST(MessageReader, StringsAndBlocksNeverReadBeyondTheBuffer)
{
    struct Case {
        const char* name;
        std::array<unsigned char, 6> bytes;
        std::size_t size;
    };
    // A text that lacks its NUL inside the datagram: the byte behind the
    // datagram is a NUL in memory, but it is not part of the message.
    const Case cases[] = {
        {"no_nul_in_datagram", {'a', 'b', 'c', 0, 0, 0}, 3},
        {"empty_datagram", {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message_Reader r(c.bytes.data(), c.size);
        EXPECT_EQ(r.read_string(), "");
        EXPECT_TRUE(r.bad());
    }
    const unsigned char block[4] = {1, 2, 3, 4};
    Message_Reader r(block, sizeof block);
    unsigned char out[8] = {};
    EXPECT_EQ(r.skip(3), block);
    EXPECT_FALSE(r.read_data(out, 2));
    EXPECT_TRUE(r.bad());
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(r.skip(0), nullptr); // once bad, it stays bad
    // A seek back does not make a bad reader read again.
    r.seek(0);
    EXPECT_EQ(r.position(), sizeof block);
    EXPECT_EQ(r.read_byte(), 0);
    EXPECT_EQ(r.skip(1), nullptr);
    EXPECT_TRUE(r.bad());
    Message_Reader empty(nullptr, 0);
    EXPECT_EQ(empty.peek_byte(), -1);
    EXPECT_EQ(empty.read_long(), 0);
    EXPECT_TRUE(empty.bad());
}

TEST(MessageReader, ReaderWithoutBytesGivesEmptyTextsAndBlocks)
{
    // A reader over no buffer at all (the default one, or a null datagram):
    // every read fails through the flag, none touches the missing bytes.
    Message_Reader none(nullptr, 0);
    EXPECT_EQ(none.read_string(), "");
    EXPECT_TRUE(none.bad());
    Message_Reader plain;
    EXPECT_EQ(plain.read_string(), "");
    EXPECT_TRUE(plain.bad());
}

TEST(MessageWriter, WritesLittleEndianAndRefusesWhatDoesNotFit)
{
    unsigned char out[12];
    std::memset(out, 0xAA, sizeof out);
    Message_Writer w(out, 10);
    EXPECT_TRUE(w.write_byte(0x101));
    EXPECT_TRUE(w.write_short(-2));
    EXPECT_TRUE(w.write_long(0x01020304));
    EXPECT_TRUE(w.write_string("a"));
    EXPECT_EQ(w.size(), 9u);
    // Three bytes do not fit into the one left: nothing is written.
    EXPECT_FALSE(w.write_string("xy"));
    EXPECT_TRUE(w.overflowed());
    EXPECT_FALSE(w.write_byte(1));
    EXPECT_EQ(w.size(), 9u);
    const unsigned char expected[12] = {0x01, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 'a', 0, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

TEST(MessageWriter, FillsExactlyAndAppendsBehindExistingBytes)
{
    unsigned char out[4] = {9, 9, 0, 0};
    Message_Writer w(out, sizeof out, 2);
    EXPECT_TRUE(w.write_float(0.0f) == false); // 4 bytes into 2 free
    Message_Writer v(out, sizeof out, 2);
    EXPECT_TRUE(v.write_short(0x0201));
    EXPECT_EQ(v.room(), 0u);
    EXPECT_FALSE(v.overflowed());
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 2);
    v.truncate(1);
    EXPECT_EQ(v.size(), 1u);
}

// A block of every length from 0 to 40 lands whole between what comes
// before and after it, and one that does not fit writes nothing.
TEST(MessageWriter, BlocksOfEveryLengthAreCopiedExactly)
{
    std::array<std::uint8_t, 40> block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(0x40 + i);
    for (std::size_t n = 0; n <= block.size(); ++n) {
        std::array<std::uint8_t, 64> out;
        out.fill(0xEE);
        Message_Writer w(out.data(), n + 2);
        w.write_byte(0x11);
        ASSERT_TRUE(w.write_data(block.data(), n)) << n;
        w.write_byte(0x22);
        ASSERT_FALSE(w.overflowed()) << n;
        ASSERT_EQ(w.size(), n + 2) << n;
        EXPECT_EQ(out[0], 0x11) << n;
        EXPECT_EQ(std::memcmp(out.data() + 1, block.data(), n), 0) << n;
        EXPECT_EQ(out[n + 1], 0x22) << n;
        EXPECT_EQ(out[n + 2], 0xEE) << n;

        std::array<std::uint8_t, 64> small;
        small.fill(0xEE);
        Message_Writer tight(small.data(), n);
        tight.write_byte(0x11);
        EXPECT_FALSE(tight.write_data(block.data(), n)) << n;
        for (std::size_t i = 1; i < small.size(); ++i)
            ASSERT_EQ(small[i], 0xEE) << n << " at " << i;
    }
}
