// Quake 2 demo recording inside the process: the file names and their
// refusals, the opening blocks within the game reader's 1400 bytes (also
// for a configstring no block can hold and a frame of many entities), the
// relayed packets as blocks (link codes left out, old delta frames raised,
// long packets split between messages), the ways a recording ends, and the
// .record, .stop and .easyrecord answers. Every file is read back as the
// game's demo player reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "q2_fixture.h"
#include "q2pro_demo_fixture.h"
#include "quake2/demos.h"
#include "support/process.h"
#include "support/q2_client.h"
#include "support/q2_demo.h"

using namespace q2test;

namespace {

class Q2Demo : public Q2_Profile_Test {
protected:
    void SetUp() override
    {
        Q2_Profile_Test::SetUp();
        dir = make_test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        p->record_dir = dir.c_str();
        p->state = CLIENT_CONNECTED_TO_SERVER;
        p->settings.echo = 1;
    }
    void TearDown() override
    {
        stop_demo();
        Q2_Profile_Test::TearDown();
    }

    // A map as a server signs a client on: serverdata, the world model and
    // what the case adds, baselines, then one frame of the entities.
    void sign_on(int configstrings, int entities)
    {
        Message_Builder data;
        data.serverdata(34, 0x1234, 0, "baseq2", 0, "room").configstring(33, "maps/room.bsp");
        analyse(data.bytes());
        for (int i = 0; i < configstrings;) {
            Message_Builder b;
            for (int n = 0; n < 40 && i < configstrings; ++n, ++i)
                b.configstring(1568 + i, std::string(60, static_cast<char>('a' + i % 26)));
            analyse(b.bytes());
        }
        for (int i = 1; i <= entities;) {
            Message_Builder b;
            for (int n = 0; n < 200 && i <= entities; ++n, ++i) {
                Entity_State e;
                e.number = i;
                e.modelindex[0] = 1;
                e.origin = {8 * i, 16, 24};
                b.spawnbaseline(e);
            }
            analyse(b.bytes());
        }
        frame(100, -1, entities);
    }

    // A frame in which every entity has moved on the first axis.
    Bytes frame_bytes(int serverframe, int deltaframe, int entities)
    {
        Message_Builder b;
        Player_State ps;
        ps.flags = PS_M_ORIGIN | PS_M_TYPE;
        ps.origin = {80, 160, 240};
        b.frame(serverframe, deltaframe);
        b.playerinfo(ps);
        std::vector<Entity_Update> updates;
        for (int i = 1; i <= entities; ++i) {
            Entity_Update u;
            u.bits = U_ORIGIN1;
            u.state.number = i;
            u.state.origin = {8 * i + serverframe, 16, 24};
            updates.push_back(u);
        }
        b.packetentities(updates);
        return b.bytes();
    }
    void frame(int serverframe, int deltaframe, int entities) { analyse(frame_bytes(serverframe, deltaframe, entities)); }

    Demo_File recorded()
    {
        const std::string path = p->demo_file_name != nullptr ? p->demo_file_name : "";
        stop_demo();
        return read_demo_file(path);
    }

    std::vector<std::string> proxy_messages()
    {
        std::vector<std::string> out;
        for (const Bytes& r : client_records())
            if (r.size() > 2 && r[0] == 10) {
                // Read without the coloured set's bit 7.
                std::string text = record_text(r, 2);
                for (char& c : text)
                    c = static_cast<char>(c & 0x7F);
                out.push_back(text);
            }
        p->client_queue_length = 0;
        return out;
    }

    std::string dir;
};

bool ends_with(const std::string& s, const std::string& tail) { return s.size() >= tail.size() && s.ends_with(tail); }

} // namespace

// Plain names are taken as they are, everything that names another folder
// is refused, the game directory joins only when it may stand in a path, and
// an existing file is never overwritten.
TEST_F(Q2Demo, NamesAndTheirRefusals)
{
    struct Case {
        const char* name;
        const char* gamedir;
        std::string path;  // behind the record folder; empty: refused
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, "baseq2", "demo_0.dm2"},
             {nullptr, "", "demo_0.dm2"},
             {nullptr, "ctf", "ctf_demo_0.dm2"},
             {nullptr, "../up", "demo_0.dm2"},
             {nullptr, "c:drive", "demo_0.dm2"},
             {"duel", "ctf", "duel"},
             {"duel.dm2", "baseq2", "duel.dm2"},
             {"../duel", "baseq2", ""},
             {"..", "baseq2", ""},
             {".", "baseq2", ""},
             {"", "baseq2", ""},
             {"maps/duel", "baseq2", ""},
             {"maps\\duel", "baseq2", ""},
             {"c:duel", "baseq2", ""},
             {"/etc/passwd", "baseq2", ""},
         }) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(numbered)");
        std::snprintf(p->gamedir, sizeof p->gamedir, "%s", c.gamedir);
        EXPECT_EQ(demo_path_for(c.name), c.path.empty() ? "" : dir + "/" + c.path);
    }
    std::snprintf(p->gamedir, sizeof p->gamedir, "baseq2");
    write_file(dir + "/demo_0.dm2", "x");
    EXPECT_EQ(demo_path_for(nullptr), dir + "/demo_1.dm2");
    write_file(dir + "/duel.dm2", "x");
    write_file(dir + "/duel_1.dm2", "x");
    EXPECT_EQ(demo_path_for("duel.dm2"), dir + "/duel_2.dm2");
    // A record folder of nothing is no folder.
    p->record_dir = "";
    EXPECT_EQ(demo_path_for("x.dm2"), "x.dm2");
}

