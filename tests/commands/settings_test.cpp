// Defaults of the settings records at admission and at a reconnect.
#include <gtest/gtest.h>

#include <vector>

#include "commands/settings.h"
#include "core/client_blocks.h"
#include "core/clients.h"
#include "core/common.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

TEST(Settings, DefaultsPerGameAndWhatAReconnectKeeps)
{
    struct Case {
        u8 game;
        u8 clockpos_row;
    };
    for (const Case& c : std::vector<Case>{{0, 13}, {1, 22}, {2, 0}}) {
        auto p = std::make_unique<Client_Profile>();
        p->game = c.game;
        init_client(p.get());
        const Client_Settings& s = p->settings;
        EXPECT_EQ(s.clockpos_row, c.clockpos_row) << int(c.game);
        EXPECT_EQ(s.echo, 1);
        EXPECT_EQ(s.clockpos_column, 32);
        EXPECT_EQ(s.cchatwrap, 40);
        EXPECT_EQ(s.cchatlines, 8);
        EXPECT_EQ(s.cchatpos, 9);
        EXPECT_EQ(s.chattime, 4);
        EXPECT_EQ(s.tooktrigger, 0);
        EXPECT_STREQ(p->name, "Unnamed");
        EXPECT_EQ(p->msgcmdtoken, '%');
        EXPECT_EQ(p->location_slot, -1);
        EXPECT_EQ(p->chain_length, 1);

        // A reconnect resets the listed settings and keeps the others.
        p->settings.tooktrigger = 1;
        p->settings.echo = 0;
        init_client(p.get());
        EXPECT_EQ(p->settings.tooktrigger, 1);
        EXPECT_EQ(p->settings.echo, 1);
        if (c.game == 0) {
            const QW_Settings& q = p->qw_data->settings;
            EXPECT_EQ(std::vector<u8>(q.weapon_priority, q.weapon_priority + 10),
                      (std::vector<u8>{7, 8, 6, 5, 4, 3, 2, 1, 0, 0}));
            EXPECT_EQ(std::vector<u8>(q.needed_limits, q.needed_limits + 6),
                      (std::vector<u8>{50, 30, 10, 5, 25, 10}));
            EXPECT_EQ(q.teamcolor[0], 255);
            EXPECT_EQ(q.enemycolor[1], 255);
            EXPECT_EQ(q.staticsound, 1);
            EXPECT_EQ(q.rocket2grenade, 0);
            EXPECT_EQ(p->print_code, 8);
            EXPECT_EQ(p->centerprint_code, 26);
            qw_release_game_data(p->qw_data);
            delete_qw_game_data(p->qw_data);
        } else if (c.game == 1) {
            Q2_Settings& q = p->q2_data->settings;
            EXPECT_EQ(q.rockettrail, 1);
            EXPECT_EQ(q.needed_limits[0], 50);
            EXPECT_EQ(q.needed_limits[1], 30);
            // A forced skin goes back to none at a reconnect (and its text is freed).
            q.teamskin = own_strdup("female/athena");
            q.gibfilter = 1;
            init_client(p.get());
            EXPECT_EQ(q.teamskin, nullptr);
            EXPECT_EQ(q.gibfilter, 1);
            EXPECT_EQ(p->print_code, 10);
            EXPECT_EQ(p->centerprint_code, 15);
            q2_release_game_data(p->q2_data);
            delete_q2_game_data(p->q2_data);
        } else {
            EXPECT_EQ(p->qw_data, nullptr);
            EXPECT_EQ(p->q2_data, nullptr);
        }
    }
}
