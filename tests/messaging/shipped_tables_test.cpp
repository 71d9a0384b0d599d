// The game tables the repository ships ("qwmodels.ini", "q2models.ini",
// "qwstats.ini", "q2stats.ini"): every row line of each file is taken, no
// row stands behind another that would always win, the games' own
// obituaries count the right players, and the model rows name the items.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "commands/command_fixture.h"
#include "messaging/macro_values.h"
#include "messaging/shipped_tables.h"
#include "messaging/statistics.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "quakeworld/model_names.h"

namespace {

// The lines of a file that are meant as rows: not empty, no comment.
int row_lines(const std::string& name)
{
    int rows = 0;
    std::string line;
    std::istringstream lines(shipped_table(name));
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#' && line.rfind("//", 0) != 0)
            ++rows;
    }
    return rows;
}

std::string text(const char* t) { return t != nullptr ? t : ""; }

void set_text(char** slot, const char* t)
{
    own_free(slot);
    *slot = own_strdup(t);
}

std::string counters(const Player_Statistics& s)
{
    return "Sc" + std::to_string(s.suicides) + " TF" + std::to_string(s.team_kills) + " TK" +
           std::to_string(s.team_deaths) + " KiE" + std::to_string(s.kills) + " KiA" + std::to_string(s.deaths);
}

struct Shipped_Tables_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        load_statistic_table(shipped_table_path("qwstats.ini").c_str(), qw_statistics_data, &qw_statistics_number);
        load_statistic_table(shipped_table_path("q2stats.ini").c_str(), q2_statistics_data, &q2_statistics_number);
        load_model_name_table(shipped_table_path("qwmodels.ini").c_str(), qw_model_names, &qw_model_name_number);
        load_model_name_table(shipped_table_path("q2models.ini").c_str(), q2_model_names, &q2_model_name_number);
    }
    void TearDown() override
    {
        load_statistic_table("", qw_statistics_data, &qw_statistics_number);
        load_statistic_table("", q2_statistics_data, &q2_statistics_number);
        load_model_name_table("", qw_model_names, &qw_model_name_number);
        load_model_name_table("", q2_model_names, &q2_model_name_number);
        Command_Test::TearDown();
    }
};

} // namespace

