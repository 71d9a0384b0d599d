// The Quake 2 server-packet analyser: length rules of every message, the
// temp-entity table, the filters, mod detection and what it does with
// broken or hostile packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/queues.h"
#include "quake2/client_messages.h"
#include "quake2/server_messages.h"
#include "quake2/temp_entities.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Message_Builder;

namespace {

using Q2Analyser = Q2_Profile_Test;

// Without the clock and the centerprinted chat the proxy forces no layout
// stat, so a playerinfo goes on as received.
void no_layout_forcing()
{
    client->settings.clock = 0;
    client->settings.cchat = 0;
}

// A captured-style server stream with one of each copied message.
Bytes sign_on_stream()
{
    Message_Builder b;
    q2test::Entity_State base;
    base.number = 12;
    base.modelindex = {3, 0, 0, 0};
    base.origin = {800, -400, 96};
    base.frame = 300;
    base.skinnum = 0x10000;
    base.effects = 0x40;
    q2test::Entity_State big = base;
    big.number = 700;
    q2test::Player_State ps;
    ps.flags = q2test::PS_M_TYPE | q2test::PS_M_ORIGIN | q2test::PS_VIEWANGLES | q2test::PS_KICKANGLES | q2test::PS_BLEND
               | q2test::PS_FOV | q2test::PS_WEAPONINDEX | q2test::PS_WEAPONFRAME | q2test::PS_RDFLAGS;
    ps.origin = {10, 20, 30};
    ps.fov = 90;
    ps.statbits = 0x8003;
    ps.stats[0] = 5;
    ps.stats[1] = 100;
    ps.stats[15] = 7;
    q2test::Entity_Update moved{q2test::entity_bits(big, base), big};
    q2test::Entity_Update removed{q2test::U_REMOVE, base};
    std::array<int, 256> inventory{};
    inventory[7] = 25;
    q2test::Sound s;
    s.flags = q2test::SND_VOLUME | q2test::SND_ATTENUATION | q2test::SND_OFFSET | q2test::SND_ENT | q2test::SND_POS;
    s.soundnum = 5;
    s.entity = 3;
    s.channel = 2;
    b.configstring(1056, "Blaster")
        .spawnbaseline(base)
        .spawnbaseline(big)
        .frame(101, 100, 0, {0xFF, 0x0F})
        .playerinfo(ps)
        .packetentities({moved, removed})
        .sound(s)
        .muzzleflash(1, 2)
        .muzzleflash2(40, 7)
        .inventory(inventory)
        .download(-1)
        .download(3, 50, {1, 2, 3})
        .print(2, "Grunt: hello\n")
        .stufftext("cmd begin 7\n")
        .layout("xv 0 yv 0 string hi")
        .centerprint("Fight!")
        .nop();
    return b.bytes();
}

} // namespace

// Every row of the table against the field layouts of protocol 34, each
// type copied unchanged with the message behind it still read, and the
// number of types of each length.
TEST(Q2TempEntities, TableMatchesProtocolLayouts)
{
    std::map<int, int> types_per_length;
    for (int type = 0; type < 60; ++type) {
        for (int steam_id : {-1, 5}) {
            EXPECT_EQ(static_cast<std::size_t>(q2_temp_entity_length(type, steam_id)),
                      q2test::temp_entity_length(type, steam_id))
                << "type " << type;
        }
        if (int n = q2_temp_entity_length(type, -1))
            ++types_per_length[n];
    }
    EXPECT_EQ(q2_temp_entity_length(37, 0), 15);  // forcewall: two positions and a colour byte
    EXPECT_EQ(q2_temp_entity_length(40, -1), 15);
    EXPECT_EQ(q2_temp_entity_length(40, 0), 19);
    const std::map<int, int> expected = {{8, 19}, {9, 15}, {10, 2}, {11, 4}, {14, 6},
                                         {15, 2}, {16, 4}, {18, 1}, {22, 1}, {42, 1}};
    EXPECT_EQ(types_per_length, expected);
}

