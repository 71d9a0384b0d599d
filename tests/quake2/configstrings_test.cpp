// Quake 2 configstrings through the server analyser: the copies at the
// bounds of the table, the model rows, the proxy's explosion sound, the
// player skins with their forced texts, and the team rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common.h"
#include "quake2/configstrings.h"
#include "quake2/teams.h"
#include "quakeworld/model_names.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Message_Builder;
using q2test::cat;

namespace {

class Q2Configstrings : public Q2_Profile_Test {
protected:
    void SetUp() override
    {
        Q2_Profile_Test::SetUp();
        p->player_num = 0;
        q2_init_game_data(*p, true);
    }
    void TearDown() override
    {
        for (int i = 0; i < q2_model_name_number; ++i)
            own_free(&q2_model_names[i].model);
        q2_model_name_number = 0;
        Q2_Profile_Test::TearDown();
    }
    static Bytes cs(int index, const std::string& text) { return Message_Builder().configstring(index, text).bytes(); }
    void force(char** setting, const char* skin)
    {
        own_free(setting);
        if (skin != nullptr)
            *setting = own_strdup(skin);
    }
};

} // namespace

// Each configstring at the bounds of the table is kept and passed on; one
// past the table ends the packet. A sound at the last sound slot leaves no
// room for the proxy's explosion sound: none is written into the first
// image slot, and the explosion styles keep the server's explosion.
TEST_F(Q2Configstrings, RowsAtTheBoundsOfTheTable)
{
    const Bytes nop = {6};
    struct Case {
        const char* what;
        Bytes in, out;
        int kept;  // index whose copy holds "x", -1 none
    };
    const Bytes rocket = {3, 7, 1, 2, 3, 4, 5, 6};
    for (const Case& c : std::vector<Case>{
             {"index 0", cat({cs(0, "x"), nop}), cat({cs(0, "x"), nop}), 0},
             {"index 2079", cat({cs(2079, "x"), nop}), cat({cs(2079, "x"), nop}), 2079},
             {"index 2080 ends the packet", cat({nop, cs(2080, "x"), nop}), nop, -1},
             {"last sound, then the first image: nothing added",
              cat({cs(542, "a.wav"), cs(543, "x"), cs(544, "i_health")}),
              cat({cs(542, "a.wav"), cs(543, "x"), cs(544, "i_health")}), 543},
         }) {
        q2_init_game_data(*p, true);
        EXPECT_EQ(analyse(c.in), c.out) << c.what;
        if (c.kept >= 0) {
            ASSERT_NE(q2->configstrings[c.kept], nullptr) << c.what;
            EXPECT_STREQ(q2->configstrings[c.kept], "x") << c.what;
        }
    }
    EXPECT_EQ(q2->explosion_sound, 0);
    EXPECT_EQ(q2->configstring_rows[544], 0xFF);  // no table: no row
    q2->settings.explosion_style = 1;
    EXPECT_EQ(analyse(rocket), rocket);

    // An empty configstring clears the copy.
    analyse(cs(2079, "x"));
    analyse(cs(2079, ""));
    EXPECT_EQ(q2->configstrings[2079], nullptr);
}