TEST(ShippedTables, EveryRowLineIsTakenAndNoRowHidesAnother)
{
    struct Case {
        const char* file;
        bool models;
        int at_least;  // rows the file must hold
    };
    const Case cases[] = {{"qwmodels.ini", true, 40}, {"q2models.ini", true, 60},
                          {"qwstats.ini", false, 60}, {"q2stats.ini", false, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = shipped_table_path(c.file);
        const int lines = row_lines(c.file);
        EXPECT_GE(lines, c.at_least);
        EXPECT_LT(lines, 255);
        u8 count = 0;
        if (c.models) {
            static Model_Names table[model_name_rows];
            const std::string answer = load_model_name_table(path.c_str(), table, &count);
            EXPECT_EQ(answer, std::to_string(lines) + " model names imported from '" + path + "'\n");
            ASSERT_EQ(count, lines);
            std::set<std::pair<std::string, int>> seen;
            for (int i = 0; i < count; ++i) {
                const Model_Names& row = table[i];
                SCOPED_TRACE(text(row.model));
                EXPECT_FALSE(text(row.model).empty());
                EXPECT_FALSE(text(row.long_name).empty());
                EXPECT_FALSE(text(row.short_name).empty());
                EXPECT_LE(row.took, 1);
                EXPECT_LE(row.dm_hidden, 1);
                // A model appears once per skin; rows of one model with
                // skins follow each other, and a model without skins once.
                EXPECT_TRUE(seen.insert({text(row.model), row.skin}).second);
                if (row.skin != 255 && i > 0 && text(table[i - 1].model) != text(row.model)) {
                    EXPECT_TRUE(seen.count({text(row.model), 255}) == 0);
                }
            }
            free_model_name_table(table, &count);
        } else {
            static Statistics_Data table[statistics_rows];
            const std::string answer = load_statistic_table(path.c_str(), table, &count);
            EXPECT_EQ(answer, std::to_string(lines) + " statistic data imported from '" + path + "'\n");
            ASSERT_EQ(count, lines);
            std::set<std::tuple<std::string, std::string, std::string>> seen;
            for (int i = 0; i < count; ++i) {
                const Statistics_Data& row = table[i];
                SCOPED_TRACE(text(row.middle));
                EXPECT_NE(row.middle, nullptr);
                const int type = row.flags & 7;
                EXPECT_TRUE(type == 1 || type == 2 || type == 4);
                const int order = row.flags & 24;
                EXPECT_TRUE(order == 8 || order == 16);
                // A suicide names one player.
                if (type == 2) {
                    EXPECT_NE(row.flags & 32, 0);
                }
                EXPECT_TRUE(seen.insert({text(row.prefix), text(row.middle), text(row.suffix)}).second);
                // A row whose texts stand at the start of a later row's,
                // without a suffix, would take that row's messages.
                for (int j = 0; j < i; ++j) {
                    const Statistics_Data& before = table[j];
                    if (before.suffix != nullptr || (before.flags & 32) != (row.flags & 32))
                        continue;
                    const bool shadows = text(before.prefix) == text(row.prefix) &&
                                         text(row.middle).rfind(text(before.middle), 0) == 0;
                    EXPECT_FALSE(shadows) << "behind " << text(before.middle);
                }
            }
            for (int i = 0; i < statistics_rows; ++i) {
                own_free(&table[i].gamedir);
                own_free(&table[i].prefix);
                own_free(&table[i].middle);
                own_free(&table[i].suffix);
            }
        }
    }
}

// The death messages as ktx and the Quake 2 game print them.
TEST_F(Shipped_Tables_Test, TheGamesObituariesCountTheRightPlayers)
{
    struct Case {
        int game;  // 0 QuakeWorld, 1 Quake 2
        const char* text;
        const char* first;   // counters of the player named first
        const char* second;  // of the player named second (an enemy) or the teammate
    };
    const char* none = "Sc0 TF0 TK0 KiE0 KiA0";
    const char* killed = "Sc0 TF0 TK0 KiE0 KiA1";
    const char* killer = "Sc0 TF0 TK0 KiE1 KiA0";
    const char* suicide = "Sc1 TF0 TK0 KiE0 KiA0";
    const char* team_killer = "Sc0 TF1 TK0 KiE0 KiA0";
    const char* team_killed = "Sc0 TF0 TK1 KiE0 KiA0";
    const Case cases[] = {
        {0, "beta rides alpha's rocket\n", killed, killer},
        {0, "beta was gibbed by alpha's rocket\n", killed, killer},
        {0, "beta was gibbed by alpha's grenade\n", killed, killer},
        {0, "beta eats alpha's pineapple\n", killed, killer},
        {0, "beta chewed on alpha's boomstick\n", killed, killer},
        {0, "beta ate 2 loads of alpha's buckshot\n", killed, killer},
        {0, "beta was ax-murdered by alpha\n", killed, killer},
        {0, "beta was nailed by alpha\n", killed, killer},
        {0, "beta accepts alpha's shaft\n", killed, killer},
        {0, "beta was telefragged by alpha\n", killed, killer},
        {0, "beta was brutalized by alpha's quad rocket\n", killed, killer},
        {0, "beta rips alpha a new one\n", killer, killed},
        {0, "beta suicides\n", suicide, none},
        {0, "beta discovers blast radius\n", suicide, none},
        {0, "beta tries to put the pin back in\n", suicide, none},
        {0, "beta electrocutes himself.\n", suicide, none},
        {0, "beta cratered\n", suicide, none},
        {0, "beta fell to his death\n", suicide, none},
        {0, "beta visits the Volcano God\n", suicide, none},
        {0, "beta mows down a teammate\n", team_killer, none},
        {0, "beta checks his glasses\n", team_killer, none},
        {0, "beta gets a frag for the other team\n", team_killer, none},
        {0, "beta was telefragged by his teammate\n", team_killed, none},
        {0, "gamma rides beta's rocket\n", team_killed, team_killer},
        {1, "Bravo ate Alpha's rocket\n", killed, killer},
        {1, "Bravo almost dodged Alpha's rocket\n", killed, killer},
        {1, "Bravo was gunned down by Alpha\n", killed, killer},
        {1, "Bravo was blown away by Alpha's super shotgun\n", killed, killer},
        {1, "Bravo was blasted by Alpha\n", killed, killer},
        {1, "Bravo was railed by Alpha\n", killed, killer},
        {1, "Bravo was disintegrated by Alpha's BFG blast\n", killed, killer},
        {1, "Bravo tried to invade Alpha's personal space\n", killed, killer},
        {1, "Bravo killed itself.\n", suicide, none},
        {1, "Bravo blew himself up.\n", suicide, none},
        {1, "Bravo suicides.\n", suicide, none},
        {1, "Bravo cratered.\n", suicide, none},
        {1, "Bravo died.\n", suicide, none},
        {1, "Charlie ate Bravo's rocket\n", team_killed, team_killer},
        // Not an obituary: nothing is counted.
        {0, "beta rides alpha's horse\n", none, none},
        {1, "Bravo was gunned\n", none, none},
    };
    Client_Profile* q2_client = add_test_client(27910, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.game == 0) {
            serve(first);
            qw_init_game_data(first);
            qw->teamplay = 2;
            const char* names[3][2] = {{"alpha", "red"}, {"beta", "blue"}, {"gamma", "blue"}};
            for (int slot = 0; slot < 3; ++slot) {
                set_text(&qw->players[slot].name, names[slot][0]);
                set_text(&qw->players[slot].team, names[slot][1]);
                qw->players[slot].active = 1;
            }
        } else {
            serve(q2_client);
            q2_init_game_data(*q2_client, false);
            q2->server_flags = 0x40;  // teams by skin
            const char* names[3][2] = {{"Alpha", "grunt"}, {"Bravo", "athena"}, {"Charlie", "athena"}};
            for (int slot = 0; slot < 3; ++slot) {
                set_text(&q2->players[slot].name, names[slot][0]);
                set_text(&q2->players[slot].skin, names[slot][1]);
            }
            q2->player_count = 3;
        }
        client->settings.statistics = 1;
        EXPECT_STREQ(parse_death_message(c.text), c.text);
        // Slot 1 is named first in every message; the other player is
        // slot 0 (an enemy) or slot 2 (a teammate, named first or second).
        const bool teammate_named = std::string(c.text).find(c.game == 0 ? "gamma" : "Charlie") == 0;
        auto stats = [&](int slot) {
            return counters(c.game == 0 ? qw->players[slot].statistics : q2->players[slot].statistics);
        };
        if (teammate_named) {
            EXPECT_EQ(stats(2), c.first);
            EXPECT_EQ(stats(1), c.second);
            EXPECT_EQ(stats(0), none);
        } else {
            EXPECT_EQ(stats(1), c.first);
            EXPECT_EQ(stats(0), c.second);
            EXPECT_EQ(stats(2), none);
        }
    }
}

