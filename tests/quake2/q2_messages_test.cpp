// The protocol-34 message builder, parsers and netchan of the test harness.
#include <gtest/gtest.h>

#include "support/q2_messages.h"
#include "support/q2_netchan.h"

using namespace q2test;

namespace {

Bytes str(std::string_view s, bool nul = true)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

}  // namespace

// Every temp-entity type against its protocol-34 length (code and type
// included): the length rule and the builder's field layout must agree, and
// the parser must take the message whole and nothing more.
TEST(Q2Messages, TempEntityLengths)
{
    struct Row {
        std::size_t length;
        std::vector<int> types;
    };
    const std::vector<Row> rows = {
        {8, {5, 6, 7, 8, 17, 18, 20, 21, 22, 28, 35, 45, 47, 48, 49, 51, 52, 53, 54}},
        {9, {0, 1, 2, 4, 9, 12, 13, 14, 26, 30, 42, 43, 44, 46, 55}},
        {10, {36, 50}},
        {11, {10, 15, 25, 29}},
        {14, {3, 11, 23, 27, 34, 41}},
        {15, {37}},  // forcewall: two positions and a colour byte
        {16, {16, 19, 38, 39}},
        {18, {33}},
        {22, {24}},
        {42, {32}},
    };
    int covered = 0;
    for (const Row& row : rows) {
        for (int type : row.types) {
            SCOPED_TRACE("type " + std::to_string(type));
            EXPECT_EQ(temp_entity_length(type, 0), row.length);
            Message_Builder b;
            b.temp_entity(type).nop();
            ASSERT_EQ(b.size(), row.length + 1);
            Server_Parse_Result res = parse_server_messages(b.bytes());
            ASSERT_FALSE(res.failed) << res.reason;
            ASSERT_EQ(res.messages.size(), 2u);
            EXPECT_EQ(res.messages[0].bytes.size(), row.length);
            EXPECT_EQ(res.messages[0].index, type);
            ++covered;
        }
    }
    EXPECT_EQ(covered, 54);  // 0 to 55 without 31 and 40

    // Steam: 15 bytes for id -1, 19 with the wait that a real id brings.
    for (int id : {-1, 0, 7}) {
        Temp_Entity te;
        te.shorts = {id, 50};
        te.wait = 1000;
        Message_Builder b;
        b.temp_entity(40, te).nop();
        std::size_t want = id == -1 ? 15 : 19;
        EXPECT_EQ(b.size(), want + 1);
        Server_Parse_Result res = parse_server_messages(b.bytes());
        ASSERT_FALSE(res.failed);
        EXPECT_EQ(res.messages[0].bytes.size(), want);
    }

    // Types protocol 34 does not have stop the parse with the bytes shown.
    for (int type : {31, 56, 200}) {
        Bytes data = cat({{svc_nop, svc_temp_entity, static_cast<std::uint8_t>(type), 1, 2, 3}});
        Server_Parse_Result res = parse_server_messages(data);
        EXPECT_TRUE(res.failed);
        EXPECT_EQ(res.messages.size(), 1u);
        EXPECT_EQ(res.fail_offset, 1u);
        EXPECT_EQ(res.offending, (Bytes{svc_temp_entity, static_cast<std::uint8_t>(type), 1, 2, 3}));
    }
}