TEST_F(Q2Analyser, EveryTempEntityTypePassesWithTheMessageBehindIt)
{
    for (int type = 0; type <= 55; ++type) {
        if (q2_temp_entity_length(type, 0) == 0)
            continue;
        for (int steam_id : {-1, 9}) {
            q2test::Temp_Entity te;
            te.shorts = {steam_id, 2, 3};
            te.wait = 1234;
            Message_Builder b;
            b.temp_entity(type, te).print(1, "after\n");
            Bytes in = b.bytes();
            EXPECT_EQ(analyse(in), in) << "type " << type;
        }
    }
}

TEST_F(Q2Analyser, SignOnStreamIsCopiedUnchanged)
{
    no_layout_forcing();
    Bytes in = sign_on_stream();
    ASSERT_FALSE(q2test::parse_server_messages(in).failed);
    EXPECT_EQ(analyse(in), in);
    ASSERT_NE(q2->configstrings[1056], nullptr);
    EXPECT_STREQ(q2->configstrings[1056], "Blaster");
    EXPECT_EQ(q2->serverframe, 101);
    EXPECT_EQ(q2->deltaframe, 100);
    EXPECT_EQ(q2->frame_seen, 1);
    ASSERT_NE(p->layout_text, nullptr);
    EXPECT_STREQ(p->layout_text, "xv 0 yv 0 string hi");
}

// A datagram cut anywhere delivers exactly the messages that lie wholly
// inside it, and nothing is read past its end.
TEST_F(Q2Analyser, CutDatagramDeliversTheWholeMessagesBeforeTheCut)
{
    no_layout_forcing();
    Bytes in = sign_on_stream();
    q2test::Server_Parse_Result parsed = q2test::parse_server_messages(in);
    ASSERT_FALSE(parsed.failed);
    for (std::size_t cut = 0; cut < in.size(); ++cut) {
        Bytes expected;
        std::size_t end = 0;
        for (const q2test::Server_Message& m : parsed.messages) {
            end += m.bytes.size();
            if (end > cut)
                break;
            expected.insert(expected.end(), m.bytes.begin(), m.bytes.end());
        }
        Bytes shortened(in.begin(), in.begin() + static_cast<long>(cut));
        // The copy lives on the heap at exactly its length, so a read past
        // it is caught by the sanitizer build.
        EXPECT_EQ(analyse(shortened), expected) << "cut at " << cut;
    }
}

TEST_F(Q2Analyser, UnknownCodesAndBrokenMessagesEndThePacket)
{
    struct Case {
        const char* what;
        Bytes tail;      // after a nop and a print
        Bytes delivered; // of the tail
    };
    const Bytes te31 = {3, 31, 1, 2, 3, 4, 5, 6};
    const std::vector<Case> cases = {
        {"code 19", {19, 6}, {}},
        {"code 0", {0, 6}, {}},
        {"link message from a plain server", {0x7B, 0, 0, 'x', 0, 6}, {}},
        {"temp entity 31 keeps code and type", te31, {3, 31}},
        {"temp entity 56", {3, 56, 6}, {3, 56}},
        {"download size -2", {16, 0xFE, 0xFF, 0, 6, 6}, {}},
        {"download size -32768", {16, 0x00, 0x80, 0, 6}, {}},
        {"download longer than the datagram", {16, 10, 0, 50, 1, 2}, {}},
        {"stufftext without its zero", {11, 'q', 'u', 'i', 't'}, {}},
        {"print without its zero", {10, 2, 'h', 'i'}, {}},
        {"configstring index 2080", {13, 0x20, 0x08, 'x', 0, 6}, {}},
        {"configstring index -1", {13, 0xFF, 0xFF, 'x', 0, 6}, {}},
        {"entity number 1024", {18, 0x80, 0x01, 0x00, 0x04, 0}, {}},
        {"baseline number 1024", {14, 0x80, 0x01, 0x00, 0x04}, {}},
        {"inventory cut short", {5, 1, 0, 2, 0}, {}},
        {"frame area bits past the end", {20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 200, 1}, {}},
    };
    for (const Case& c : cases) {
        Message_Builder b;
        b.nop().print(1, "first\n");
        Bytes head = b.bytes();
        Bytes in = head;
        in.insert(in.end(), c.tail.begin(), c.tail.end());
        Bytes expected = head;
        expected.insert(expected.end(), c.delivered.begin(), c.delivered.end());
        EXPECT_EQ(analyse(in), expected) << c.what;
    }
}

