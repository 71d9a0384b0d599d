// The dot commands end to end: the built proxy without auto-connect, a real
// mvdsv server, and scripted QuakeWorld clients that start with the proxy
// alone and move between it and the server by typing dot commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/dot_e2e.h"

// One player goes from the proxy to the server, back, and to the server
// again three ways: by address, by .reconnect and by host name.
TEST(DotCommandsEndToEnd, ConnectDisconnectReconnectAndChat)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("dot_e2e_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("dot_e2e_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "walker";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    const std::string server_address = "127.0.0.1:" + std::to_string(server.port());

    // With the proxy alone: an unknown dot command is answered and goes
    // nowhere; the client is listed as connected to the proxy.
    ASSERT_TRUE(answered(client, "say .xyz", "unknown command '.xyz'\n")) << all_prints(client);
    EXPECT_TRUE(listed(client, list_row("walker", 1, "Connected   P"))) << all_prints(client);
    EXPECT_FALSE(server_has_player(server, "walker"));

    // ".connect" with an address: the client lands in the server's game.
    int before = begins(client);
    client.send_command("say .connect " + server_address);
    ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(server_has_player(server, "walker"));
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_TRUE(listed(client, list_row("walker", 1, "Connected   S"))) << all_prints(client);

    // Chat while relayed reaches the server; a dot command does not.
    std::size_t mark = server.output().size();
    std::size_t from = client.prints().size();
    client.send_command("say hello server");
    EXPECT_TRUE(client.wait_for_print("hello server", 3000, from)) << all_prints(client);
    EXPECT_TRUE(server.wait_for_output("hello server", 3000, mark)) << server.output().substr(mark);
    EXPECT_TRUE(answered(client, "say .xyz", "unknown command '.xyz'\n"));
    client.run_for(300);
    EXPECT_EQ(server.output().find(".xyz", mark), std::string::npos) << server.output().substr(mark);

    // ".disconnect": the server lets the player go, the proxy has it back.
    ASSERT_TRUE(answered(client, "say .disconnect", "Linked to 1 Wexal\n")) << all_prints(client);
    EXPECT_TRUE(client.run_until([&] { return !server_has_player(server, "walker"); }, 5000));
    EXPECT_TRUE(listed(client, list_row("walker", 1, "Connected   P"))) << all_prints(client);
    EXPECT_TRUE(answered(client, "say .disconnect", "not connected to a server!\n"));
    int received = client.packets_received();
    client.run_for(500);
    EXPECT_GT(client.packets_received(), received);

    // ".reconnect", typed on the console this time: back in the same
    // server's game.
    before = begins(client);
    client.send_command(".reconnect");
    ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(server_has_player(server, "walker"));

    // ".connect" with a host name, from inside the game: the proxy resolves
    // it, leaves the server and joins it again.
    before = begins(client);
    from = client.prints().size();
    client.send_command("say .connect localhost:" + std::to_string(server.port()));
    EXPECT_TRUE(client.wait_for_print(coloured("disconnecting ...\n"), 3000, from)) << all_prints(client);
    ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(server_has_player(server, "walker"));
    EXPECT_TRUE(answered(client, "say .connect", "connected to server " + server_address + "\n"));

    EXPECT_FALSE(client.parse_failed()) << client.failure();
    EXPECT_EQ(server.output().find("Failed command checksum"), std::string::npos);
}

// Two players with one proxy: both are listed, one on the server and one
// with the proxy alone, and chat with the proxy alone reaches the other.
TEST(DotCommandsEndToEnd, ListclientsShowsBothClients)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("dot_e2e_two_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("dot_e2e_two_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    std::function<void()> idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client_Options first_options;
    first_options.name = "first";
    first_options.idle = idle;
    Qw_Client_Options second_options;
    second_options.name = "second";
    second_options.idle = idle;
    Qw_Client first(proxy.port, first_options);
    Qw_Client second(proxy.port, second_options);
    ASSERT_TRUE(joins_proxy(first)) << first.rejection() << all_prints(first);
    ASSERT_TRUE(joins_proxy(second)) << second.rejection() << all_prints(second);

    // Chat with the proxy alone goes to the other clients with it.
    EXPECT_TRUE(answered(second, "say hi there", "->all(1): hi there\n")) << all_prints(second);
    EXPECT_TRUE(first.wait_for_print("{second}: hi there\n", 3000)) << all_prints(first);

    int before = begins(first);
    first.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(first, before, 10000)) << first.failure() << "\n" << all_prints(first);

    const std::size_t from = second.prints().size();
    ASSERT_TRUE(answered(second, ".listclients", "Client       ID    State         Time\n"))
        << all_prints(second);
    EXPECT_TRUE(second.wait_for_print(list_row("first", 1, "Connected   S"), 3000, from)) << all_prints(second);
    EXPECT_TRUE(second.wait_for_print(list_row("second", 2, "Connected   P"), 3000, from)) << all_prints(second);
    EXPECT_FALSE(first.parse_failed()) << first.failure();
}

// The flood guard of a relayed player: four chat lines pass, the fifth
// within the same seconds is held back with the proxy's warning.
TEST(DotCommandsEndToEnd, FloodGuardBlocksTheFifthLine)
{
    REQUIRE_MVDSV();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("dot_e2e_flood_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Mvdsv_Server server;
    Qw_Client_Options options;
    options.name = "chatter";
    options.idle = [&] {
        if (server.process().running())
            server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);

    // The guard is the player's own setting, switched on by a dot command.
    const std::size_t asked = client.prints().size();
    client.send_command("say .floodprotection on");
    ASSERT_TRUE(client.wait_for_print(coloured("FloodProtection enabled\n"), 3000, asked)) << all_prints(client);

    ASSERT_TRUE(server.start("dot_e2e_flood_server")) << server.output();
    int before = begins(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << "\n" << all_prints(client);

    // Five lines in one go: the first four reach the server, the fifth is
    // stopped at the proxy.
    const std::size_t mark = server.output().size();
    const std::size_t from = client.prints().size();
    for (int i = 1; i <= 5; ++i)
        client.send_command("say line" + std::to_string(i));
    EXPECT_TRUE(client.wait_for_print(coloured("Wexal2 flood protection ...\n"), 3000, from)) << all_prints(client);
    EXPECT_TRUE(server.wait_for_output("line4", 3000, mark)) << server.output().substr(mark);
    client.run_for(300);
    EXPECT_EQ(server.output().find("line5", mark), std::string::npos) << server.output().substr(mark);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}