// Captured-style server payloads: what parses, and where a bad one stops.
TEST(Q2Messages, ServerPayloads)
{
    struct Case {
        const char* name;
        Bytes data;
        std::vector<int> codes;  // the messages delivered
        bool failed;
        std::size_t fail_offset;
    };
    Bytes inventory(513, 0);
    inventory[0] = svc_inventory;
    const std::vector<Case> cases = {
        {"print stufftext centerprint layout",
         cat({{svc_print, 2}, str("Grunt: hi\n"), {svc_stufftext}, str("cmd configstrings 7 0\n"), {svc_centerprint},
              str("Fight!"), {svc_layout}, str("xv 0 yv 0 string \"a\"")}),
         {svc_print, svc_stufftext, svc_centerprint, svc_layout}, false, 0},
        {"code 19 as third message", cat({{svc_nop, svc_muzzleflash, 3, 0, 1, svc_deltapacketentities, 0, 0}}),
         {svc_nop, svc_muzzleflash}, true, 5},
        {"code 0", Bytes{svc_nop, 0}, {svc_nop}, true, 1},
        {"print without its zero", cat({{svc_nop, svc_print, 2}, str("no end", false)}), {svc_nop}, true, 1},
        {"stufftext without its zero", cat({{svc_stufftext}, str("cmd new", false)}), {}, true, 0},
        {"inventory whole", inventory, {svc_inventory}, false, 0},
        {"inventory one byte short", Bytes(inventory.begin(), inventory.end() - 1), {}, true, 0},
        {"download none", Bytes{svc_download, 0xFF, 0xFF, 0, svc_nop}, {svc_download, svc_nop}, false, 0},
        {"download data", Bytes{svc_download, 3, 0, 50, 'a', 'b', 'c', svc_nop}, {svc_download, svc_nop}, false, 0},
        {"download size past the end", Bytes{svc_download, 9, 0, 50, 'a'}, {}, true, 0},
        {"download size -2", Bytes{svc_nop, svc_download, 0xFE, 0xFF, 0, 1, 2}, {svc_nop}, true, 1},
        {"configstring index 2080", cat({{svc_configstring, 0x20, 0x08}, str("x")}), {}, true, 0},
        {"configstring 2079", cat({{svc_configstring, 0x1F, 0x08}, str("x")}), {svc_configstring}, false, 0},
        {"sound with every field", Bytes{svc_sound, 0x1F, 4, 255, 64, 0, 0x13, 0, 1, 0, 2, 0, 3, 0, svc_nop},
         {svc_sound, svc_nop}, false, 0},
        {"sound position cut", Bytes{svc_sound, SND_POS, 4, 1, 0, 2, 0}, {}, true, 0},
        {"frame with area bits", Bytes{svc_frame, 10, 0, 0, 0, 9, 0, 0, 0, 0, 2, 0xFF, 0x0F, svc_nop},
         {svc_frame, svc_nop}, false, 0},
        {"frame area bits past the end", Bytes{svc_frame, 10, 0, 0, 0, 9, 0, 0, 0, 0, 200, 0xFF}, {}, true, 0},
        {"packetentities entity 1024", Bytes{svc_packetentities, 0x80, 0x01, 0x00, 0x04, 0, 0}, {}, true, 0},
        {"packetentities without its end", Bytes{svc_packetentities, 0x01, 5, 8, 0}, {}, true, 0},
        {"baseline entity 0", Bytes{svc_spawnbaseline, 0, 0}, {}, true, 0},
        {"serverdata", cat({{svc_serverdata, 34, 0, 0, 0, 7, 0, 0, 0, 0}, str("baseq2"), {0, 0}, str("The Edge")}),
         {svc_serverdata}, false, 0},
        {"serverdata cut in the level name",
         cat({{svc_serverdata, 34, 0, 0, 0, 7, 0, 0, 0, 0}, str("baseq2"), {0, 0}, str("The", false)}), {}, true, 0},
        {"disconnect reconnect nop", Bytes{svc_disconnect, svc_reconnect, svc_nop},
         {svc_disconnect, svc_reconnect, svc_nop}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server_Parse_Result res = parse_server_messages(c.data);
        std::vector<int> codes;
        std::size_t consumed = 0;
        for (const Server_Message& m : res.messages) {
            codes.push_back(m.code);
            consumed += m.bytes.size();
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(res.failed, c.failed) << res.reason;
        if (c.failed) {
            EXPECT_EQ(res.fail_offset, c.fail_offset);
            EXPECT_EQ(consumed, c.fail_offset);
            EXPECT_EQ(res.offending, Bytes(c.data.begin() + static_cast<long>(c.fail_offset), c.data.end()));
            EXPECT_FALSE(res.reason.empty());
        } else {
            EXPECT_EQ(consumed, c.data.size());
        }
    }
}

// Entity deltas: exact bytes of a small update, the size bits of skin,
// effects and renderfx, the 16-bit number, and the round trip.
TEST(Q2Messages, EntityCodec)
{
    Entity_State e;
    e.number = 5;
    e.modelindex[0] = 2;
    e.origin[0] = 8;
    Message_Builder small;
    small.spawnbaseline(e);
    // model (bit 11) needs the second header byte; origin x is bit 0.
    EXPECT_EQ(small.bytes(), (Bytes{svc_spawnbaseline, 0x81, 0x08, 5, 2, 8, 0}));

    struct Case {
        const char* name;
        std::uint32_t bits;
        Entity_State state;
        std::size_t length;  // message length, code included
    };
    Entity_State skin;
    skin.number = 9;
    skin.skinnum = 0x01020304;
    Entity_State big;
    big.number = 300;
    big.effects = 0x10;
    big.solid = 0x2010;
    Entity_State all;
    all.number = 1000;
    all.modelindex = {1, 2, 3, 4};
    all.frame = 300;
    all.skinnum = 0x10000;
    all.effects = 0x12345;
    all.renderfx = 0x400;
    all.origin = {1, -2, 3};
    all.angles = {4, 5, 6};
    all.old_origin = {7, 8, 9};
    all.sound = 10;
    all.event = 11;
    all.solid = 12;
    const std::vector<Case> cases = {
        {"skin both bits: 4 bytes", U_SKIN8 | U_SKIN16, skin, 1 + 4 + 1 + 4},
        {"skin 16 only: 2 bytes", U_SKIN16, skin, 1 + 4 + 1 + 2},
        {"skin 8 only: 1 byte", U_SKIN8, skin, 1 + 3 + 1 + 1},
        {"entity 300: 16-bit number", entity_bits(big, {}), big, 1 + 4 + 2 + 1 + 2},
        {"every field", entity_bits(all, {}), all, 1 + 4 + 2 + 4 + 2 + 4 + 4 + 2 + 6 + 3 + 6 + 1 + 1 + 2},
        {"remove only", U_REMOVE, Entity_State{.number = 17}, 1 + 1 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message_Builder b;
        b.spawnbaseline(c.bits, c.state);
        ASSERT_EQ(b.size(), c.length);
        if (c.bits & U_REMOVE)
            continue;  // a baseline is never removed; the packetentities case below
        Server_Parse_Result res = parse_server_messages(b.bytes());
        ASSERT_FALSE(res.failed) << res.reason;
        ASSERT_EQ(res.messages.size(), 1u);
        const Entity_Update& u = res.messages[0].entities.at(0);
        EXPECT_EQ(u.state.number, c.state.number);
        if (c.bits == (U_SKIN8 | U_SKIN16)) {
            EXPECT_EQ(u.state.skinnum, 0x01020304u);
        }
        if (c.bits == U_SKIN16) {
            EXPECT_EQ(u.state.skinnum, 0x0304u);
        }
        if (c.bits == U_SKIN8) {
            EXPECT_EQ(u.state.skinnum, 0x04u);
        }
        if (c.state.number == 1000 || c.state.number == 300) {
            EXPECT_EQ(u.state, c.state);
        }
    }
    EXPECT_EQ(entity_bits(big, {}) & (U_NUMBER16 | U_MOREBITS1), U_NUMBER16);

    // A packetentities message keeps its entities in order, removal bit
    // included, and ends at the zero number.
    Message_Builder pe;
    pe.packetentities({{entity_bits(all, {}), all}, {U_REMOVE, Entity_State{.number = 17}}}).nop();
    Server_Parse_Result res = parse_server_messages(pe.bytes());
    ASSERT_FALSE(res.failed) << res.reason;
    ASSERT_EQ(res.messages.size(), 2u);
    ASSERT_EQ(res.messages[0].entities.size(), 2u);
    EXPECT_EQ(res.messages[0].entities[0].state, all);
    EXPECT_EQ(res.messages[0].entities[1].state.number, 17);
    EXPECT_TRUE(res.messages[0].entities[1].bits & U_REMOVE);
}

// The playerinfo message: every flag's field in its place, stats by bits.
TEST(Q2Messages, PlayerInfo)
{
    Player_State ps;
    ps.flags = 0x7FFF;
    ps.pm_type = 4;
    ps.origin = {100, -200, 300};
    ps.velocity = {1, 2, 3};
    ps.pm_time = 5;
    ps.pm_flags = 6;
    ps.gravity = 800;
    ps.delta_angles = {7, 8, 9};
    ps.viewoffset = {0, 0, 88};
    ps.viewangles = {-10, 11, 12};
    ps.kick_angles = {-1, 1, 2};
    ps.gunindex = 13;
    ps.gunframe = 14;
    ps.gunoffset = {-3, 3, 4};
    ps.gunangles = {5, -5, 6};
    ps.blend = {255, 0, 0, 128};
    ps.fov = 90;
    ps.rdflags = 1;
    ps.statbits = (1u << 1) | (1u << 13) | (1u << 31);
    ps.stats[1] = 100;
    ps.stats[13] = 1;
    ps.stats[31] = -7;
    Message_Builder b;
    b.playerinfo(ps).nop();
    // code, flags, 1+6+6+1+1+2+6+3+6+3+1+7+4+1+1 field bytes, statbits, 3 stats
    EXPECT_EQ(b.size(), 1u + 2 + 49 + 4 + 6 + 1);
    Server_Parse_Result res = parse_server_messages(b.bytes());
    ASSERT_FALSE(res.failed) << res.reason;
    EXPECT_EQ(res.messages[0].player, ps);

    // Only the origin and no stats: 1 + 2 + 6 + 4.
    Player_State small;
    small.flags = PS_M_ORIGIN;
    small.origin = {1, 2, 3};
    Message_Builder s;
    s.playerinfo(small);
    EXPECT_EQ(s.bytes(), (Bytes{svc_playerinfo, 2, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0}));
    Bytes cut = s.bytes();
    cut.pop_back();
    EXPECT_TRUE(parse_server_messages(cut).failed);
}

// Client messages: a move with its delta-coded commands, string commands,
// and a stop at a code the game does not send.
TEST(Q2Messages, ClientMessages)
{
    std::array<User_Command, 3> cmds{};
    cmds[0].msec = 16;
    cmds[0].angles = {0, 16384, 0};
    cmds[1] = cmds[0];
    cmds[1].forward = 400;
    cmds[1].buttons = 1;
    cmds[2] = cmds[1];
    cmds[2].impulse = 7;
    cmds[2].lightlevel = 64;
    Message_Builder b;
    b.clc_move(0x5A, 1234, cmds).clc_stringcmd("say hello").clc_userinfo("\\name\\x").clc_nop();
    Client_Parse_Result res = parse_client_messages(b.bytes());
    ASSERT_FALSE(res.failed) << res.reason;
    ASSERT_EQ(res.messages.size(), 4u);
    EXPECT_EQ(res.messages[0].checksum, 0x5A);
    EXPECT_EQ(res.messages[0].lastframe, 1234);
    EXPECT_EQ(res.messages[0].cmds, cmds);
    // 1 code + 1 checksum + 4 frame; commands: (1+2+1+1) + (1+2+1+1+1) + (1+1+1+1)
    EXPECT_EQ(res.messages[0].bytes.size(), 6u + 5 + 6 + 4);
    EXPECT_EQ(res.messages[1].text, "say hello");
    EXPECT_EQ(res.messages[2].text, "\\name\\x");

    Bytes upload = cat({str("\x04say a"), {5, 1, 2, 3}});
    Client_Parse_Result bad = parse_client_messages(upload);
    EXPECT_TRUE(bad.failed);
    ASSERT_EQ(bad.messages.size(), 1u);
    EXPECT_EQ(bad.fail_offset, 7u);
    EXPECT_EQ(bad.offending, (Bytes{5, 1, 2, 3}));

    Bytes cut = b.bytes();
    cut.resize(10);  // inside the move
    Client_Parse_Result c = parse_client_messages(cut);
    EXPECT_TRUE(c.failed);
    EXPECT_TRUE(c.messages.empty());
}

// Two netchans passing datagrams by hand: the header words, the reliable
// bits, and the resend of a reliable block whose datagram was lost.
TEST(Q2Netchan, ReliableBitsAndResend)
{
    Netchan server(false, 0);
    Netchan client(true, 3412);
    std::size_t off = 0;

    Bytes c1 = client.transmit({clc_nop});
    ASSERT_EQ(c1.size(), 11u);
    EXPECT_EQ(Bytes(c1.begin(), c1.begin() + 10), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0x54, 0x0D}));
    ASSERT_TRUE(server.process(c1.data(), c1.size(), off));
    EXPECT_EQ(off, 10u);
    EXPECT_EQ(server.received.back().qport, 3412);

    server.queue_reliable({svc_print, 2, 'a', 0});
    Bytes s1 = server.transmit();  // lost on the way
    EXPECT_EQ(s1.size(), 8u + 4);
    EXPECT_EQ(server.sent.back().sequence, 0x80000001u);
    EXPECT_EQ(server.sent.back().acknowledge, 1u);

    Bytes s2 = server.transmit({svc_nop});
    EXPECT_EQ(server.sent.back().sequence, 2u);  // not due again yet
    ASSERT_TRUE(client.process(s2.data(), s2.size(), off));
    EXPECT_EQ(client.dropped(), 1);
    Bytes c2 = client.transmit();
    EXPECT_EQ(client.sent.back().acknowledge, 2u);  // no reliable block came
    ASSERT_TRUE(server.process(c2.data(), c2.size(), off));

    Bytes s3 = server.transmit();
    ASSERT_TRUE(client.process(s3.data(), s3.size(), off));
    Bytes c3 = client.transmit();
    ASSERT_TRUE(server.process(c3.data(), c3.size(), off));

    // The client has acknowledged 3, sent after the block, with its reliable
    // bit unchanged: the block goes again.
    Bytes s4 = server.transmit();
    EXPECT_EQ(server.sent.back().sequence, 0x80000004u);
    EXPECT_EQ(server.reliable_resends, 1);
    EXPECT_EQ(Bytes(s4.begin() + 8, s4.end()), (Bytes{svc_print, 2, 'a', 0}));
    ASSERT_TRUE(client.process(s4.data(), s4.size(), off));
    EXPECT_TRUE(client.last_was_reliable());
    Bytes c4 = client.transmit();
    EXPECT_EQ(client.sent.back().acknowledge, 0x80000004u);
    ASSERT_TRUE(server.process(c4.data(), c4.size(), off));
    EXPECT_FALSE(server.reliable_pending());

    // A duplicate and an older datagram are refused; a short one too.
    EXPECT_FALSE(client.process(s4.data(), s4.size(), off));
    EXPECT_FALSE(client.process(s3.data(), s3.size(), off));
    EXPECT_FALSE(server.process(c4.data(), 9, off));
    EXPECT_EQ(client.rejected, 2);
    EXPECT_EQ(server.rejected, 1);
}

TEST(Q2Messages, CommandTexts)
{
    EXPECT_EQ(split_commands("cmd configstrings 7 0\nprecache 7\n"),
              (std::vector<std::string>{"cmd configstrings 7 0", "precache 7"}));
    EXPECT_EQ(split_commands("changing;reconnect\nsay \"a;b\""),
              (std::vector<std::string>{"changing", "reconnect", "say \"a;b\""}));
    EXPECT_EQ(tokenize("connect 34 3412 24680 \"\\name\\a b\"\n"),
              (std::vector<std::string>{"connect", "34", "3412", "24680", "\\name\\a b"}));
    EXPECT_EQ(tokenize("  "), std::vector<std::string>{});
}