TEST_F(Q2Analyser, DownloadSizes)
{
    for (int size : {-1, 0, 1, 3}) {
        Bytes data(static_cast<std::size_t>(size > 0 ? size : 0), 0xAB);
        Message_Builder b;
        b.download(size, 10, data).nop();
        Bytes in = b.bytes();
        EXPECT_EQ(analyse(in), in) << size;
    }
}

TEST_F(Q2Analyser, BloodAndExplosionFilters)
{
    const Bytes pos = {1, 2, 3, 4, 5, 6};
    auto te = [&](int type, std::initializer_list<int> extra) {
        Bytes b = {3, static_cast<u8>(type)};
        b.insert(b.end(), pos.begin(), pos.end());
        for (int e : extra)
            b.push_back(static_cast<u8>(e));
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& b : parts)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    const Bytes sound = cat({{9, 4, 77}, pos});
    struct Case {
        const char* what;
        int bloodfilter, style;
        u32 flags;
        Bytes in, out;
    };
    const std::vector<Case> cases = {
        {"blood dropped", 1, 0, 0, te(1, {9}), {}},
        {"green blood dropped", 1, 0, 0, te(26, {9}), {}},
        {"more blood dropped", 1, 0, 0, te(42, {9}), {}},
        {"gunshot kept", 1, 0, 0, te(0, {9}), te(0, {9})},
        {"blood filter off", 0, 0, 0, te(1, {9}), te(1, {9})},
        {"server keeps blood", 1, 0, 1u << 24, te(1, {9}), te(1, {9})},
        {"rocket normal", 0, 0, 0, te(7, {}), te(7, {})},
        {"rocket as blood", 0, 1, 0, te(7, {}), cat({te(42, {0x8F}), sound})},
        {"water rocket as blood", 0, 1, 0, te(17, {}), cat({te(42, {0x8F}), sound})},
        {"rocket as teleport", 0, 2, 0, te(7, {}), cat({te(48, {}), sound})},
        {"server keeps explosions", 0, 1, 1u << 25, te(7, {}), te(7, {})},
        {"grenade untouched", 0, 1, 0, te(8, {}), te(8, {})},
        {"unknown style untouched", 0, 7, 0, te(7, {}), te(7, {})},
    };
    for (const Case& c : cases) {
        q2->settings.bloodfilter = static_cast<u8>(c.bloodfilter);
        q2->settings.explosion_style = static_cast<u8>(c.style);
        q2->server_flags = c.flags;
        q2->explosion_sound = 77;
        Bytes in = cat({c.in, {6}});
        Bytes out = cat({c.out, {6}});
        EXPECT_EQ(analyse(in), out) << c.what;
    }
}

TEST_F(Q2Analyser, ServerdataDetectsTheModificationAndExecsItsFileOnce)
{
    struct Case {
        const char* gamedir;
        u8 ra2, ctf, wf, by_model;
        const char* message;  // proxy message, null for none
    };
    const std::vector<Case> cases = {
        {"baseq2", 0, 0, 0, 0, nullptr},
        {"arena", 1, 0, 0, 0, "RA2 detected - checking name ...\n"},
        {"battle", 0, 0, 0, 1, "Battleground detected - setting teamplay by model!\n"},
        {"action", 0, 0, 0, 1, "ActionQuake2 detected - setting teamplay by model!\n"},
        {"ctf_x", 0, 1, 0, 0, "CTF detected!\n"},
        {"wfactory", 0, 0, 1, 0, "WeaponsFactory detected!\n"},
    };
    std::snprintf(p->userinfo, sizeof p->userinfo, "\"\\name\\%cPlayer\"", static_cast<char>(0xC1));
    for (const Case& c : cases) {
        p->client_queue_length = 0;
        p->server_queue_length = 0;
        Message_Builder b;
        b.serverdata(34, 9, 0, c.gamedir, 3, "The Edge");
        Bytes in = b.bytes();
        EXPECT_EQ(analyse(in), in) << c.gamedir;
        EXPECT_STREQ(p->gamedir, c.gamedir);
        EXPECT_EQ(q2->ra2, c.ra2) << c.gamedir;
        EXPECT_EQ(q2->ctf, c.ctf) << c.gamedir;
        EXPECT_EQ(q2->weapons_factory, c.wf) << c.gamedir;
        EXPECT_EQ(q2->teamplay_by_model, c.by_model) << c.gamedir;
        EXPECT_EQ(p->player_num, 3);
        EXPECT_EQ(q2->serverdata_length, in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.end(), q2->serverdata));
        std::vector<std::string> texts;
        for (const Bytes& r : client_records())
            texts.push_back(r[0] == 11 ? record_text(r, 1) : record_text(r, 2));
        std::vector<std::string> expected;
        if (c.message != nullptr)
            expected.push_back(color(c.message));
        expected.push_back(std::string("exec Wexal2_") + c.gamedir + ".cfg\n");
        EXPECT_EQ(texts, expected) << c.gamedir;
        std::vector<Bytes> up = server_records();
        if (c.ra2) {
            ASSERT_EQ(up.size(), 1u);
            EXPECT_EQ(up[0], (Bytes{3, '\\', 'n', 'a', 'm', 'e', '\\', 0x41, 'P', 'l', 'a', 'y', 'e', 'r', 0}));
        } else {
            EXPECT_TRUE(up.empty()) << c.gamedir;
        }
    }
    // The same game directory again: no second exec line.
    p->client_queue_length = 0;
    Message_Builder b;
    b.serverdata(34, 10, 0, "wfactory", 3, "The Edge");
    analyse(b.bytes());
    for (const Bytes& r : client_records())
        EXPECT_NE(r[0], 11);
}