// After the server's last sound the proxy names its own explosion sound in
// the next slot, just before the configstring that follows the sounds, and
// the explosion styles play it.
TEST_F(Q2Configstrings, ExplosionSoundGoesIntoTheNextSoundSlot)
{
    Bytes sounds;
    for (int i = 288; i <= 300; ++i)
        sounds = cat({sounds, cs(i, "s" + std::to_string(i))});
    const Bytes out = analyse(cat({sounds, cs(544, "i_health")}));
    EXPECT_EQ(out, cat({sounds, cs(301, "weapons/rocklx1a.wav"), cs(544, "i_health")}));
    EXPECT_EQ(q2->explosion_sound, 13);
    // Once only: the next configstring is no sound after a sound.
    EXPECT_EQ(analyse(cs(545, "i_ammo")), cs(545, "i_ammo"));

    q2->settings.explosion_style = 1;
    const Bytes rocket = {3, 7, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(analyse(rocket), Bytes({3, 42, 1, 2, 3, 4, 5, 6, 0x8F, 9, 4, 13, 1, 2, 3, 4, 5, 6}));

    // A sound the server names later in the game takes that slot: the
    // explosions keep the server's until the proxy's sound follows again.
    EXPECT_EQ(analyse(cs(301, "misc/power1.wav")), cs(301, "misc/power1.wav"));
    EXPECT_EQ(q2->explosion_sound, 0);
    EXPECT_EQ(analyse(rocket), rocket);
    EXPECT_EQ(analyse(cs(546, "i_powershield")), cat({cs(302, "weapons/rocklx1a.wav"), cs(546, "i_powershield")}));
    EXPECT_EQ(q2->explosion_sound, 14);

    // A client that is a proxy gets the server's stream as it stands.
    q2_init_game_data(*p, true);
    p->client_is_proxy = 1;
    EXPECT_EQ(analyse(cat({sounds, cs(544, "i_health")})), cat({sounds, cs(544, "i_health")}));
}

// Models and images find their rows of the model-name table (a row of the
// game directory first), gib models and CTF techs are noted.
TEST_F(Q2Configstrings, ModelRowsGibsAndTechs)
{
    q2_model_names[0].model = own_strdup("models/items/x/tris.md2");
    q2_model_names[1].model = own_strdup("ctf/models/items/x/tris.md2");
    q2_model_names[2].model = own_strdup("i_health");
    q2_model_name_number = 3;
    std::snprintf(p->gamedir, sizeof p->gamedir, "ctf");
    q2->ctf = 1;
    analyse(cat({cs(40, "models/items/x/tris.md2"), cs(600, "i_health"), cs(41, "models/objects/gibs/gear/tris.md2"),
                 cs(1060, "Time Accel"), cs(1061, "AutoDoc")}));
    EXPECT_EQ(q2->configstring_rows[40], 1);
    EXPECT_EQ(q2->configstring_rows[600], 2);
    EXPECT_EQ(q2->configstring_rows[41], 0xFF);
    EXPECT_EQ(q2->gib_configstrings[10], 41);
    EXPECT_EQ(q2->tech_configstrings[2], 1060);
    EXPECT_EQ(q2->tech_configstrings[3], 1061);

    std::snprintf(p->gamedir, sizeof p->gamedir, "baseq2");
    analyse(cs(40, "models/items/x/tris.md2"));
    EXPECT_EQ(q2->configstring_rows[40], 0);
}

// The world model names the map; only a plain name under maps/ may later
// name a .loc file.
TEST_F(Q2Configstrings, WorldModelNamesAFileOnlyWhenPlain)
{
    struct Case {
        const char* world;
        const char* map;  // null: refused
    };
    for (const Case& c : std::vector<Case>{
             {"maps/q2dm1.bsp", "q2dm1"},
             {"maps/room", "room"},
             {"maps/../../etc/passwd", nullptr},
             {"maps/sub/q2dm1.bsp", nullptr},
             {"maps/sub\\q2dm1.bsp", nullptr},
             {"maps/c:q2dm1.bsp", nullptr},
             {"q2dm1.bsp", nullptr},
             {"maps/", nullptr},
         }) {
        q2->status_received = 1;
        analyse(cs(33, c.world));
        EXPECT_EQ(q2->status_received, 0) << c.world;
        const char* map = q2_map_for_path();
        if (c.map == nullptr)
            EXPECT_EQ(map, nullptr) << c.world;
        else
            EXPECT_STREQ(map, c.map) << c.world;
    }
}

// A player-skin text splits into name, model and skin.
TEST_F(Q2Configstrings, SkinTextSplitsIntoNameModelAndSkin)
{
    struct Case {
        const char* text;
        const char* name;
        const char* model;
        const char* skin;
    };
    const std::string long_name(300, 'n');
    const std::string long_text = long_name + "\\male/grunt";
    for (const Case& c : std::vector<Case>{
             {"bob\\male/grunt", "bob", "male", "grunt"},
             {"bob", "bob", nullptr, nullptr},
             {"bob\\male", "bob", "male", nullptr},
             {"bob\\male/", "bob", "male", ""},
             {"\\male/grunt", "", "male", "grunt"},
             {"bob\\cyborg/ps9000/x", "bob", "cyborg", "ps9000/x"},
             {long_text.c_str(), long_name.c_str(), "male", "grunt"},
         }) {
        analyse(cs(1312 + 3, c.text));
        const Q2_Player& pl = q2->players[3];
        auto same = [](const char* got, const char* want) {
            return want == nullptr ? got == nullptr : (got != nullptr && std::string(got) == want);
        };
        EXPECT_TRUE(same(pl.name, c.name)) << c.text;
        EXPECT_TRUE(same(pl.model, c.model)) << c.text;
        EXPECT_TRUE(same(pl.skin, c.skin)) << c.text;
        EXPECT_EQ(q2->player_count, 4);
        EXPECT_EQ(p->last_joined_player, 3);
    }
}

// The skin the client sees: the forced team or enemy skin behind the name,
// cut to its buffer, or the server's text where nothing is forced or the
// server forbids it.
TEST_F(Q2Configstrings, ForcedSkinsReachTheClient)
{
    force(&q2->settings.teamskin, "male/cipher");
    const std::string long_skin(400, 's');
    struct Case {
        const char* what;
        u32 flags;
        const char* enemyskin;
        std::string text, shown;
    };
    for (const Case& c : std::vector<Case>{
             {"enemy", 0, "female/athena", "bob\\male/grunt", "bob\\female/athena"},
             {"enemy, nothing forced", 0, nullptr, "bob\\male/grunt", "bob\\male/grunt"},
             {"teammate by skin", 0x40, "female/athena", "bob\\male/grunt", "bob\\male/cipher"},
             {"server forbids forcing", (1u << 27) | 0x40, "female/athena", "bob\\male/grunt", "bob\\male/grunt"},
             {"long skin cut to 255", 0, long_skin.c_str(), "bob\\male/grunt", ("bob\\" + long_skin).substr(0, 255)},
         }) {
        q2_init_game_data(*p, true);
        q2->server_flags = c.flags;
        force(&q2->settings.enemyskin, c.enemyskin);
        analyse(cs(1312, "me\\male/grunt"));
        EXPECT_EQ(analyse(cs(1313, c.text)), cs(1313, c.shown)) << c.what;
        ASSERT_NE(q2->players[1].skin_sent, nullptr);
        EXPECT_EQ(q2->players[1].skin_sent, c.shown) << c.what;
    }
}

// A changed forced skin reaches the client with the next server packet of
// a running game, once for each player whose text changed.
TEST_F(Q2Configstrings, ChangedSkinsAreSentAgainOnce)
{
    q2->server_flags = 0x40;
    analyse(cat({cs(1312, "me\\male/grunt"), cs(1313, "mate\\male/grunt"), cs(1314, "foe\\female/brianna")}));
    p->in_game = 1;
    p->client_queue_length = 0;
    force(&q2->settings.enemyskin, "female/athena");
    q2->skins_changed = 1;  // as the .enemyskin command does
    analyse({6});
    std::vector<Bytes> r = client_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], cs(1314, "foe\\female/athena"));
    EXPECT_EQ(q2->skins_changed, 0);
    p->client_queue_length = 0;
    q2->skins_changed = 1;
    analyse({6});
    EXPECT_TRUE(client_records().empty());
}

