// The proxy's connection to a real q2proded that dies under a player: he
// is sent back into the proxy's world at once, not after the time-out of a
// silent server.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "q2pro_session.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"

using namespace q2test;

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
    ASSERT_TRUE(join_through_menu(s, game, server.port())) << server.output() << proxy.process.output();

    const int serverdatas = game.serverdata_count;
    ::kill(server.pid(), SIGKILL);
    EXPECT_TRUE(s.run_until([&] { return has_print(game, "Server timeout detected ...\n"); }, 15000));
    ASSERT_TRUE(s.run_until([&] { return game.serverdata_count > serverdatas && in_proxy_world(); }, 6000));
    EXPECT_NE(game.stage(), Client_Stage::disconnected);

    Q2pro_Server next;
    ASSERT_TRUE(next.start()) << next.output();
    Session after{next, proxy, {&game}};
    EXPECT_TRUE(connects_through_menu(after, game, next.port())) << next.output() << proxy.process.output();
    expect_clean_session(game, "Stayer");
}
