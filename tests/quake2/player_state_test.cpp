// The Quake 2 player state: the playerinfo message read and written again
// with the view filters and the forced layout stat, its triggers, the
// complete message for observers, and the putaway rule that reads the
// server's layout stat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "core/common.h"
#include "core/config.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quake2/player_state.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Message_Builder;
using q2test::Player_State;

namespace {

class Q2Player : public Q2_Profile_Test {
protected:
    void SetUp() override
    {
        Q2_Profile_Test::SetUp();
        p->settings.clock = 0;
        p->settings.cchat = 0;
        debug_mode2 = 0;
    }
    Bytes info(const Player_State& ps)
    {
        Message_Builder b;
        b.playerinfo(ps);
        return b.bytes();
    }
    // The player state the client reads from the rebuilt message.
    Player_State seen(const Player_State& ps)
    {
        const Bytes out = analyse(info(ps));
        q2test::Server_Parse_Result r = q2test::parse_server_messages(out);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.messages.size(), 1u);
        return r.messages.empty() ? Player_State{} : r.messages.front().player;
    }
    std::vector<std::string> stuffed() const
    {
        std::vector<std::string> out;
        for (const Bytes& r : client_records())
            if (!r.empty() && r[0] == q2_svc_stufftext)
                out.push_back(record_text(r, 1));
        return out;
    }
};

Player_State everything()
{
    using namespace q2test;
    Player_State ps;
    ps.flags = 0x7FFF;
    ps.pm_type = 2;
    ps.origin = {-100, 200, -300};
    ps.velocity = {1, -2, 3};
    ps.pm_time = 7;
    ps.pm_flags = 0x21;
    ps.gravity = 800;
    ps.delta_angles = {-5, 6, -7};
    ps.viewoffset = {-1, 2, 22};
    ps.viewangles = {100, -200, 300};
    ps.kick_angles = {-3, 4, -5};
    ps.gunindex = 9;
    ps.gunframe = 33;
    ps.gunoffset = {-1, 1, -2};
    ps.gunangles = {2, -3, 4};
    ps.blend = {255, 128, 1, 200};
    ps.fov = 110;
    ps.rdflags = 2;
    ps.statbits = 0x80002003;
    ps.stats[0] = 12;
    ps.stats[1] = 100;
    ps.stats[13] = 0;
    ps.stats[31] = -5;
    return ps;
}

} // namespace

// With the filters off the rebuilt message is the received one, every field
// is kept, and stats that are absent keep their values.
TEST_F(Q2Player, RebuiltPlayerinfoEqualsTheReceived)
{
    const Player_State ps = everything();
    EXPECT_EQ(analyse(info(ps)), info(ps));
    EXPECT_EQ(p->origin[0], -100);
    EXPECT_EQ(p->angles[2], 300);
    EXPECT_EQ(q2->player_state.viewoffset[2], 22);
    Player_State stats_only;
    stats_only.statbits = 1u << 0;
    stats_only.stats[0] = 3;
    EXPECT_EQ(analyse(info(stats_only)), info(stats_only));
    EXPECT_EQ(q2->player_state.stats[1], 100);
    EXPECT_EQ(q2->player_state.stats[0], 3);
}

// Kick, blend and fov filters, with and without the server's restriction
// and the debug override.
TEST_F(Q2Player, ViewFilters)
{
    using namespace q2test;
    struct Row {
        u8 kick, blend, fov;
        u32 server_flags;
        u8 debug;
        bool kick_seen, blend_seen;
        int fov_seen;
    };
    const Row rows[] = {
        {1, 0, 0, 0, 0, false, true, 110},
        {0, 1, 0, 0, 0, true, false, 110},
        {0, 0, 1, 0, 0, true, true, 95},
        {1, 1, 1, q2_flag_no_view_filter, 0, true, true, 110},
        {1, 1, 1, q2_flag_no_view_filter, 1, true, true, 95},  // only the fov is forced
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.kick) << int(row.blend) << int(row.fov) << " " << int(row.debug));
        q2->settings.kickfilter = row.kick;
        q2->settings.blendfilter = row.blend;
        q2->settings.fovfilter = row.fov;
        q2->server_flags = row.server_flags;
        q2->fov = 95;
        debug_mode2 = row.debug;
        const Player_State out = seen(everything());
        EXPECT_EQ((out.flags & PS_KICKANGLES) != 0, row.kick_seen);
        EXPECT_EQ((out.flags & PS_BLEND) != 0, row.blend_seen);
        EXPECT_EQ(out.fov, row.fov_seen);
        EXPECT_EQ(out.stats, everything().stats);
    }
    // A message without fov gains the client's own with the fov filter.
    q2->settings.fovfilter = 1;
    q2->server_flags = 0;
    Player_State bare;
    bare.flags = PS_M_TYPE;
    const Player_State out = seen(bare);
    EXPECT_NE(out.flags & PS_FOV, 0);
    EXPECT_EQ(out.fov, 95);
}