// Rocket Arena 2 gets the userinfo again with plain letters. A name byte
// that loses its high bit becomes a letter; one that would become a zero is
// left out, since a zero inside the text would end it early and the server
// would read the rest as messages of their own.
TEST_F(Q2Analyser, RocketArenaUserinfoIsOneWholeText)
{
    struct Case {
        const char* what;
        std::string name;
        Bytes sent;  // the name as it reaches the server
    };
    const std::vector<Case> cases = {
        {"high letters made plain", "\xC1\xE2" "c", {'A', 'b', 'c'}},
        {"a byte that would be a zero", "a\x80" "b", {'a', 'b'}},
    };
    for (const Case& c : cases) {
        p->server_queue_length = 0;
        std::snprintf(p->userinfo, sizeof p->userinfo, "\"\\name\\%s\\hand\\2\"", c.name.c_str());
        Message_Builder b;
        b.serverdata(34, 9, 0, "arena", 3, "The Edge");
        analyse(b.bytes());
        Bytes expected = {3, '\\', 'n', 'a', 'm', 'e', '\\'};
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
        const std::string rest = "\\hand\\2";
        expected.insert(expected.end(), rest.begin(), rest.end());
        expected.push_back(0);
        std::vector<Bytes> up = server_records();
        ASSERT_EQ(up.size(), 1u) << c.what;
        EXPECT_EQ(up[0], expected) << c.what;
    }
}

TEST_F(Q2Analyser, LongGameDirectoryIsCutAndLongServerdataNotKept)
{
    const std::string dir(300, 'g');
    Message_Builder b;
    b.serverdata(34, 9, 0, dir, 3, "x");
    Bytes in = b.bytes();
    EXPECT_EQ(analyse(in), in);
    EXPECT_EQ(std::string(p->gamedir), dir.substr(0, 49));
    EXPECT_EQ(q2->serverdata_length, 0);
}

TEST(Q2Gamedir, OnlyPlainNamesServeInPaths)
{
    struct Case {
        const char* dir;
        bool usable;
    };
    for (const Case& c : std::vector<Case>{{"baseq2", true}, {"ctf", true}, {"my.mod", true}, {"", false},
                                           {"..", false}, {"a..b", false}, {"a/b", false}, {"a\\b", false},
                                           {"c:", false}, {"/etc", false}})
        EXPECT_EQ(q2_gamedir_usable_in_path(c.dir), c.usable) << c.dir;
}