// A map with many configstrings (one of them longer than any block), many
// baselines and a frame of many entities: every block stays within the
// reader's limit, the opening holds serverdata, every configstring in index
// order, the baselines, "precache" and one complete frame, and a recording
// stopped at once ends with the -1.
TEST_F(Q2Demo, OpeningBlocksStayWithinTheReadersLimit)
{
    sign_on(300, 450);
    Message_Builder huge;
    huge.configstring(5, std::string(4000, 'x'));
    analyse(huge.bytes());
    ASSERT_TRUE(record_demo(nullptr));
    const Demo_File d = recorded();
    ASSERT_EQ(d.error, "") << d.error;
    ASSERT_TRUE(d.ended);
    ASSERT_GE(d.blocks.size(), 5u);
    const Server_Message& data = d.parsed[0].messages.at(0);
    ASSERT_EQ(data.code, svc_serverdata);
    EXPECT_EQ(data.servercount, 0x00011234);
    EXPECT_EQ(data.attract_loop, 1);
    std::vector<int> indices;
    std::vector<int> baselines;
    std::size_t precache_block = 0;
    for (std::size_t b = 0; b < d.blocks.size(); ++b) {
        if (d.parsed[b].messages.at(0).code != svc_frame) {
            EXPECT_LE(d.blocks[b].size(), demo_opening_limit) << "block " << b;
        }
        for (const Server_Message& m : d.parsed[b].messages) {
            if (m.code == svc_configstring) {
                indices.push_back(m.index);
                if (m.index == 5) {
                    EXPECT_EQ(m.text, std::string(demo_opening_limit - 4, 'x'));
                }
            }
            if (m.code == svc_spawnbaseline)
                baselines.push_back(m.index);
            if (m.code == svc_stufftext && m.text == "precache\n")
                precache_block = b;
        }
    }
    ASSERT_EQ(indices.size(), 302u);
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
    EXPECT_EQ(indices.front(), 5);
    EXPECT_EQ(baselines.size(), 450u);
    ASSERT_EQ(precache_block + 2, d.blocks.size());
    const Server_Parse_Result& frame = d.parsed.back();
    ASSERT_EQ(frame.messages.size(), 3u);
    EXPECT_EQ(frame.messages[0].serverframe, 100);
    EXPECT_EQ(frame.messages[0].deltaframe, -1);
    EXPECT_EQ(frame.messages[1].code, svc_playerinfo);
    EXPECT_EQ(frame.messages[1].player.origin, (Vec3{80, 160, 240}));
    // As many entities as the block holds, each where the frame left it.
    const std::vector<Entity_Update>& list = frame.messages[2].entities;
    EXPECT_GT(list.size(), 100u);
    EXPECT_LT(list.size(), 450u);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].state.origin[0], 8 * static_cast<int>(i + 1) + 100);

    // Played back, the game's state is the client's.
    Client player(free_udp_port());
    for (const Bytes& b : d.blocks)
        player.replay(b);
    EXPECT_EQ(player.configstrings[1568 + 299], std::string(60, static_cast<char>('a' + 299 % 26)));
    EXPECT_EQ(player.entities.size(), list.size());
    EXPECT_EQ(player.entities[1].origin[0], 108);
}