// The proxy's own layout: stat 13 forced to 1 while the clock or the
// centerprinted chat is on, and the server's value written once when the
// forcing ends.
TEST_F(Q2Player, LayoutStatIsForcedAndGivenBack)
{
    Player_State ps;
    ps.statbits = 1u << 1;
    ps.stats[1] = 100;
    p->settings.cchat = 1;
    analyse(info(ps));  // the stats decide the layout
    Player_State out = seen(ps);
    EXPECT_NE(out.statbits & (1u << 13), 0u);
    EXPECT_EQ(out.stats[13], 1);
    EXPECT_EQ(p->layout_wanted, 1);
    // An inventory (stat 13 of 2) is the server's own layout.
    Player_State inventory = ps;
    inventory.statbits |= 1u << 13;
    inventory.stats[13] = 2;
    out = seen(inventory);
    EXPECT_EQ(p->layout_wanted, 0);
    EXPECT_EQ(out.stats[13], 2);
    // The inventory closes: forced again.
    Player_State closed = inventory;
    closed.stats[13] = 0;
    out = seen(closed);
    EXPECT_EQ(p->layout_wanted, 1);
    EXPECT_EQ(out.stats[13], 1);
    // The forcing ends without a stat 13 from the server: its stored value
    // goes once, then the messages pass as received.
    p->settings.cchat = 0;
    out = seen(ps);
    EXPECT_EQ(p->layout_wanted, 0);
    EXPECT_NE(out.statbits & (1u << 13), 0u);
    EXPECT_EQ(out.stats[13], 0);
    EXPECT_EQ(analyse(info(ps)), info(ps));
}

