// Pointing: the aim windows, the choice between targets, the view across
// the 180-degree line and the servers that forbid pointing; the vicinity
// counts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/common.h"
#include "core/core_fixture.h"
#include "messaging/locations.h"
#include "messaging/pointing.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "quakeworld/model_names.h"

namespace {

// A target at distance d in the direction yaw, pitch (degrees, Quake's
// sense: positive pitch looks down).
struct Offset {
    double dx, dy, dz;
};
Offset toward(double yaw, double pitch, double d)
{
    const double y = yaw * std::numbers::pi / 180, p = pitch * std::numbers::pi / 180;
    return {d * std::cos(p) * std::cos(y), d * std::cos(p) * std::sin(y), -d * std::sin(p)};
}

void free_rows(Model_Names* table)
{
    for (int i = 0; i < model_name_rows; ++i) {
        own_free(&table[i].model);
        own_free(&table[i].short_name);
        own_free(&table[i].long_name);
    }
}

struct Aim_Case {
    const char* what;
    Offset target;
    double view_yaw, view_pitch;
    bool found;
};

TEST(PointingMain, WindowsAroundTheView)
{
    const Aim_Case cases[] = {
        {"straight ahead", {800, 0, 0}, 0, 0, true},
        {"39.9 degrees off in yaw", {800, 0, 0}, 39.9, 0, true},
        {"40 degrees off in yaw", {800, 0, 0}, 40.0, 0, false},
        {"40 degrees off in pitch", {800, 0, 0}, 0, 40.0, false},
        {"behind", {-800, 0, 0}, 0, 0, false},
        // The view across the 180-degree line sees what lies just beyond it.
        {"yaw 179 seen from -179", toward(179, 0, 800), -179, 0, true},
        {"yaw -170 seen from 175", toward(-170, 0, 800), 175, 0, true},
        // A target high above in the view's direction: the yaw comes from
        // the horizontal offset, so looking up at it finds it.
        {"45 degrees up, looked at", toward(30, -45, 800), 30, -45, true},
        {"steep and aside", toward(60, -70, 800), 0, -70, false},
        {"straight below", {0, 0, -800}, 0, 80, true},
        {"the own spot", {0, 0, 0}, 0, 0, false},
    };
    for (const Aim_Case& c : cases) {
        Aim_Best best;
        EXPECT_EQ(pointing_main(c.target.dx, c.target.dy, c.target.dz, c.view_yaw, c.view_pitch, best.a, best.b,
                                best.distance),
                  c.found)
            << c.what;
    }
}

TEST(PointingMain, TheBestAimWinsAndTiesKeepTheEarlier)
{
    Aim_Best best;
    const Offset off = toward(10, 0, 800);
    ASSERT_TRUE(pointing_main(off.dx, off.dy, off.dz, 0, 0, best.a, best.b, best.distance));
    EXPECT_NEAR(best.a, 10, 1e-9);
    EXPECT_NEAR(best.distance, 800, 1e-9);
    // Straight ahead at the same distance beats 10 degrees off.
    EXPECT_TRUE(pointing_main(800, 0, 0, 0, 0, best.a, best.b, best.distance));
    // Farther straight ahead loses; nearer wins.
    EXPECT_FALSE(pointing_main(1600, 0, 0, 0, 0, best.a, best.b, best.distance));
    EXPECT_TRUE(pointing_main(400, 0, 0, 0, 0, best.a, best.b, best.distance));
    // An equal score keeps the earlier target, and the best stays.
    EXPECT_FALSE(pointing_main(400, 0, 0, 0, 0, best.a, best.b, best.distance));
    EXPECT_NEAR(best.distance, 400, 1e-9);
    EXPECT_EQ(best.a, 0);
    EXPECT_EQ(best.b, 0);
}

TEST(PointingMain, ProtocolAnglesInDegrees)
{
    EXPECT_EQ(angle_degrees(0), 0);
    EXPECT_EQ(angle_degrees(16384), 90);
    EXPECT_EQ(angle_degrees(-32768), -180);
    EXPECT_EQ(angle_degrees(static_cast<i16>(0xC000)), -90);
}

class Qw_Pointing_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_packet_time = 1000;
        p = add_test_client(27001, 0);
        client = p;
        qw = p->qw_data;
        qw_init_game_data(p);
        p->player_num = 0;
        qw_model_names[0] = {own_strdup("progs/armor.mdl"), own_strdup("GA"), own_strdup("Green Armor"), 255, 1, 0};
        qw_model_names[1] = {own_strdup("progs/g_rock2.mdl"), own_strdup("RL"), own_strdup("Rocket Launcher"), 255,
                             0, 0};
        qw_model_name_number = 2;
        qw->model_rows[0] = 0;  // model 1: the armour
        qw->model_rows[1] = 1;  // model 2: the launcher
        // model 3 has no row.
    }
    void TearDown() override
    {
        free_rows(qw_model_names);
        remove_all_clients();
        client = nullptr;
        qw = nullptr;
    }
    void entity(int number, int model, int x, int y)
    {
        QW_Entity& e = qw->entities[number];
        e.modelindex = static_cast<u8>(model);
        e.origin[0] = static_cast<i16>(x);
        e.origin[1] = static_cast<i16>(y);
        QW_Frame& f = qw->frames[qw->frame_slot];
        f.entities[f.count++] = static_cast<u16>(number);
    }
    Client_Profile* p = nullptr;
};