// Packets of the running map: a frame compressed against a frame from
// before the recording names the first recorded frame (the client still
// gets the server's number), link messages of a proxy above are not
// recorded, and a packet longer than a block is split between messages,
// never inside a frame.
TEST_F(Q2Demo, PacketsAreRecordedAsTheGameReadsThem)
{
    sign_on(10, 20);
    frame(101, 100, 20);
    ASSERT_TRUE(record_demo("packets.dm2"));
    ASSERT_EQ(q2->demo_start_frame, 101u);
    const std::size_t opening = read_demo_file(p->demo_file_name).blocks.size();

    const Bytes old_delta = frame_bytes(102, 99, 20);
    const Bytes sent = analyse(old_delta);
    EXPECT_EQ(parse_server_messages(sent).messages.at(0).deltaframe, 99);
    frame(103, 102, 20);

    Message_Builder linked;
    linked.print(2, "before\n").byte(0x7E).byte(1).print(2, "after\n");
    analyse(linked.bytes());

    Message_Builder big;
    for (int i = 0; i < 3; ++i)
        big.print(2, std::string(600, static_cast<char>('p' + i)) + "\n");
    big.raw(frame_bytes(104, 103, 20));
    big.print(2, std::string(700, 's') + "\n");
    analyse(big.bytes());

    const Demo_File d = recorded();
    ASSERT_EQ(d.error, "") << d.error;
    ASSERT_EQ(d.blocks.size(), opening + 3 + 3);
    const std::vector<Server_Message>& first = d.parsed[opening].messages;
    EXPECT_EQ(first.at(0).deltaframe, 101);
    EXPECT_EQ(d.parsed[opening + 1].messages.at(0).deltaframe, 102);
    const std::vector<Server_Message>& link = d.parsed[opening + 2].messages;
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].text, "before\n");
    // 3 x 606 and a frame of about 140 bytes, then 706: two prints, then a
    // print with the whole frame, then the last print.
    std::vector<int> codes;
    for (std::size_t b = opening + 3; b < d.blocks.size(); ++b) {
        EXPECT_LE(d.blocks[b].size(), demo_block_limit);
        for (const Server_Message& m : d.parsed[b].messages)
            codes.push_back(m.code);
    }
    EXPECT_EQ(codes, (std::vector<int>{svc_print, svc_print, svc_print, svc_frame, svc_playerinfo,
                                       svc_packetentities, svc_print}));
    EXPECT_EQ(d.parsed[opening + 4].messages.at(1).code, svc_frame);
}

// With the gib filter on, the recording holds the game as the player got
// it: the opening frame and the relayed frames without the gib, and the gib
// whole once the filter goes off.
TEST_F(Q2Demo, RecordingHoldsTheEntitiesThePlayerGot)
{
    sign_on(0, 3);
    analyse(Message_Builder().configstring(32 + 5, "models/objects/gibs/sm_meat/tris.md2").bytes());
    q2->settings.gibfilter = 1;
    auto frame_with_gib = [&](int serverframe, int deltaframe, int gib_x) {
        Message_Builder b;
        b.frame(serverframe, deltaframe);
        Entity_Update gib;
        gib.bits = U_MODEL | U_ORIGIN1;
        gib.state.number = 2;
        gib.state.modelindex[0] = 5;
        gib.state.origin[0] = gib_x;
        Entity_Update moved;
        moved.bits = U_ORIGIN1;
        moved.state.number = 3;
        moved.state.origin[0] = serverframe;
        b.packetentities({gib, moved});
        return b.bytes();
    };
    analyse(frame_with_gib(101, 100, 40));
    ASSERT_TRUE(record_demo("gibs.dm2"));
    analyse(frame_with_gib(102, 101, 48));
    q2->settings.gibfilter = 0;
    analyse(frame_with_gib(103, 102, 56));
    const Demo_File d = recorded();
    ASSERT_EQ(d.error, "") << d.error;
    Client player(free_udp_port());
    std::vector<int> gib_seen;  // per frame: entity 2's origin, 0 while absent
    for (const Bytes& b : d.blocks) {
        const std::size_t frames = player.frames.size();
        player.replay(b);
        if (player.frames.size() > frames)
            gib_seen.push_back(player.entities.count(2) ? player.entities[2].origin[0] : 0);
    }
    EXPECT_EQ(gib_seen, (std::vector<int>{0, 0, 56}));
    EXPECT_EQ(player.entities[2].modelindex[0], 5);
    EXPECT_EQ(player.entities[3].origin[0], 103);
    EXPECT_EQ(player.bad_removals, 0);
    EXPECT_EQ(player.unknown_delta_frames, 0);
}

// A print split over messages reaches the player joined, the recording as
// the server sent it.
TEST_F(Q2Demo, SplitPrintIsRecordedAsReceived)
{
    sign_on(0, 2);
    ASSERT_TRUE(record_demo("prints.dm2"));
    const std::size_t opening = read_demo_file(p->demo_file_name).blocks.size();
    Message_Builder split;
    split.print(2, "hel").print(2, "lo\n");
    EXPECT_EQ(analyse(split.bytes()), Message_Builder().print(2, "hello\n").bytes());
    const Demo_File d = recorded();
    ASSERT_EQ(d.error, "") << d.error;
    ASSERT_EQ(d.blocks.size(), opening + 1);
    EXPECT_EQ(d.blocks[opening], split.bytes());
}