// The forcing ends while the client's frames still hold the forced value:
// every frame compressed against one of them gets the server's value
// written, until the server compresses against a frame that carried it; a
// frame sent whole needs none. Before, the server's value went once, and a
// client that then got frames compressed against older ones kept the
// proxy's last layout on its screen for good.
TEST_F(Q2Player, LayoutStatGoesBackUntilTheClientsFramesHoldIt)
{
    Player_State ps;
    ps.statbits = 1u << 1;
    ps.stats[1] = 100;
    struct Frame {
        i32 serverframe, deltaframe;
        bool stat_written;
    };
    struct Row {
        const char* name;
        std::vector<Frame> frames;
    };
    const Row rows[] = {
        // The client acknowledges the frames late: two more frames still
        // come compressed against forced ones.
        {"late acknowledge", {{200, 198, true}, {201, 199, true}, {202, 199, true}, {203, 200, false}, {204, 203, false}}},
        {"prompt acknowledge", {{200, 199, true}, {201, 200, false}, {202, 201, false}}},
        {"frame sent whole", {{200, 199, true}, {201, -1, false}, {202, 201, false}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        p->settings.clock = 1;
        q2->serverframe = 199;
        q2->deltaframe = 198;
        analyse(info(ps));  // the stats decide the layout
        ASSERT_EQ(seen(ps).stats[13], 1);
        p->settings.clock = 0;  // ".clock off"
        for (const Frame& f : row.frames) {
            SCOPED_TRACE(testing::Message() << "frame " << f.serverframe << " against " << f.deltaframe);
            q2->serverframe = f.serverframe;
            q2->deltaframe = f.deltaframe;
            const Player_State out = seen(ps);
            EXPECT_EQ(p->layout_wanted, 0);
            EXPECT_EQ((out.statbits & (1u << 13)) != 0, f.stat_written);
            EXPECT_EQ(out.stats[13], 0);
        }
    }
}

// Death, respawn and intermission triggers.
TEST_F(Q2Player, HealthAndIntermissionTriggers)
{
    p->settings.deathtrigger = 1;
    p->settings.respawntrigger = 1;
    q2->first_spawn = 1;  // as every map starts
    Player_State ps;
    ps.statbits = 1u << 1;
    ps.stats[1] = 100;
    analyse(info(ps));  // the first spawn of the map: no trigger
    ps.stats[1] = 0;
    analyse(info(ps));
    EXPECT_EQ(q2->death_pending, 0);  // counted at the end of the packet
    EXPECT_EQ(p->death_time, received_packet_time);
    ps.stats[1] = 100;
    analyse(info(ps));
    // Dying while watching another player calls nothing.
    ps.statbits |= 1u << 16;
    ps.stats[16] = 3;
    analyse(info(ps));
    ps.stats[1] = -40;
    analyse(info(ps));
    // A message without the health stat leaves health alone.
    Player_State no_health;
    no_health.flags = q2test::PS_M_TYPE;
    no_health.pm_type = q2_pm_freeze;
    p->map_started = 1;
    analyse(info(no_health));
    EXPECT_EQ(q2->player_state.stats[1], -40);
    EXPECT_EQ(stuffed(), (std::vector<std::string>{"p_death\n", "p_respawn\n", "p_mapend\n"}));
}

// The intermission's "p_mapend" and automatic frag list come once: an
// uncompressed frame starts the player state from zero and carries the
// freeze again, which is no new intermission. Only a freeze after another
// movement type is.
TEST_F(Q2Player, IntermissionTriggersOncePerIntermission)
{
    struct Frame {
        int deltaframe;
        int pm_type;  // -1: the playerinfo carries no movement type
    };
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        int announced;
    };
    const std::vector<Case> cases = {
        {"uncompressed frames of one intermission", {{-1, 0}, {-1, q2_pm_freeze}, {-1, q2_pm_freeze}, {-1, q2_pm_freeze}}, 1},
        {"compressed and uncompressed mixed", {{-1, 0}, {100, q2_pm_freeze}, {101, -1}, {-1, q2_pm_freeze}, {103, -1}}, 1},
        {"a freeze, play again, a freeze", {{-1, q2_pm_freeze}, {-1, 0}, {-1, q2_pm_freeze}}, 2},
    };
    p->settings.autolistfrags = 1;
    q2->player_count = 1;
    q2->players[0].name = own_strdup("Alpha");
    q2->configstrings[q2_cs_playerskins] = own_strdup("Alpha\\male/grunt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p->map_started = 1;
        q2->previous_pm_type = 0;
        q2->players[0].statistics.kills = 1;
        p->client_queue_length = 0;
        int serverframe = 100;
        for (const Frame& f : c.frames) {
            Message_Builder b;
            b.frame(serverframe, f.deltaframe);
            Player_State ps;
            if (f.pm_type >= 0) {
                ps.flags = q2test::PS_M_TYPE;
                ps.pm_type = f.pm_type;
            }
            b.playerinfo(ps).packetentities({});
            analyse(b.bytes());
            ++serverframe;
        }
        int mapends = 0;
        int lists = 0;
        for (const Bytes& r : client_records()) {
            const std::string text(r.begin(), r.end());
            if (!r.empty() && r[0] == q2_svc_stufftext && record_text(r, 1) == "p_mapend\n")
                ++mapends;
            if (text.find("Alpha") != std::string::npos)
                ++lists;
        }
        EXPECT_EQ(mapends, c.announced);
        EXPECT_EQ(lists, c.announced);
    }
}

// The complete message for observers and recordings.
TEST_F(Q2Player, CompleteMessageFromTheStoredState)
{
    using namespace q2test;
    u8 out[256];
    Message_Writer w(out, sizeof out);
    ASSERT_GT(q2_write_playerinfo_observer(w, false), 0);
    q2test::Server_Parse_Result r = q2test::parse_server_messages(out, w.size());
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].player.flags, PS_M_TYPE | PS_M_ORIGIN | PS_M_GRAVITY | PS_VIEWANGLES | PS_FOV);
    EXPECT_EQ(r.messages[0].player.pm_type, q2_pm_freeze);
    EXPECT_EQ(r.messages[0].player.statbits, 0u);

    analyse(info(everything()));
    Message_Writer again(out, sizeof out);
    ASSERT_GT(q2_write_playerinfo_observer(again, true), 0);
    r = q2test::parse_server_messages(out, again.size());
    ASSERT_EQ(r.messages.size(), 1u);
    Player_State expected = everything();
    expected.flags = 0x7FFF & ~PS_M_TYPE;
    expected.pm_type = 0;
    expected.statbits = 0x80000003;  // stat 13 is zero
    EXPECT_EQ(r.messages[0].player, expected);
    // No room: nothing written.
    Message_Writer small(out, 8);
    EXPECT_EQ(q2_write_playerinfo_observer(small, true), -1);
    EXPECT_EQ(small.size(), 0u);
}

// A cut playerinfo changes nothing and ends the packet.
TEST_F(Q2Player, CutPlayerinfoChangesNothing)
{
    p->settings.deathtrigger = 1;
    Player_State ps;
    ps.statbits = 1u << 1;
    ps.stats[1] = 100;
    analyse(info(ps));
    ps.stats[1] = 0;
    Bytes cut = info(ps);
    cut.pop_back();
    EXPECT_TRUE(analyse(cut).empty());
    EXPECT_EQ(q2->player_state.stats[1], 100);
    EXPECT_TRUE(stuffed().empty());
}

// "putaway" opens the game's main menu only while the server shows no
// layout of its own.
TEST_F(Q2Player, PutawayOpensTheMenuOnlyWithoutServerLayout)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    char text[16] = "putaway";
    EXPECT_EQ(analyse_console_command(text), nullptr);
    EXPECT_EQ(stuffed(), std::vector<std::string>{"menu_main\n"});
    q2->player_state.stats[13] = 1;
    char again[16] = "putaway";
    const char* forwarded = analyse_console_command(again);
    ASSERT_NE(forwarded, nullptr);
    EXPECT_STREQ(forwarded, "putaway");
    EXPECT_EQ(stuffed().size(), 1u);
}
