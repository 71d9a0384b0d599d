// The move checksum against values a real mvdsv server computed for the same
// move (three empty commands of 4 ms) at sequences around the table's wrap.
#include <gtest/gtest.h>

#include <cstring>

#include "support/qw_checksum.h"

TEST(QwChecksum, BlockCrcIsCcittFalse)
{
    const char* check = "123456789";
    EXPECT_EQ(qw_block_crc(reinterpret_cast<const std::uint8_t*>(check), std::strlen(check)), 0x29B1);
    EXPECT_EQ(qw_block_crc(nullptr, 0), 0xFFFF);
}

TEST(QwChecksum, MatchesTheServerAcrossTheSequenceTable)
{
    // Lossage 0, then three commands: flags 0, 4 ms.
    const std::uint8_t move[] = {0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x04};
    struct Row {
        std::uint32_t sequence;
        int server_checksum;
    };
    const Row rows[] = {
        {1015, 19}, {1016, 253}, {1017, 73}, {1018, 149}, {1019, 33}, {1020, 44}, {1021, 46}, {1022, 52}, {1023, 31}, {1024, 197}, {1025, 73}, {1026, 79}, {1027, 194}, {1028, 130}, {1029, 71}, {2000, 180}, {2001, 0}, {2002, 220}, {2003, 104}, {2004, 69},
    };
    for (const Row& r : rows)
        EXPECT_EQ(qw_move_checksum(move, sizeof move, r.sequence), r.server_checksum) << "sequence " << r.sequence;
}
