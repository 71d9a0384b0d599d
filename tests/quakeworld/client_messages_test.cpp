// The client-message analyser: moves, best weapon and the checksum, string
// commands, disconnects.
#include "quakeworld/qw_fixture.h"

#include <cstring>

#include "support/qw_checksum.h"

namespace {

// A move: checksum, lossage 0, three commands.
Bytes move(u8 checksum, const Bytes& a, const Bytes& b, const Bytes& c)
{
    return cat({{3, checksum, 0}, a, b, c});
}
const Bytes idle = {0x00, 13};
Bytes with_impulse(int impulse) { return {0x40, static_cast<u8>(impulse), 13}; }

TEST(QwMoveChecksum, CrcAndSequenceTableAgreeWithTheServersChecksum)
{
    const char* check = "123456789";
    EXPECT_EQ(Com_BlockChecksumCRC(reinterpret_cast<const u8*>(check), 9), 0x29B1);
    EXPECT_EQ(Com_BlockChecksumCRC(nullptr, 0), 0xFFFF);
    EXPECT_EQ(qw_crc_tab[1], 0x1021);
}

TEST(QwMoveChecksum, TableIsTheProtocols)
{
    EXPECT_EQ(qw_magic_bytes[0], 0x78);
    EXPECT_EQ(qw_magic_bytes[511], 0xd3);
    for (std::size_t i = 512; i < qw_magic_bytes.size(); ++i)
        ASSERT_EQ(qw_magic_bytes[i], 0) << i;
}

TEST_F(Qw_Analyser_Test, BestWeaponReplacesImpulsesByWhatIsOwned)
{
    qw->settings.bestweapon = 1;
    const u8 slots[5][10] = {{7, 8, 7, 0}, {2, 0, 3}, {6, 9, 6, 0}, {4, 5, 4, 0}};
    std::memcpy(qw->settings.bestweapon_slots, slots, sizeof slots);
    struct Row {
        const char* name;
        i32 items, shells, nails, rockets, cells;
        int impulse, sent;
    };
    const Row rows[] = {
        {"rl owned, no lg", 0x20, 0, 0, 5, 0, 7, 7},
        {"lg owned with cells", 0x60, 0, 0, 5, 9, 7, 8},
        {"lg without cells", 0x60, 0, 0, 5, 0, 7, 7},
        {"list starting with 0", 0x03, 9, 0, 0, 0, 2, 2},
        {"impulse 9 is never owned", 0x10, 0, 0, 3, 0, 6, 6},
        {"nothing owned keeps it", 0, 0, 0, 0, 0, 4, 4},
        {"sng with nails", 0x0C, 0, 5, 0, 0, 4, 5},
        {"no slot for it", 0xFF, 9, 9, 9, 9, 3, 3},
        {"impulse 0", 0xFF, 9, 9, 9, 9, 0, 0},
    };
    for (const Row& r : rows) {
        qw->stats[15] = r.items;
        qw->stats[6] = r.shells;
        qw->stats[7] = r.nails;
        qw->stats[8] = r.rockets;
        qw->stats[9] = r.cells;
        EXPECT_EQ(qw_check_best_weapon(r.impulse), r.sent) << r.name;
    }
    qw->stats[15] = 0x60;
    qw->stats[8] = qw->stats[9] = 5;
    qw->fortress = 1;
    EXPECT_EQ(qw_check_best_weapon(7), 7);
    qw->fortress = 0;
    qw->settings.bestweapon = 0;
    EXPECT_EQ(qw_check_best_weapon(7), 7);
}

TEST_F(Qw_Analyser_Test, MovesKeepTheirChecksumUnlessAnImpulseIsReplaced)
{
    qw->settings.bestweapon = 1;
    qw->settings.bestweapon_slots[0][0] = 7;
    qw->settings.bestweapon_slots[0][1] = 8;
    qw->stats[15] = 0x40;
    qw->stats[9] = 10;
    // Angles are read: pitch, yaw, roll.
    Bytes angles = {0x83, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 13};
    Bytes in = move(0xAB, angles, idle, with_impulse(6));
    EXPECT_EQ(client_packet(in), in);
    EXPECT_EQ(p->angles[0], 0x10);
    EXPECT_EQ(p->angles[1], 0x20);
    EXPECT_EQ(p->angles[2], 0x30);

    for (u32 sequence : {5u, 1019u, 1020u, 1500u, 0x80000000u | 2047u}) {
        Bytes replaced = client_packet(move(0xAB, idle, angles, with_impulse(7)), sequence);
        Bytes expected = move(0, idle, angles, with_impulse(8));
        expected[1] = qw_move_checksum(expected.data() + 2, expected.size() - 2, sequence & 0x7FFFFFFF);
        EXPECT_EQ(replaced, expected) << sequence;
    }
}

TEST_F(Qw_Analyser_Test, ClientMessagesPassOrStop)
{
    struct Row {
        const char* name;
        Bytes in;
        Bytes out;
    };
    // A plain string command goes on as it came (chat is rebuilt by the
    // command filter, tested there).
    const Bytes say = {4, 'k', 'i', 'l', 'l', 0};
    const Bytes nop = {1};
    const Row rows[] = {
        {"nop, bad, delta, tmove", {1, 0, 5, 9, 6, 1, 0, 2, 0, 3, 0}, {1, 0, 5, 9, 6, 1, 0, 2, 0, 3, 0}},
        {"string command", cat({say, nop}), cat({say, nop})},
        {"upload stops", cat({nop, Bytes{7, 0, 0}, say}), nop},
        {"move cut short", {1, 3, 0, 0, 0x01, 5}, {1}},
        {"string without its NUL", {1, 4, 's', 'a'}, {1}},
        {"link code from a client not marked", {1, 0x7D, 1}, {1}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(client_packet(r.in), r.out) << r.name;
}

TEST_F(Qw_Analyser_Test, ClientDisconnectByState)
{
    struct Row {
        Client_State before, after;
        bool queued;
        u8 drop_count;
    };
    const Row rows[] = {
        {CLIENT_CONNECTED, CLIENT_NEW, true, 0},
        {CLIENT_CONNECTING_SERVER, CLIENT_NEW, true, 0},
        {CLIENT_OBSERVING, CLIENT_NEW, true, 0},
        {CLIENT_DISCONNECTING_PROXY, CLIENT_DISCONNECTING_PROXY, false, 0},
        {CLIENT_CONNECTED_TO_SERVER, CLIENT_DISCONNECTING_PROXY, false, 2},
    };
    for (const Row& r : rows) {
        p->state = r.before;
        client_state = r.before;
        p->drop_count = 0;
        EXPECT_EQ(client_packet({2, 1}), Bytes{1}) << int(r.before);
        EXPECT_EQ(p->state, r.after) << int(r.before);
        EXPECT_EQ(p->drop_count, r.drop_count) << int(r.before);
        std::vector<Bytes> q = client_records();
        EXPECT_EQ(q, r.queued ? std::vector<Bytes>{{2}} : std::vector<Bytes>{}) << int(r.before);
    }
}

} // namespace

TEST_F(Qw_Analyser_Test, ASayGrownByItsMacrosLeavesRoomForTheMove)
{
    // The client's reliable say stands before its move: grown by its
    // macros it is cut at a whole macro, so the move still fits the
    // datagram.
    p->settings.floodprotection = 0;
    const std::string item(100, 'i');
    p->took_item_long = item.c_str();
    std::string say = "say_team \"";
    for (int i = 0; i < 40; ++i)
        say += "%I";
    say += "\"";
    Bytes command(say.size() + 2, 0);
    command[0] = 4;
    std::memcpy(command.data() + 1, say.data(), say.size());
    const Bytes moved = move(0xAB, idle, idle, idle);
    const Bytes out = client_packet(cat({command, moved}));
    ASSERT_GT(out.size(), moved.size());
    EXPECT_LE(out.size() + 10, 1250u);
    EXPECT_EQ(Bytes(out.end() - static_cast<long>(moved.size()), out.end()), moved);
    const std::string sent(out.begin() + 1, out.end() - static_cast<long>(moved.size()) - 1);
    EXPECT_EQ((sent.size() - 11) % item.size(), 0u) << sent.size() << sent;  // whole names only
    p->took_item_long = nullptr;
}