// Who is on the own player's team.
TEST_F(Q2Configstrings, TeamDetection)
{
    struct Case {
        const char* what;
        u32 flags;
        u8 ctf, by_model, wf;
        const char *own, *other;
        bool mates;
    };
    for (const Case& c : std::vector<Case>{
             {"no team rule", 0, 0, 0, 0, "a\\male/grunt", "b\\male/grunt", false},
             {"same skin, other model", 0x40, 0, 0, 0, "a\\male/grunt", "b\\female/grunt", true},
             {"other skin", 0x40, 0, 0, 0, "a\\male/grunt", "b\\male/cipher", false},
             {"by model", 0x80, 0, 0, 0, "a\\male/grunt", "b\\male/cipher", true},
             {"other model", 0x80, 0, 0, 0, "a\\male/grunt", "b\\female/grunt", false},
             {"ctf tells by skin", 0, 1, 0, 0, "a\\male/ctf_r", "b\\male/ctf_r", true},
             {"by-model mod", 0, 0, 1, 0, "a\\male/x", "b\\male/y", true},
             {"server flags before the mod", 0x80, 1, 0, 0, "a\\male/x", "b\\male/y", true},
             {"wf: last characters", 0, 0, 0, 1, "a\\male/red1", "b\\female/blue1", true},
             {"wf: other characters", 0, 0, 0, 1, "a\\male/reda", "b\\male/redb", false},
             {"wf: one character", 0, 0, 0, 1, "a\\male/1", "b\\male/1", false},
             {"no skin", 0x40, 0, 0, 0, "a\\male", "b\\male", false},
         }) {
        q2_init_game_data(*p, true);
        q2->server_flags = c.flags;
        q2->ctf = c.ctf;
        q2->teamplay_by_model = c.by_model;
        q2->weapons_factory = c.wf;
        analyse(cat({cs(1312, c.own), cs(1313, c.other)}));
        EXPECT_EQ(q2->players[1].teammate, c.mates ? 1 : 0) << c.what;
        EXPECT_EQ(q2_compare_team(0, 1), c.mates) << c.what;
        EXPECT_TRUE(q2_compare_team(1, 1)) << c.what;
    }
    EXPECT_FALSE(q2_compare_team(0, 5));    // an empty slot
    EXPECT_FALSE(q2_compare_team(0, 256));  // past the table
    EXPECT_FALSE(q2_compare_team(-1, 0));

    // The own player's skin arriving later recomputes the others.
    q2_init_game_data(*p, true);
    q2->server_flags = 0x40;
    analyse(cat({cs(1313, "b\\male/grunt"), cs(1314, "c\\female/x")}));
    EXPECT_EQ(q2->players[1].teammate, 0);
    analyse(cs(1312, "a\\male/grunt"));
    EXPECT_EQ(q2->players[1].teammate, 1);
    EXPECT_EQ(q2->players[2].teammate, 0);
    EXPECT_EQ(q2->skins_changed, 1);
}