// The armour's skin picks its row; the weapon in the hand and on the
// floor have their names in both games.
TEST_F(Shipped_Tables_Test, ModelRowsNameTheItems)
{
    qw_init_game_data(first);
    const char* models[] = {"progs/armor.mdl", "progs/g_rock2.mdl", "progs/v_rock2.mdl", "maps/b_bh100.bsp"};
    // Model number n (from 1) has its row in model_rows[n - 1].
    for (int i = 0; i < 4; ++i)
        qw->model_rows[i] = model_name_row(qw_model_names, qw_model_name_number, "ktx", models[i]);
    struct Case {
        int model;
        int skin;
        const char* long_name;
        const char* short_name;
        int took;
    };
    const Case qw_cases[] = {
        {1, 0, "Green Armor", "GA", 1},      {1, 1, "Yellow Armor", "YA", 1}, {1, 2, "Red Armor", "RA", 1},
        {1, 5, "Green Armor", "GA", 1},      {2, 0, "Rocket Launcher", "RL", 1}, {4, 0, "Mega Health", "MH", 1},
    };
    for (const Case& c : qw_cases) {
        SCOPED_TRACE(std::string(models[c.model - 1]) + " skin " + std::to_string(c.skin));
        qw->entities[20].modelindex = static_cast<u8>(c.model);
        qw->entities[20].skinnum = static_cast<u8>(c.skin);
        EXPECT_EQ(text(qw_get_pointed_objects_name(20, true)), c.long_name);
        EXPECT_EQ(text(qw_get_pointed_objects_name(20, false)), c.short_name);
        EXPECT_EQ(qw_model_names[qw_correct_model_nr].took, c.took);
    }
    // Weapons stay in deathmatch 2, 3 and 5: pointing passes over them.
    EXPECT_EQ(qw_model_names[qw->model_rows[1]].dm_hidden, 1);
    EXPECT_EQ(qw_model_names[qw->model_rows[0]].dm_hidden, 0);
    // The weapon in the hand (%w).
    EXPECT_EQ(text(qw_model_names[qw->model_rows[2]].short_name), "RL");

    Client_Profile* p = add_test_client(27910, 1);
    serve(p);
    q2_init_game_data(*p, false);
    auto cs = [&](int index, const char* t) {
        set_text(&q2->configstrings[index], t);
        q2->configstring_rows[index] = model_name_row(q2_model_names, q2_model_name_number, "baseq2", t);
    };
    cs(q2_cs_models + 4, "models/weapons/v_rocket/tris.md2");
    cs(q2_cs_models + 5, "models/weapons/g_rail/tris.md2");
    cs(q2_cs_models + 6, "models/items/armor/body/tris.md2");
    cs(q2_cs_images + 7, "i_combatarmor");
    q2->player_state.gunindex = 4;
    EXPECT_EQ(text(get_weapon_name_short()), "RL");
    EXPECT_EQ(text(get_weapon_name_long()), "Rocket Launcher");
    struct Q2_Case {
        int index;
        const char* long_name;
        const char* short_name;
        int took;
    };
    const Q2_Case q2_cases[] = {{q2_cs_models + 5, "Railgun", "RG", 1},
                                {q2_cs_models + 6, "Body Armor", "BA", 1},
                                {q2_cs_images + 7, "Combat Armor", "CA", 0}};
    for (const Q2_Case& c : q2_cases) {
        SCOPED_TRACE(q2->configstrings[c.index]);
        const Model_Names& row = q2_model_names[q2->configstring_rows[c.index]];
        EXPECT_EQ(text(row.long_name), c.long_name);
        EXPECT_EQ(text(row.short_name), c.short_name);
        EXPECT_EQ(row.took, c.took);
    }
}
