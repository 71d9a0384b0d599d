#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/common.h"

TEST(Common, NumberCursors)
{
    struct Case {
        const char* text;
        int start;
        bool as_float;
        double value;
        int cursor_after;
    };
    const Case cases[] = {
        {"12,34", 0, false, 12, 2},   // stops on the ','
        {"12,34", 3, false, 34, 4},   // ends on the last '4', not on the NUL
        {" 7", 0, false, 7, 0},       // the blank stops the cursor at once
        {"", 0, false, 0, -1},        // empty text: one back
        {"-5x", 0, false, -5, 2},
        {"+3", 0, false, 3, 0},       // '+' stops the cursor although 3 is read
        {"1.5", 0, true, 1.5, 2},
        {"-0.25,1", 0, true, -0.25, 5},
        {"2.5", 0, false, 2, 1},      // the integer reader stops at the '.'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.start));
        int pos = c.start;
        double v = c.as_float ? chartofloat(c.text, &pos) : chartolong(c.text, &pos);
        EXPECT_DOUBLE_EQ(v, c.value);
        EXPECT_EQ(pos, c.cursor_after);
    }
}

TEST(Common, PakCrcGivesTheStandardCheckValue)
{
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(~pak_crc(digits, 9, 0xFFFFFFFFu), 0xCBF43926u);
    u32 first = pak_crc(digits, 4, 0xFFFFFFFFu);
    EXPECT_EQ(~pak_crc(digits + 4, 5, first), 0xCBF43926u);
    EXPECT_EQ(pak_crc(digits, 0, 0x1234u), 0x1234u);
    EXPECT_EQ(pak_crc(digits, -3, 0x1234u), 0x1234u);
    EXPECT_EQ(crc32_tab[1], 0x77073096u);
}

TEST(Common, StringToLowerKeepsHighBytes)
{
    char text[] = "ABC xyz \x80\xC4\xFF Z";
    EXPECT_EQ(string_to_lower(text), text);
    EXPECT_STREQ(text, "abc xyz \x80\xC4\xFF z");
}

TEST(Common, OwnFreeClearsThePointer)
{
    char* p = own_strdup("text");
    ASSERT_NE(p, nullptr);
    own_free(&p);
    EXPECT_EQ(p, nullptr);
    own_free(&p); // a second call on the cleared pointer does nothing
    EXPECT_EQ(p, nullptr);
}

TEST(Common, HexdumpLayout)
{
    std::string dir = WEXAL2_TEST_TMP;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const unsigned char data[18] = {'A', 'B', 0x00, 0x13, 0x14, 0xC8, 0xC9, 'x', 'y', 'z',
                                    '0', '1', '2', '3', '4', '5', 0xFF, 'Q'};
    hexdump_to(&std::fprintf, f, data, sizeof data);
    hexdump_to(&std::fprintf, f, data, 0);
    std::rewind(f);
    char out[512] = {};
    std::size_t n = std::fread(out, 1, sizeof out - 1, f);
    std::fclose(f);
    std::string expected = "0000 : 41 42 00 13 14 c8 c9 78 79 7a 30 31 32 33 34 35 AB..\x14\xC8.xyz012345\n"
                           "0010 : ff 51                                           .Q\n"
                           "\n"
                           "\n";
    EXPECT_EQ(std::string(out, n), expected);
}

TEST(Common, ChannelsStartAsSpecified)
{
    EXPECT_EQ(console_out, stdout);
    EXPECT_EQ(debug_out, stdout);
    EXPECT_EQ(console_print.load(), &std::fprintf);
    EXPECT_EQ(verbose_print.load(), &fprintf_dummy);
    EXPECT_EQ(debug_print.load(), &fprintf_dummy);
    EXPECT_EQ(fprintf_dummy(stdout, "%s", "nothing"), 0);
}
