// A player's whole stay through the built proxy with a real mvdsv: he plays,
// leaves, connects again and is dropped or left by his server, and every
// time the server side ends he is back in the proxy's own world within a
// few seconds of the "new" his client sends.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/dot_e2e.h"
#include "support/qw_scripted_server.h"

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
    // Stopped, its port stays open and the system tells nothing: a silent
    // server, not a dead one.
    ::kill(server.process().pid(), SIGSTOP);
    before = begins(client);
    from = client.prints().size();
    ASSERT_TRUE(client.wait_for_print(coloured("Server timeout detected ...\n"), 40000, from)) << all_prints(client);
    EXPECT_TRUE(back_in_proxy_world(client, before, 6000)) << client.failure() << "\n" << all_prints(client);
    ::kill(server.process().pid(), SIGCONT);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// A scripted server that answers the client's "new" with its serverdata
// and then with a message code this proxy cannot read (an extension's, as
// servers send before their sound list): the player is told, leaves the
// server (it gets his drop) and is back in the proxy's world, and the
// proxy's console names the code.
TEST(QwStayEndToEnd, UnreadableServerMessageBringsThePlayerBack)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_stay_unreadable", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Scripted_Server server;
    std::vector<std::string> heard;  // the string commands that reached the server
    bool new_seen = false;
    int answers_after_new = 0;
    auto serve = [&] {
        server.serve([&](const std::string& d) {
            for (std::size_t at = d.find('\x04', 10); at != std::string::npos; at = d.find('\x04', at + 1)) {
                const std::size_t end = d.find('\0', at);
                if (end != std::string::npos && end > at + 1)
                    heard.push_back(d.substr(at + 1, end - at - 1));
            }
            new_seen = new_seen || d.find("\x04new\0") != std::string::npos;
            std::string messages;
            if (new_seen && answers_after_new < 3) {
                if (answers_after_new == 0) {
                    // svc_serverdata: protocol 28, server count 5, "qw",
                    // player 0, a level name and ten movement values.
                    messages += std::string("\x0b\x1c\0\0\0\x05\0\0\0qw\0\0scripted\0", 22) + std::string(40, '\0');
                }
                // Code 83 before the sound list, then a print that must not
                // be taken for anything.
                messages += std::string("\x53\x01\x02\x08\x02" "after\n\0", 12);
                ++answers_after_new;
            }
            return messages;
        });
    };
    Qw_Client_Options options;
    options.name = "reader";
    options.idle = [&] {
        serve();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    const int before = begins(client);
    const std::size_t from = client.prints().size();
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(client.wait_for_print(coloured("the server speaks a protocol this proxy cannot read\n"), 10000, from))
        << all_prints(client);
    ASSERT_TRUE(back_in_proxy_world(client, before, 8000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_FALSE(client.wait_for_print("after\n", 100, from)) << all_prints(client);
    EXPECT_TRUE(proxy.process.wait_for_output("sent message code 83", 2000)) << proxy.process.output();
    int drops = 0;
    for (const std::string& c : heard)
        drops += c == "drop";
    EXPECT_GE(drops, 1);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// The client's own "reconnect" while it signs on to the server through the
// proxy sends "new" on its open connection: the server gets it and sends
// its world again, and the player signs on to that server, not to the
// proxy's own world.
TEST(QwStayEndToEnd, NewDuringTheSignOnGoesToTheServer)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_new_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_new_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "renewer";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    const int before = begins(client);
    const int serverdata_before = client.code_count(0x0b);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    // The server's world has begun to come; the sign-on is under way.
    ASSERT_TRUE(client.run_until([&] { return client.gamedir() == "ktx"; }, 15000)) << all_prints(client);
    ASSERT_FALSE(client.in_game() && begins(client) > before);
    client.send_command("new");
    ASSERT_TRUE(enters_world(client, before, 15000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_NE(client.level_name(), "Wexal2");
    EXPECT_TRUE(server_has_player(server, "renewer"));
    // The server answered both: the proxy's "cmd new" and the client's own.
    EXPECT_GE(client.code_count(0x0b) - serverdata_before, 2);
    client.run_for(500);
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// The client's own "reconnect" in the game: it drops the server and at once
// shakes hands anew with the proxy from the same port (or only the latter,
// as ezquake does right after a sign-on). The proxy takes it back to the
// server it left, which signs it on again. A client from
// another port after such a drop gets the proxy's own world.
TEST(QwStayEndToEnd, OwnReconnectInTheGameSignsOnAgainToTheSameServer)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_reconnect_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_reconnect_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "rejoiner";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    ASSERT_TRUE(connects_to(client, server, "rejoiner")) << client.failure() << "\n" << all_prints(client);

    const int before = begins(client);
    client.disconnect();
    ASSERT_TRUE(client.restart(5000)) << client.rejection() << all_prints(client);
    ASSERT_TRUE(enters_world(client, before, 15000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_NE(client.level_name(), "Wexal2");
    EXPECT_TRUE(server_has_player(server, "rejoiner"));

    // ezquake's reconnect right after its sign-on shakes hands anew with no
    // drop before: the proxy answers that handshake itself (the server's
    // challenge would take the client past the proxy), lets the server go
    // and takes the player back to it.
    const int again = begins(client);
    const std::size_t mark = server.output().size();
    ASSERT_TRUE(client.restart(5000)) << client.rejection() << all_prints(client);
    ASSERT_TRUE(enters_world(client, again, 15000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_NE(client.level_name(), "Wexal2");
    EXPECT_TRUE(server.wait_for_output("rejoiner dropped", 100, mark)) << server.output().substr(mark);
    EXPECT_TRUE(server_has_player(server, "rejoiner"));

    // He leaves for good; another game client on another port comes.
    client.disconnect();
    Qw_Client_Options other_options = options;
    other_options.name = "newcomer";
    other_options.qport = client.qport() + 1;
    Qw_Client other(proxy.port, other_options);
    ASSERT_TRUE(joins_proxy(other)) << other.rejection() << all_prints(other);
    EXPECT_TRUE(in_proxy_world(other));
    other.run_for(3500);
    EXPECT_TRUE(in_proxy_world(other)) << all_prints(other);
    EXPECT_FALSE(server_has_player(server, "newcomer"));
    EXPECT_FALSE(client.parse_failed()) << client.failure();
    EXPECT_FALSE(other.parse_failed()) << other.failure();
}

// A server that fills every datagram (a big game's frames) leaves the
// relayed packets no room for the proxy's own texts: the proxy answers a
// move of the client itself, so that "cmd new" at the switch to the server
// and the answer to a command reach the client all the same, and the
// server's own texts behind them.
TEST(QwStayEndToEnd, FullServerDatagramsStillCarryTheProxysTexts)
{
    for (const std::size_t size : {std::size_t{1340}, std::size_t{1450}}) {
        SCOPED_TRACE(testing::Message() << size << "-byte datagrams");
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("qw_stay_full_" + std::to_string(size), Proxy_Game::quakeworld))
            << proxy.process.output();
        Qw_Scripted_Server server;
        bool new_heard = false;
        bool say_text = false;
        Qw_Client_Options options;
        options.name = "crowded";
        options.idle = [&] {
            server.serve([&](const std::string& d) {
                new_heard = new_heard || d.find(std::string("\x04new\0", 5)) != std::string::npos;
                std::string messages;
                if (say_text)  // until the client has it: any one packet may be the one it drops
                    messages += std::string("\x08\x02" "from the server\n") + '\0';
                // svc_nop up to the full size.
                if (8 + messages.size() < size)
                    messages.append(size - 8 - messages.size(), '\x01');
                return messages;
            });
            proxy.drain();
        };
        Qw_Client client(proxy.port, options);
        ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
        client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(client.run_until([&] { return new_heard; }, 10000)) << all_prints(client);
        const std::size_t from = client.prints().size();
        client.send_command("say .clock");
        EXPECT_TRUE(client.wait_for_print(coloured("Clock"), 5000, from)) << all_prints(client);
        say_text = true;
        EXPECT_TRUE(client.wait_for_print("from the server", 5000, from)) << all_prints(client);
        EXPECT_FALSE(client.parse_failed()) << client.failure();
    }
}