TEST_F(Q2Analyser, ServerDisconnectTakesTheClientBackUnlessItIsLeaving)
{
    p->state = CLIENT_DISCONNECTING_PROXY;
    EXPECT_EQ(analyse({7}), (Bytes{7}));
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_PROXY);

    // The player's menu went off when the server's world began: the
    // proxy's world comes back all the same, by the menu start-up.
    proxy_menu = 1;
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->in_game = 1;
    p->menu_on = 0;
    p->world_from_above = 1;
    p->server_is_proxy = 1;
    p->chain_length = 3;
    EXPECT_EQ(analyse({6, 7, 6}), (Bytes{6, 6}));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->in_game, 0);
    EXPECT_EQ(p->menu_on, 1);
    EXPECT_EQ(p->world_from_above, 0);
    EXPECT_EQ(p->server_is_proxy, 0);
    EXPECT_EQ(p->chain_length, 1);
    std::vector<Bytes> r = client_records();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(record_text(r[0], 2), color("disconnected!\n"));
    EXPECT_EQ(record_text(r[1], 2), color("Linked to 1 Wexal\n"));
    EXPECT_EQ(record_text(r[2], 1), "cmd new\n");
    for (int i = 3; i < 8; ++i)
        EXPECT_TRUE(r[static_cast<std::size_t>(i)].empty());
    EXPECT_EQ(record_text(r[8], 1), "cmd say .menu_startup\n");

    // A client that is itself a proxy hears that the chain now ends here,
    // and nothing more: it brings back its own world for its player, which
    // would load twice with the start-up stuffed to it as well.
    p->client_queue_length = 0;
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->in_game = 1;
    p->client_is_proxy = 1;
    p->menu_on = 1;
    analyse({7});
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->in_game, 0);
    r = client_records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(record_text(r[0], 2), color("disconnected!\n"));
    EXPECT_EQ(r[1], (Bytes{0x7E, 1}));
}

// A print run reaches the client whole: joined when the joined text fits
// the merge buffer (1023 characters), as the server sent it when it does
// not; never cut, never without its line feed.
TEST_F(Q2Analyser, LongPrintRunsReachTheClientWhole)
{
    using Run = std::vector<std::pair<int, std::string>>;
    auto x = [](std::size_t n, bool line_feed) { return std::string(n, 'x') + (line_feed ? "\n" : ""); };
    struct Row {
        const char* name;
        Run run;
        bool joined;  // the client gets one print of the joined text
    };
    const Row rows[] = {
        {"one print of 1,200", {{2, x(1199, true)}}, false},
        {"700 and 500", {{2, x(700, false)}, {2, x(499, true)}}, false},
        {"three of 400", {{2, x(400, false)}, {2, x(400, false)}, {2, x(399, true)}}, false},
        {"three of 400 as chat", {{3, x(400, false)}, {3, x(400, false)}, {3, x(399, true)}}, false},
        {"1,024 in two parts", {{2, x(600, false)}, {2, x(423, true)}}, false},
        {"1,023 in two parts", {{2, x(600, false)}, {2, x(422, true)}}, true},
        {"1,023 in one", {{1, x(1022, true)}}, true},
    };
    for (const Row& row : rows) {
        Message_Builder in;
        std::string joined;
        for (const auto& [level, text] : row.run) {
            in.print(level, text);
            joined += text;
        }
        in.nop();
        Message_Builder out;
        if (row.joined)
            out.print(row.run.front().first, joined).nop();
        EXPECT_EQ(analyse(in.bytes()), row.joined ? out.bytes() : in.bytes()) << row.name;
    }
}

TEST_F(Q2Analyser, CenterprintWithTheMenuOnIsHeldForTheScreen)
{
    Message_Builder b;
    b.centerprint("two\nlines").nop();
    p->menu_on = 1;
    p->hud_time = 5;
    EXPECT_EQ(analyse(b.bytes()), (Bytes{6}));
    ASSERT_NE(p->centerprint_text, nullptr);
    EXPECT_STREQ(p->centerprint_text, "two\nlines");
    EXPECT_EQ(p->centerprint_lines, 1);
    EXPECT_EQ(p->centerprint_length, 9u);
    EXPECT_EQ(p->centerprint_time, received_packet_time);
    EXPECT_EQ(p->hud_time, 0u);

    p->menu_on = 0;
    EXPECT_EQ(analyse(b.bytes()), b.bytes());
    p->settings.filtercenterprint = 1;
    EXPECT_EQ(analyse(b.bytes()), (Bytes{6}));
}

