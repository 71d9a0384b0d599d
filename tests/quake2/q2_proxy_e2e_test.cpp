// The built program as a Quake 2 proxy: the scripted protocol-34 client
// signs on at the proxy itself over 127.0.0.1 and is answered with every
// packet; downloads with the proxy alone are answered at once, and a
// connect typed during the sign-on goes straight to its server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2_peers.h"
#include "support/q2_server.h"

TEST(Q2ProxyEndToEnd, ClientSignsOnAtTheProxyAndEveryPacketIsAnswered)
{
    std::string dir = make_test_dir("q2_proxy_e2e");
    const int port = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=no\r\nQ2_PROXY=yes\r\nQ2_PROXYPORT=" + std::to_string(port)
                                       + "\r\nPUBLIC=no\r\n");
    Child_Process proxy;
    ASSERT_TRUE(proxy.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    ASSERT_TRUE(proxy.wait_for_output("Q2 Proxy - initialised on Port " + std::to_string(port) + "\n\n", 10000))
        << proxy.output();

    q2test::Client game(port);
    game.connect();
    ASSERT_TRUE(game.run_until([&] { return game.stage() == q2test::Client_Stage::connected; }, 5000));
    ASSERT_GE(game.connectionless.size(), 2u);
    // The challenge the proxy gave this address is the one it took back.
    EXPECT_EQ(game.connectionless[0], "challenge " + std::to_string(game.challenge));
    EXPECT_GT(game.challenge, 0);
    EXPECT_EQ(game.connectionless[1], "client_connect");

    // The client's packets keep coming; each one gets a reliable answer, so
    // the proxy's sequence climbs with them.
    ASSERT_TRUE(game.run_until([&] { return game.netchan()->incoming_sequence() >= 5; }, 5000));
    EXPECT_TRUE(game.parse_failures.empty());

    proxy.write_input("q\n");
    EXPECT_EQ(proxy.wait_exit(10000), 0) << proxy.output();
}

namespace {

// A client that plays q2pro: "say" only with a world, "cmd" from the start.
q2test::Client_Options q2pro_options()
{
    q2test::Client_Options o;
    o.say_needs_world = true;
    return o;
}

// What the client sent, was stuffed and refused, for a failure message.
std::string sign_on_text(const q2test::Client& c)
{
    std::string t = "\nstage " + std::to_string(static_cast<int>(c.stage())) + "\nsent:";
    for (const auto& s : c.sent_commands) t += " [" + s + "]";
    t += "\nstuffed:";
    for (const auto& s : c.stufftexts) t += " [" + s + "]";
    t += "\nrefused:";
    for (const auto& s : c.refused_says) t += " [" + s + "]";
    return t;
}

}  // namespace

TEST(Q2ProxyEndToEnd, DownloadsWithTheProxyAloneAreAnsweredAtOnce)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_proxy_downloads", Proxy_Game::quake2)) << proxy.process.output();
    q2test::Client game(proxy.port, q2pro_options());
    game.connect();
    ASSERT_TRUE(game.run_until([&] { proxy.drain(); return game.has_world(); }, 8000));
    // q2pro asks with the name in quotes; a file the proxy has not got is
    // refused, as a server does, so the client goes on with its next file.
    struct Case {
        const char* request;
        std::vector<int> sizes;  // of the svc_download answers, in order
    };
    const std::vector<Case> cases = {
        {"download \"maps/base1.bsp\"", {-1}},
        {"download maps/base1.bsp", {-1}},
        {"download \"players/male/tris.md2\" 1024", {-1}},
        {"download \"maps/_wexal2_.bsp\"", {1024}},
        {"download maps/_wexal2_.bsp 4096", {1024}},
    };
    for (const Case& c : cases) {
        const std::size_t from = game.downloads.size();
        game.string_command(c.request);
        EXPECT_TRUE(game.run_until([&] { proxy.drain(); return game.downloads.size() >= from + c.sizes.size(); },
                                   3000))
            << c.request;
        std::vector<int> sizes;
        for (std::size_t i = from; i < game.downloads.size(); ++i)
            sizes.push_back(game.downloads[i].size);
        EXPECT_EQ(sizes, c.sizes) << c.request;
    }
    // The quoted request of the proxy's map goes on block by block to its
    // end.
    const std::size_t from = game.downloads.size();
    game.string_command("download \"maps/_wexal2_.bsp\"");
    for (int i = 0; i < 5; ++i) {
        const std::size_t have = game.downloads.size();
        game.run_until([&] { proxy.drain(); return game.downloads.size() > have; }, 3000);
        game.string_command("nextdl");
    }
    game.run_until([&] { proxy.drain(); return game.downloads.size() >= from + 6; }, 3000);
    ASSERT_EQ(game.downloads.size(), from + 6);
    int bytes = 0;
    for (std::size_t i = from; i < game.downloads.size(); ++i)
        bytes += game.downloads[i].size;
    EXPECT_EQ(bytes, 5296);
    EXPECT_EQ(game.downloads.back().percent, 100);
    EXPECT_TRUE(game.parse_failures.empty());
}

TEST(Q2ProxyEndToEnd, ConnectTypedBeforeTheMenuMapGoesStraightToTheServer)
{
    // The player types ".connect" (q2pro: "cmd say .connect ...") at once,
    // so that it goes with the client's first packet, beside "new": it is
    // taken, and the menu map that the sign-on asks for meanwhile does not
    // come between the client and its server.
    q2test::Server server;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_proxy_early_connect", Proxy_Game::quake2)) << proxy.process.output();
    q2test::Client game(proxy.port, q2pro_options());
    game.connect();
    ASSERT_TRUE(game.run_until([&] { return game.stage() == q2test::Client_Stage::connected; }, 5000));
    game.string_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(q2test::run_both(server, game, [&] {
        proxy.drain();
        return game.has_world() && server.stage() == q2test::Server_Stage::spawned;
    }, 10000)) << proxy.process.output() << sign_on_text(game) << " server stage " << static_cast<int>(server.stage());
    EXPECT_EQ(game.serverdata.level_name, server.options().level_name);
    EXPECT_EQ(game.serverdata_count, 1);
    EXPECT_TRUE(game.refused_says.empty());
    EXPECT_TRUE(game.parse_failures.empty());
}
