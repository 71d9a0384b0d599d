// Removal of a client frees every text of its game block: a QuakeWorld
// block filled by the analyser from a captured mvdsv stream, and a Quake 2
// block with its owned texts. The sanitized build's leak check is what
// catches a text left behind; both runs check that nothing points at the
// freed block.
#include <gtest/gtest.h>

#include <cstring>

#include "bench/qw_mvdsv_stream.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/core_fixture.h"
#include "core/main_loop.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "quakeworld/players.h"
#include "quakeworld/server_messages.h"

TEST(ClientRemoval, QuakeWorldBlockFilledFromAServerStreamIsFreedWhole)
{
    Client_Profile* p = add_test_client(27001, 0);
    p->state = CLIENT_CONNECTED_TO_SERVER;
    client_state = p->state;
    client = p;
    qw = p->qw_data;
    ASSERT_NE(qw, nullptr);
    qw_init_game_data(p);
    for (const std::vector<std::uint8_t>& d : qw_mvdsv_stream) {
        std::memcpy(p->packet, d.data(), 8);
        p->packet_length = 8;
        qw_analyse_server_data(d.data(), d.size());
        p->client_queue_length = 0;
        p->server_queue_length = 0;
    }
    // The stream filled the precache lists and a player slot.
    ASSERT_NE(qw->model_names[0], nullptr);
    ASSERT_NE(qw->sound_names[1], nullptr);
    bool named = false;
    for (const QW_Player& pl : qw->players)
        named |= pl.name != nullptr;
    ASSERT_TRUE(named);
    // Texts the stream has no word for.
    qw_analyse_setinfo("pmodel 33168");
    qw_analyse_setinfo("emodel 6967");
    qw->settings.teamskin = own_strdup("tskin");
    qw->settings.enemyskin = own_strdup("eskin");
    own_free(&qw->lightstyles[63]);
    qw->lightstyles[63] = own_strdup("mmnmmommommnonmmonqnmmo");
    own_free(&qw->hostname);
    qw->hostname = own_strdup("box");
    qw->players[31].team = own_strdup("blue");
    qw->players[31].skin_sent = own_strdup("eskin");
    p->soundtriggers[2].sound = own_strdup("boss1/sight1.wav");
    p->centerprint_text = own_strdup("kept for the HUD");

    remove_client(0);
    EXPECT_EQ(connected_clients, 0);
    EXPECT_EQ(clients[0], nullptr);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(qw, nullptr);
}

TEST(ClientRemoval, QuakeTwoBlockTextsAreFreed)
{
    Client_Profile* p = add_test_client(27002, 1);
    Client_Profile* other = add_test_client(27003, 0);
    client = p;
    q2 = p->q2_data;
    ASSERT_NE(q2, nullptr);
    q2->password = own_strdup("secret");
    q2->status_text = own_strdup("\\hostname\\q2box");
    q2->hostname = own_strdup("q2box");
    q2->settings.teamskin = own_strdup("male/grunt");
    q2->settings.enemyskin = own_strdup("female/athena");
    q2->configstrings[0] = own_strdup("the box");
    q2->configstrings[q2_max_configstrings - 1] = own_strdup("last");
    p->soundtriggers[0].sound = own_strdup("world/x.wav");

    remove_client(0);
    EXPECT_EQ(connected_clients, 1);
    EXPECT_EQ(clients[0], other);
    EXPECT_EQ(q2, nullptr);
    EXPECT_EQ(client, nullptr);
    remove_all_clients();
}