// The recording ends at the end of the map (a packet without a frame in
// the intermission), when the recorder leaves its server, and when the
// recorder leaves the proxy; each leaves a file that ends with -1.
TEST_F(Q2Demo, MapEndLeavingAndRemovalEndTheRecording)
{
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        sign_on(3, 3);
        ASSERT_TRUE(record_demo(nullptr));
        const std::string path = p->demo_file_name;
        p->client_queue_length = 0;
        if (way == 0) {
            p->map_started = 1;
            q2->player_state.pm_type = 4;
            analyse(Message_Builder().stufftext("changing\n").bytes());
            EXPECT_FALSE(demo_recording());
            const std::vector<std::string> said = proxy_messages();
            EXPECT_NE(std::find(said.begin(), said.end(), "recording stopped ...\n"), said.end());
            q2->player_state.pm_type = 0;
        } else if (way == 1) {
            p->state = CLIENT_CONNECTED;
            demo_check_connection();
            EXPECT_FALSE(demo_recording());
            p->state = CLIENT_CONNECTED_TO_SERVER;
        } else {
            // Another client relays meanwhile: its packets stay out.
            Client_Profile* other = add_test_client(27902, 1);
            client = other;
            q2 = other->q2_data;
            demo_check_connection();
            EXPECT_TRUE(demo_recording());
            serve();
            remove_client(0);
            EXPECT_FALSE(demo_recording());
            p = other;
            serve();
            p->record_dir = dir.c_str();
            p->state = CLIENT_CONNECTED_TO_SERVER;
        }
        const Demo_File d = read_demo_file(path);
        EXPECT_EQ(d.error, "") << d.error;
        EXPECT_TRUE(d.ended);
    }
}

// The three commands and their answers; a failed .record shows even with
// echo off.
TEST_F(Q2Demo, RecordStopAndEasyrecordAnswer)
{
    sign_on(3, 3);
    auto run = [&](int id, const char* argument) {
        std::string copy = argument != nullptr ? argument : "";
        execute_command(id, argument != nullptr ? copy.data() : nullptr);
        const std::vector<std::string> said = proxy_messages();
        return said.empty() ? std::string() : said.back();
    };
    EXPECT_EQ(run(114, nullptr), "not recording a demo!\n");
    EXPECT_EQ(run(115, nullptr), "not recording a demo!\n");
    EXPECT_EQ(run(114, "../escape.dm2"), "error opening '../escape.dm2' for write!\n");
    EXPECT_EQ(run(114, "duel.dm2"), "recording to '" + dir + "/duel.dm2'\n");
    EXPECT_EQ(run(114, nullptr), "recording to '" + dir + "/duel.dm2'!\n");
    p->settings.echo = 0;
    EXPECT_EQ(run(114, "other.dm2"), "already recording to '" + dir + "/duel.dm2'!\n");
    p->settings.echo = 1;
    EXPECT_EQ(run(116, nullptr), "recording to '" + dir + "/demo_0.dm2'\n");
    EXPECT_TRUE(ends_with(read_file(dir + "/duel.dm2"), std::string(4, '\xFF')));
    EXPECT_EQ(run(115, nullptr), "recording stopped\n");
    EXPECT_EQ(run(114, "duel.dm2"), "recording to '" + dir + "/duel_1.dm2'\n");
}

// A short recording of q2pro (the fixture) reads as the game's demo player
// reads it, and every block goes whole through the proxy's own analyser:
// for a client without filters each is rebuilt into the bytes it holds.
TEST_F(Q2Demo, ShortRecordingReadsWholeThroughTheAnalyser)
{
    const Demo_File d = read_demo(q2_q2pro_demo);
    ASSERT_EQ(d.error, "") << d.error;
    ASSERT_TRUE(d.ended);
    ASSERT_EQ(d.parsed[0].messages.at(0).code, svc_serverdata);
    p->settings.cchat = 0;
    p->settings.clock = 0;
    int frames = 0;
    for (std::size_t b = 0; b < d.blocks.size(); ++b) {
        const Bytes rebuilt = without_explosion_sound(analyse(d.blocks[b]));
        EXPECT_EQ(rebuilt, d.blocks[b]) << "block " << b;
        frames += q2->frame_seen;
        p->client_queue_length = 0;
    }
    EXPECT_GT(frames, 10);
    EXPECT_EQ(q2->configstrings[33], std::string("maps/room.bsp"));
}
