// The proxy's connections to a real q2proded: every relayed player reaches
// the server from the proxy's address, so two whose clients chose one
// qport must still be two players there; and a server that dies under a
// player sends him back into the proxy's world at once, not after the
// time-out of a silent server.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "q2pro_session.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"

using namespace q2test;

// Two players whose clients chose the same qport (the original client
// draws it from the clock, as 0 to 255) both enter q2proded through the
// proxy, see each other and stay in the game.
TEST(Q2ServerConnectionEndToEnd, TwoPlayersWithOneQportBothPlay)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_one_qport", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 77));
    Client b(proxy.port, named("Bravo", 77));
    Session s{server, proxy, {&a, &b}};
    ASSERT_TRUE(both_in_game(s, a, b, server.port())) << proxy.process.output() << server.output();
    const int a_entity = a.serverdata.player_num + 1;
    const int b_entity = b.serverdata.player_num + 1;
    ASSERT_NE(a_entity, b_entity);
    EXPECT_TRUE(s.run_until([&] { return a.entities.count(b_entity) && b.entities.count(a_entity); }, 10000))
        << server.output();
    // Both play on: each one's chat reaches the other through the server.
    a.say("alpha is here");
    b.say("bravo is here");
    EXPECT_TRUE(s.run_until([&] { return has_print(b, "alpha is here") && has_print(a, "bravo is here"); }, 10000))
        << server.output();
    s.run_for(2000);
    EXPECT_TRUE(a.in_game());
    EXPECT_TRUE(b.in_game());
    const std::string status = server.query_status(1000);
    EXPECT_NE(status.find("\"Alpha\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"Bravo\""), std::string::npos) << status;
    a.disconnect();
    b.disconnect();
    s.run_for(300);
    expect_clean_session(a, "Alpha");
    expect_clean_session(b, "Bravo");
}

// The server is killed under the relayed player: he is told as after a
// time-out and is back in the proxy's world long before a silent server's
// 30 seconds are up, and from there he connects to the next server.
TEST(Q2ServerConnectionEndToEnd, AServerThatDiesSendsThePlayerBackAtOnce)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_server_dies", Proxy_Game::quake2)) << proxy.process.output();
    Client game(proxy.port, named("Stayer", 2301));
    Session s{server, proxy, {&game}};
    auto in_proxy_world = [&] { return game.serverdata.level_name == "Wexal2" && game.has_world(); };
    auto connects = [&](int port) {
        const std::size_t frames = game.frames.size();
        game.say(".connect 127.0.0.1:" + std::to_string(port));
        return s.run_until(
            [&] { return game.has_world() && game.configstrings[33] == "maps/room.bsp" && game.frames.size() > frames + 5; },
            15000);
    };
    game.connect();
    ASSERT_TRUE(s.run_until(in_proxy_world, 10000));
    ASSERT_TRUE(connects(server.port())) << server.output() << proxy.process.output();

    const int serverdatas = game.serverdata_count;
    ::kill(server.pid(), SIGKILL);
    EXPECT_TRUE(s.run_until([&] { return has_print(game, "Server timeout detected ...\n"); }, 15000));
    ASSERT_TRUE(s.run_until([&] { return game.serverdata_count > serverdatas && in_proxy_world(); }, 6000));
    EXPECT_NE(game.stage(), Client_Stage::disconnected);

    Q2pro_Server next;
    ASSERT_TRUE(next.start()) << next.output();
    Session after{next, proxy, {&game}};
    const std::size_t frames = game.frames.size();
    game.say(".connect 127.0.0.1:" + std::to_string(next.port()));
    EXPECT_TRUE(after.run_until(
        [&] { return game.has_world() && game.configstrings[33] == "maps/room.bsp" && game.frames.size() > frames + 5; },
        15000))
        << next.output() << proxy.process.output();
    expect_clean_session(game, "Stayer");
}
