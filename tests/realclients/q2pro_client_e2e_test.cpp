// The q2pro client that Quake 2 players use, through the built proxy, in a
// private network namespace with only loopback: with the proxy alone the
// sign-on goes on (it asks for the menu map by "cmd say", which q2pro
// forwards before it has a world, where a plain "say" is refused) and a file
// the proxy has not got is refused at once; relayed to q2proded by the
// auto-connect the player enters the game, records a demo through the proxy
// and q2pro plays it back to its end. Each test reads q2pro's console log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2pro.h"
#include "support/q2pro_client.h"
#include "support/real_clients.h"

using realclients::Q2pro_Client;

namespace {

std::string skip_reason(bool needs_server)
{
    std::string why = realclients::missing_private_network();
    if (why.empty())
        why = Q2pro_Client::missing();
    if (why.empty())
        why = realclients::missing_program("/usr/bin/Xvfb");
    if (why.empty() && !file_exists(realclients::generators_dir() + "/mkq2data.py"))
        why = "the game-data generator mkq2data.py is not in " + realclients::generators_dir();
    if (why.empty() && needs_server && !q2test::Q2pro_Server::available())
        why = "the q2pro dedicated server is not built (scripts/build_q2pro.sh)";
    return why;
}

// The lines of the log from offset from on, for a failure message.
std::string log_from(const Q2pro_Client& c, std::size_t from)
{
    const std::string log = c.log();
    return from < log.size() ? log.substr(from) : std::string();
}

}  // namespace

TEST(Q2proClientEndToEnd, WithTheProxyAloneTheSignOnGoesOnAndAMissingMapIsRefusedAtOnce)
{
    if (const std::string why = skip_reason(false); !why.empty())
        GTEST_SKIP() << why;
    // Without base1.bsp, the map the proxy names for its menu, the client
    // must ask for it.
    Q2pro_Client game;
    std::string generator;
    ASSERT_TRUE(game.prepare({"--no-base1"}, &generator)) << generator;
    realclients::Virtual_Display display;
    ASSERT_TRUE(display.start());
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_client_alone", Proxy_Game::quake2)) << proxy.process.output();
    ASSERT_TRUE(game.start(display, proxy.port));

    std::size_t connected = 0;
    ASSERT_TRUE(game.wait_for_log("Connected to 127.0.0.1:" + std::to_string(proxy.port) + " (protocol 34).", 30000,
                                  0, &connected))
        << game.log();
    // The menu map's serverdata: q2pro shows its level name, then asks for
    // the map and is told at once that the proxy has not got it.
    std::size_t level = 0;
    EXPECT_TRUE(game.wait_for_log("] Wexal2\n", 15000, connected, &level)) << log_from(game, connected);
    EXPECT_TRUE(game.wait_for_log("maps/base1.bsp [FAIL]", 15000, level)) << log_from(game, connected);
    // The client cannot load a map it has not got; the proxy's part is done.
    game.wait_for_log("Couldn't load maps/base1.bsp", 5000, level);
    const std::string log = log_from(game, connected);
    EXPECT_EQ(realclients::count_text(log, "Can't \"say\", not connected"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "Unknown command"), 0) << log;
    game.stop();
}

TEST(Q2proClientEndToEnd, RelayedToQ2proDemoRecordedThroughTheProxyPlaysToItsEnd)
{
    if (const std::string why = skip_reason(true); !why.empty())
        GTEST_SKIP() << why;
    Q2pro_Client game;
    std::string generator;
    ASSERT_TRUE(game.prepare({}, &generator)) << generator;
    // The server runs the client's own box map.
    q2test::Q2pro_Server server;
    server.use_game_data(game.pak_file(), "box");
    ASSERT_TRUE(server.start()) << server.output();
    realclients::Virtual_Display display;
    ASSERT_TRUE(display.start());
    Proxy_Process proxy;
    proxy.extra_ini = "ADMIN_PASSWORD=secret\r\nQ2_RECDIR=" + game.demos_dir() + "\r\n";
    ASSERT_TRUE(proxy.start("q2pro_client_relay", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    // The generated data holds no models or sounds: the client would ask
    // the server for each of them in turn, and that is not what this test
    // is about.
    ASSERT_TRUE(game.start(display, proxy.port, {"+set", "allow_download", "0"}));

    std::size_t entered = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 40000, 0, &entered)) << game.log() << server.output();
    // The player records a few seconds of the game through the proxy.
    game.command("say .admin secret");
    realclients::sleep_ms(1000);
    game.command("say .record wexal2_q2pro.dm2");
    const std::string demo = game.demos_dir() + "/wexal2_q2pro.dm2";
    for (int i = 0; i < 50 && !file_exists(demo); ++i)
        realclients::sleep_ms(100);
    ASSERT_TRUE(file_exists(demo)) << log_from(game, entered);
    realclients::sleep_ms(4000);
    game.command("say .stop");
    std::error_code ec;
    std::uintmax_t size = 0;
    for (int i = 0; i < 50; ++i) {
        realclients::sleep_ms(100);
        const std::uintmax_t now = std::filesystem::file_size(demo, ec);
        if (!ec && now > 0 && now == size)
            break;
        size = ec ? 0 : now;
    }
    ASSERT_GT(size, 0u);
    const std::size_t before = game.log().size();
    const std::string played = log_from(game, entered);
    EXPECT_EQ(realclients::count_text(played, "ERROR"), 0) << played;
    EXPECT_EQ(realclients::count_text(played, "Disconnected"), 0) << played;

    // Played back by q2pro, the demo runs to its end.
    game.command("disconnect");
    game.command("demo wexal2_q2pro.dm2");
    EXPECT_TRUE(game.wait_for_log("Demo finished", 30000, before)) << log_from(game, before);
    const std::string playback = log_from(game, before);
    EXPECT_EQ(realclients::count_text(playback, "ERROR"), 0) << playback;
    EXPECT_EQ(realclients::count_text(playback, "Local map version differs"), 0) << playback;
    game.stop();
}