TEST_F(Qw_Pointing_Test, EntitiesPlayersHiddenArmourAndFpd)
{
    EXPECT_EQ(qw_pointing_entity_nr(true, true), -1);
    entity(20, 1, 800, 0);     // armour straight ahead
    entity(21, 3, 400, 0);     // unknown model, nearer and ahead
    entity(22, 2, 800, 300);   // launcher 20 degrees off
    EXPECT_EQ(qw_pointing_entity_nr(false, false), 20);
    EXPECT_EQ(qw_pointing_entity_nr(true, false), 21);
    for (int dm : {2, 3, 5}) {
        qw->deathmatch = static_cast<u8>(dm);
        EXPECT_EQ(qw_pointing_entity_nr(false, false), 22) << "deathmatch " << dm;
    }
    for (int dm : {1, 4}) {
        qw->deathmatch = static_cast<u8>(dm);
        EXPECT_EQ(qw_pointing_entity_nr(false, false), 20) << "deathmatch " << dm;
    }
    // A live player nearer in the same line is the last winner; the own
    // slot and the dead are never aimed at.
    qw->players[0] = {};
    qw->players[0].active = 1;
    qw->players[5].active = 1;
    qw->player_states[5].origin[0] = 200;
    EXPECT_EQ(qw_pointing_entity_nr(false, true), 10005);
    qw->player_states[5].dead = 1;
    EXPECT_EQ(qw_pointing_entity_nr(false, true), 20);
    // A server that forbids it: no entity, but the marks still answer.
    qw->fpd = 0x80;
    EXPECT_EQ(qw_pointing_entity_nr(true, true), -1);
    EXPECT_STREQ(location_pointing(), "");
    locations_pool[0].file_name = own_strdup("box.loc");
    p->location_slot = 0;
    ASSERT_TRUE(add_mark("ahead", 800, 0, 0, false));
    ASSERT_TRUE(add_mark("aside", 0, 800, 0, false));
    EXPECT_STREQ(location_pointing(), "ahead");
    p->angles[1] = 16384;  // looking along y
    EXPECT_STREQ(location_pointing(), "aside");
    p->angles[1] = -16384;
    EXPECT_STREQ(location_pointing(), "");
}

TEST_F(Qw_Pointing_Test, PlayersInTheVicinity)
{
    EXPECT_EQ(qw_teammates_in_vicinity(), 0);
    auto player = [&](int slot, bool teammate, bool dead, bool seen) {
        QW_Player& pl = qw->players[slot];
        pl.active = 1;
        pl.teammate = teammate;
        qw->player_states[slot].dead = dead;
        if (seen)
            qw->seen_players |= 1u << slot;
        else
            qw->seen_players &= ~(1u << slot);
    };
    player(0, true, false, true);   // the own player
    player(1, true, false, true);
    player(2, false, false, true);
    player(3, false, false, true);
    player(4, false, true, true);   // dead
    player(5, false, false, false); // not in this packet
    player(6, true, false, false);
    EXPECT_EQ(qw_teammates_in_vicinity(), 2);
    EXPECT_EQ(qw_enemies_in_vicinity(), 2);
}

class Q2_Pointing_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_packet_time = 1000;
        p = add_test_client(27901, 1);
        client = p;
        q2 = p->q2_data;
        q2_init_game_data(*p, true);
        p->player_num = 1;
        q2_model_names[0] = {own_strdup("models/items/quaddama/tris.md2"), own_strdup("QD"), own_strdup("Quad"),
                             255, 0, 0};
        q2_model_name_number = 1;
        q2->configstring_rows[32 + 7] = 0;  // model 7: the quad
    }
    void TearDown() override
    {
        free_rows(q2_model_names);
        remove_all_clients();
        client = nullptr;
        q2 = nullptr;
    }
    void entity(int number, int model, int x, int y, u32 skin = 0, u16 solid = 0)
    {
        Q2_Entity& e = q2->entities[number];
        e.modelindex[0] = static_cast<u8>(model);
        e.origin[0] = static_cast<i16>(x);
        e.origin[1] = static_cast<i16>(y);
        e.skinnum = skin;
        e.solid = solid;
        Q2_Frame& f = q2->frames[q2->frame_slot];
        f.entities[f.count++] = static_cast<u16>(number);
    }
    Client_Profile* p = nullptr;
};

TEST_F(Q2_Pointing_Test, EntitiesPlayersAndTheServerFlag)
{
    entity(1, 255, -800, 0, 1, 0x1234);    // the own player, behind the view
    entity(10, 9, 300, 0);                 // a model without a row
    entity(11, 7, 800, 100);               // the quad
    EXPECT_EQ(q2_pointing_entity_nr(false), 11);
    EXPECT_EQ(q2_pointing_entity_nr(true), 10);
    entity(12, 255, 900, 0, 0x0302, 0x1234);  // player 2
    EXPECT_EQ(q2_pointing_entity_nr(false), 12);
    q2->server_flags = 0x04000000;
    EXPECT_EQ(q2_pointing_entity_nr(true), -1);

    // Vicinity: the player entities of the frame, the own one included.
    q2->players[1].teammate = 1;
    entity(13, 255, 0, 900, 3, 0x10);
    entity(14, 255, 0, 900, 4, 0);         // not solid: no player
    q2->players[3].teammate = 1;
    EXPECT_EQ(q2_teammates_in_vicinity(), 2);
    EXPECT_EQ(q2_enemies_in_vicinity(), 1);
}

} // namespace
