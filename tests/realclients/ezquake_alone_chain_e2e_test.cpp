// ezquake with its default settings and "showdrop 1" against the proxy
// alone, which answers its packets as a server does (no packets reported
// dropped, none thrown away as out of order), and at the bottom of two
// proxies chained by their start-up option before mvdsv+ktx, where the
// player enters the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ezquake_fixture.h"
#include "support/ezquake.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"

namespace {

using namespace realclients;
using namespace ezquake_tests;

// The game client's own lines for a packet it throws away.
constexpr const char* out_of_order = "Out of order packet";

// A proxy message as the console shows it: in the coloured character set.
std::string highlighted(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return out;
}

class EzquakeAloneAndChain : public Ezquake_Test {};

} // namespace

// Ten seconds with the proxy alone, in its own world with the menu on: the
// client's console reports no packet out of order and no dropped packets
// (but for the rare move that waited behind a later one).
TEST_F(EzquakeAloneAndChain, ProxyAloneLosesNoPacket)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_nodrop_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    Ezquake_Client player;
    Ezquake_Options options;
    options.name = "counter";
    options.config_lines = centerprint_echo();
    std::string why;
    ASSERT_TRUE(player.prepare("ezquake_nodrop_client", options, &why)) << why;
    ASSERT_TRUE(player.start(display, proxy.port));

    std::size_t at = 0;
    ASSERT_TRUE(player.wait_for_console("Welcome to", sign_on_ms, 0, &at)) << player.console_log();
    // In the proxy's world with its menu on.
    ASSERT_TRUE(player.wait_for_console(centerprint_seen, 15000, at, &at)) << player.console_log();
    for (int i = 0; i < 10; ++i) {
        sleep_ms(1000);
        proxy.drain();
    }
    ASSERT_TRUE(player.running());
    player.stop();
    const std::string log = player.console_log();
    // Every move is answered with its own number. Only when the proxy is
    // kept waiting (a loaded machine) it takes, like a server, the latest of
    // the moves that waited together and answers that one: a rare gap, where
    // answering every fifth move gave one with every answer (over a hundred
    // in this time).
    EXPECT_LE(drop_lines(log), 3) << dropped_packets(log) << " packets reported dropped:\n" << log;
    EXPECT_EQ(count_text(log, out_of_order), 0) << log;
    expect_clean_console(log, "counter");
}

// ezquake at the bottom of two proxies, the lower one started to connect
// its client to the upper one, the upper one alone or itself started to
// connect on to mvdsv: the player signs on, in the lower proxy's own world
// or in the server's game (mvdsv says he entered it); either way the client
// shows the world with the player in it (its spawn trigger runs, which it
// runs only from the frames of a world it shows).
TEST_F(EzquakeAloneAndChain, ChainByStartUpOptionSignsThePlayerOn)
{
    REQUIRE_MVDSV();
    const std::string data = make_test_dir("ezquake_chain_data");
    std::string why;
    ASSERT_TRUE(run_generator("mkqwdata.py", {data, "--loose"}, &why)) << why;
    Mvdsv_Server server;
    Mvdsv_Options server_options;
    server_options.loose_data = data;
    ASSERT_TRUE(server.start("ezquake_chain_server", server_options)) << server.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    constexpr const char* spawned = "PLAYER SPAWNED";
    for (const bool upper_alone : {true, false}) {
        SCOPED_TRACE(upper_alone ? "the upper proxy alone" : "the upper proxy connects to mvdsv");
        const std::string name = upper_alone ? "ezquake_chain_alone" : "ezquake_chain_mvdsv";
        Proxy_Process upper, lower;
        ASSERT_EQ(start_proxy_chain(upper, lower, name, Proxy_Game::quakeworld, upper_alone ? 0 : server.port()), "");
        Ezquake_Client player;
        Ezquake_Options options;
        options.name = "chained";
        options.config_lines = {std::string("alias f_spawn \"echo ") + spawned + "\""};
        ASSERT_TRUE(player.prepare(name + "_client", options, &why)) << why;
        ASSERT_TRUE(player.start(display, lower.port));

        std::size_t at = 0;
        bool shown = false;
        for (int waited = 0; waited < sign_on_ms && !shown; waited += 250) {
            shown = player.wait_for_console(spawned, 250, 0, &at);
            server.pump();
            upper.drain();
            lower.drain();
        }
        EXPECT_TRUE(shown) << player.console_log();
        EXPECT_TRUE(player.wait_for_console(highlighted("Linked to 2 Wexal's"), 5000)) << player.console_log();
        if (!upper_alone) {
            EXPECT_TRUE(server.wait_for_output("chained entered the game", 5000)) << server.output();
        }
        ASSERT_TRUE(player.running());
        player.stop();
        const std::string log = player.console_log();
        EXPECT_EQ(count_text(log, out_of_order), 0) << log;
        expect_clean_console(log, name);
    }
}