TEST_F(Q2Analyser, WorldModelConfigstringStartsANewStatusQuery)
{
    q2->status_received = 1;
    Message_Builder b;
    b.configstring(34, "*1");
    analyse(b.bytes());
    EXPECT_EQ(q2->status_received, 1);
    Message_Builder map;
    map.configstring(33, "maps/q2dm1.bsp").configstring(33, "");
    EXPECT_EQ(analyse(map.bytes()), map.bytes());
    EXPECT_EQ(q2->status_received, 0);
    EXPECT_EQ(q2->configstrings[33], nullptr);
}

TEST_F(Q2Analyser, ForcedNameGetsTheTypedNameBack)
{
    p->typed_name = own_strdup("Me#");
    Message_Builder b;
    b.stufftext("\nname Player\n").stufftext("echo x\n");
    EXPECT_EQ(analyse(b.bytes()), b.bytes());
    std::vector<Bytes> r = client_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(record_text(r[0], 1), "wait;wait;wait;name Me#\n");
}

// Added messages never write past the packet: the rebuild stops at the last
// message that fits whole.
TEST_F(Q2Analyser, RebuildThatGrowsStopsAtTheBuffer)
{
    q2->settings.explosion_style = 1;
    q2->explosion_sound = 13;
    Bytes in;
    for (int i = 0; i < 500; ++i) {  // 4000 bytes, each growing to 18
        Bytes te = {3, 7, 1, 2, 3, 4, 5, static_cast<u8>(i)};
        in.insert(in.end(), te.begin(), te.end());
    }
    Bytes out = analyse(in);
    EXPECT_LE(out.size() + 8, 4096u);
    EXPECT_EQ(out.size() % 18, 0u);
    EXPECT_GT(out.size(), 4000u);
}

// The map-start trigger fires at the first "begin" of every map: the sign-on
// of a new map comes in packets without a frame, and those let the next
// begin fire again, while the frames of a running map do not.
TEST_F(Q2Analyser, EveryMapStartsTheMapStartTrigger)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    const Bytes begin = Message_Builder().clc_stringcmd("begin 7").bytes();
    auto client_packet = [&] {
        Bytes datagram(10, 0);
        datagram.insert(datagram.end(), begin.begin(), begin.end());
        p->packet_length = 10;
        p->client_queue_length = 0;
        q2_analyse_client_data(datagram.data(), static_cast<int>(datagram.size()));
        std::vector<std::string> stuffed;
        for (const Bytes& r : client_records())
            if (!r.empty() && r[0] == 11)
                stuffed.push_back(record_text(r, 1));
        return std::count(stuffed.begin(), stuffed.end(), std::string("p_mapstart\n"));
    };
    for (const char* map : {"q2dm1", "q2dm2"}) {
        SCOPED_TRACE(map);
        Message_Builder sign_on;
        sign_on.serverdata(34, 9, 0, "baseq2", 3, map).configstring(33, std::string("maps/") + map + ".bsp");
        analyse(sign_on.bytes());
        EXPECT_EQ(client_packet(), 1);
        // The map runs: frames come, and a second begin fires nothing.
        Message_Builder frame;
        frame.frame(101, 100, 0, {0xFF});
        analyse(frame.bytes());
        EXPECT_EQ(client_packet(), 0);
        analyse(frame.bytes());
    }
}

// A datagram of its 8-byte header alone is a server packet like any other:
// it is counted for the client's silence and runs the steps of a packet's
// end (without a frame it ends the map's start; a pending death is counted;
// changed skins are compared).
TEST_F(Q2Analyser, HeaderOnlyDatagramIsCountedAndEndsLikeAPacket)
{
    q2->server_packets = 3;
    p->map_started = 1;
    q2->death_pending = 1;
    q2->skins_changed = 1;
    p->in_game = 1;
    EXPECT_TRUE(analyse({}).empty());
    EXPECT_EQ(q2->server_packets, 4);
    EXPECT_EQ(p->map_started, 0);
    EXPECT_EQ(q2->death_pending, 0);
    EXPECT_EQ(q2->skins_changed, 0);
    // Shorter than a header it is no packet.
    u8 runt[7] = {};
    q2_analyse_server_data(runt, sizeof runt);
    EXPECT_EQ(q2->server_packets, 4);
}
