// A player's whole stay through the built proxy with a real mvdsv: he plays,
// leaves, connects again and is dropped or left by his server, and every
// time the server side ends he is back in the proxy's own world within a
// few seconds of the "new" his client sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/dot_e2e.h"

namespace {

// Whether the client is in the proxy's own menu map: its level, and a
// frame of it after its "begin".
bool in_proxy_world(const Qw_Client& c) { return c.level_name() == "Wexal2" && c.in_game(); }

// Runs the client until it has entered the proxy's world anew.
bool back_in_proxy_world(Qw_Client& c, int begins_before, int timeout_ms)
{
    return enters_world(c, begins_before, timeout_ms) && in_proxy_world(c);
}

// Connects the client to the server through the proxy by the dot command
// and runs it until it is in the server's game.
bool connects_to(Qw_Client& c, const Mvdsv_Server& server, const std::string& name)
{
    const int before = begins(c);
    c.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    return enters_world(c, before, 15000) && c.gamedir() == "ktx" && server_has_player(server, name);
}

// The server's user id of the player, from its status reply (its player
// lines begin with the id); 0 when he is not listed.
int user_id(const Mvdsv_Server& server, const std::string& name)
{
    const std::string status = server.query_status(1000);
    const std::size_t at = status.find("\"" + name + "\"");
    if (at == std::string::npos)
        return 0;
    const std::size_t row = status.rfind('\n', at);
    return row == std::string::npos ? 0 : std::atoi(status.c_str() + row + 1);
}

} // namespace

// ezquake's userinfo holds chat, pmodel and emodel, and it empties chat
// whenever its console closes. A second connect after .disconnect still
// signs on; .disconnect, the server's kick and a server that falls silent
// each bring the proxy's world back.
TEST(QwStayEndToEnd, EveryWayBackBringsTheProxysWorldAndTheNextConnectSignsOn)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_stay_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_stay_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "stayer";
    options.extra_userinfo = "\\chat\\2\\pmodel\\33168\\emodel\\6967";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    ASSERT_TRUE(in_proxy_world(client));

    ASSERT_TRUE(connects_to(client, server, "stayer")) << client.failure() << "\n" << all_prints(client);
    client.send_command("say hello from a stay");
    EXPECT_TRUE(client.wait_for_print("hello from a stay", 3000)) << all_prints(client);
    // The console closes.
    client.send_command("setinfo \"chat\" \"\"");
    client.run_for(300);

    // .disconnect: back in the proxy's world, and the server let him go.
    int before = begins(client);
    client.send_command("say .disconnect");
    ASSERT_TRUE(back_in_proxy_world(client, before, 8000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(client.run_until([&] { return !server_has_player(server, "stayer"); }, 8000));

    // The second connect signs on: the server takes the stored userinfo.
    const std::size_t mark = server.output().size();
    ASSERT_TRUE(connects_to(client, server, "stayer"))
        << client.failure() << "\n" << all_prints(client) << server.output().substr(mark);
    EXPECT_EQ(server.output().find("Invalid userinfo", mark), std::string::npos) << server.output().substr(mark);

    // The server drops him.
    const int id = user_id(server, "stayer");
    ASSERT_NE(id, 0);
    before = begins(client);
    std::size_t from = client.prints().size();
    server.command("kick " + std::to_string(id));
    ASSERT_TRUE(back_in_proxy_world(client, before, 8000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(client.wait_for_print(coloured("disconnected!\n"), 100, from)) << all_prints(client);

    // Once more in, then the server falls silent: after its time-out the
    // proxy's world comes back.
    ASSERT_TRUE(connects_to(client, server, "stayer")) << client.failure() << "\n" << all_prints(client);
    server.process().kill_now();
    before = begins(client);
    from = client.prints().size();
    ASSERT_TRUE(client.wait_for_print(coloured("Server timeout detected ...\n"), 40000, from)) << all_prints(client);
    EXPECT_TRUE(back_in_proxy_world(client, before, 6000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

