// ezquake with its default settings for a whole stay, through the proxy,
// through two chained proxies, and directly to mvdsv+ktx as the control.
// Through the proxy: from its world into the server, a little chat,
// .disconnect, in again (its userinfo has held an emptied key since), its
// own reconnect back into the same server, the server killed, back in the
// proxy's world after the time-out, and in again on another server.
// Through the chain the same with the upper proxy's commands, the player's
// client loading one world each time; directly the client's own steps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ezquake_fixture.h"
#include "support/ezquake.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"

namespace {

using namespace realclients;
using namespace ezquake_tests;

// The client's spawn trigger, which it runs only from the frames of a
// world it shows: the proxy's as well as a server's.
constexpr const char* spawned = "PLAYER SPAWNED";
// ktx's about text, which it prints once to a player who enters its game,
// and the proxy's notice of the mod it found in the server's sign-on. The
// client ends a bar over the level's name for each serverdata.
constexpr const char* ktx_about = "KTX: Kombat Teams eXtreme";
constexpr const char* kombat_found = "Kombat Teams mod in mode";
constexpr const char* serverdata_bar = "\x1f\n\n\x02";

// Two mvdsv+ktx servers on the generated map and one ezquake client, with
// the waits of a stay that keep every peer served meanwhile.
class EzquakeStay : public Ezquake_Test {
protected:
    // Starts the first server, and the second one unless `both` is false;
    // false with the reason in *why.
    bool start_servers(const std::string& prefix, std::string* why, bool both = true)
    {
        const std::string data = make_test_dir(prefix + "_data");
        if (!run_generator("mkqwdata.py", {data, "--loose"}, why))
            return false;
        Mvdsv_Options server_options;
        server_options.loose_data = data;
        if (!first.start(prefix + "_first", server_options)) {
            *why = first.output();
            return false;
        }
        if (both && !second.start(prefix + "_second", server_options)) {
            *why = second.output();
            return false;
        }
        return true;
    }
    // Starts the client under its own display, connecting to port; its
    // configuration sets a key that a console toggle later empties (in the
    // userinfo of its connect, before the keys it adds when it loads its
    // models) and notes its spawns.
    bool start_player(const std::string& name, const std::string& player_name, int port, std::string* why)
    {
        if (!display.start()) {
            *why = "no display";
            return false;
        }
        Ezquake_Options options;
        options.name = player_name;
        options.config_lines = {std::string("alias f_spawn \"echo ") + spawned + "\"", "setinfo chat 2"};
        if (!player.prepare(name, options, why))
            return false;
        return player.start(display, port);
    }

    void pump()
    {
        first.pump();
        if (second.process().running())
            second.pump();
        if (also_pump)
            also_pump();
    }
    // Waits for the console text from *at on, the peers served meanwhile.
    bool console(const std::string& text, int timeout_ms, std::size_t* at)
    {
        for (int waited = 0; waited < timeout_ms; waited += 250) {
            if (player.wait_for_plain_console(text, 250, *at, at))
                return true;
            pump();
        }
        return false;
    }
    bool server_says(Mvdsv_Server& server, const std::string& text, int timeout_ms, std::size_t from)
    {
        for (int waited = 0; waited < timeout_ms; waited += 250) {
            if (server.wait_for_output(text, 250, from))
                return true;
            pump();
        }
        return false;
    }
    // The player enters server's game after the command, shown by the
    // server and by the client's spawn; the client signs on without a
    // refusal. Its console from *at on is the one of this entry.
    void enters(Mvdsv_Server& server, const std::string& command, std::size_t* at)
    {
        const std::size_t mark = server.output().size();
        const std::size_t from = *at;
        ASSERT_TRUE(player.command(command));
        ASSERT_TRUE(server_says(server, player.name() + " entered the game", 20000, mark))
            << server.output().substr(mark) << player.plain_console_log().substr(from);
        ASSERT_TRUE(console(spawned, 10000, at)) << player.plain_console_log().substr(from);
        EXPECT_EQ(player.plain_console_log().find("Invalid userinfo", from), std::string::npos)
            << player.plain_console_log().substr(from);
    }
    // Some seconds of play in server's game: the player runs and jumps
    // about and chats a line in each round, which the server and the
    // player's own console show.
    void play(Mvdsv_Server& server, int rounds, std::size_t* at)
    {
        const char* moves[] = {"+forward", "-forward;+jump", "-jump;+back", "-back;+moveleft", "-moveleft"};
        for (int round = 0; round < rounds; ++round) {
            const std::string line = "play line " + std::to_string(round);
            const std::size_t mark = server.output().size();
            ASSERT_TRUE(player.command(std::vector<std::string>{moves[round % 5], "say " + line}));
            EXPECT_TRUE(server_says(server, player.name() + ": " + line, 5000, mark)) << server.output().substr(mark);
            EXPECT_TRUE(console(line, 5000, at)) << player.plain_console_log();
            for (int waited = 0; waited < 2000; waited += 250) {
                sleep_ms(250);
                pump();
            }
        }
        ASSERT_TRUE(player.command("-forward;-jump;-back;-moveleft"));
    }
    // The plain console from `from` on, after a second more of play: the
    // client loads one world and shows it, and ktx's about text once (a
    // doubled sign-on loads the world twice and repeats it), and the
    // proxy's notice of the mod once when the player is relayed.
    void expect_one_world(std::size_t from, bool in_ktx, bool relayed = true)
    {
        for (int i = 0; i < 4; ++i) {
            sleep_ms(250);
            pump();
        }
        const std::string log = player.plain_console_log().substr(from);
        EXPECT_EQ(count_text(log, serverdata_bar), 1) << log;
        EXPECT_EQ(count_text(log, spawned), 1) << log;
        EXPECT_EQ(count_text(log, ktx_about), in_ktx ? 1 : 0) << log;
        EXPECT_EQ(count_text(log, kombat_found), in_ktx && relayed ? 1 : 0) << log;
    }

    // enters, and the client loads the server's world once.
    void enters_once(Mvdsv_Server& server, const std::string& command, std::size_t* at, bool relayed = true)
    {
        const std::size_t from = *at;
        ASSERT_NO_FATAL_FAILURE(enters(server, command, at));
        expect_one_world(from, true, relayed);
    }
    // The player leaves server's game by the command: the server lets him
    // go and he is back in a proxy's world, which his client loads once.
    void leaves(Mvdsv_Server& server, const std::string& command, std::size_t* at)
    {
        const std::size_t from = *at;
        const std::size_t mark = server.output().size();
        ASSERT_TRUE(player.command(command));
        ASSERT_TRUE(console(spawned, 10000, at)) << player.plain_console_log().substr(from);
        EXPECT_TRUE(server_says(server, player.name() + " dropped", 5000, mark)) << server.output().substr(mark);
        expect_one_world(from, false);
    }
    // The server dies: after the time-out the player is back in a proxy's
    // world, which his client loads once.
    void loses_server(Mvdsv_Server& server, std::size_t* at)
    {
        const std::size_t from = *at;
        server.process().kill_now();
        ASSERT_TRUE(console("Server timeout detected", 40000, at)) << player.plain_console_log().substr(from);
        ASSERT_TRUE(console(spawned, 10000, at)) << player.plain_console_log().substr(from);
        expect_one_world(from, false);
    }

    Mvdsv_Server first, second;
    Virtual_Display display;
    Ezquake_Client player;
    // What else the waits serve: the proxies' consoles.
    std::function<void()> also_pump;
};

} // namespace

TEST_F(EzquakeStay, LeaveConnectAgainLoseTheServerAndConnectAgain)
{
    REQUIRE_MVDSV();
    std::string why;
    ASSERT_TRUE(start_servers("ezquake_stay", &why)) << why;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_stay_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    also_pump = [&] { proxy.drain(); };
    ASSERT_TRUE(start_player("ezquake_stay_client", "stayer", proxy.port, &why)) << why;

    std::size_t at = 0;
    ASSERT_TRUE(console("Welcome to", sign_on_ms, &at)) << player.plain_console_log();
    ASSERT_TRUE(console(spawned, 15000, &at)) << player.plain_console_log();

    const std::string to_first = "say .connect 127.0.0.1:" + std::to_string(first.port());
    ASSERT_NO_FATAL_FAILURE(enters_once(first, to_first, &at));
    ASSERT_TRUE(player.command(std::vector<std::string>{"say hello from the stay", "setinfo chat \"\""}));
    EXPECT_TRUE(console("hello from the stay", 5000, &at)) << player.plain_console_log();

    // Out to the proxy's world, and in again.
    ASSERT_NO_FATAL_FAILURE(leaves(first, "say .disconnect", &at));
    ASSERT_NO_FATAL_FAILURE(enters_once(first, to_first, &at));

    // The client's own reconnect in the game: it signs on again to the
    // server it is on, not in the proxy's world.
    ASSERT_NO_FATAL_FAILURE(enters_once(first, "reconnect", &at));

    // The server dies: after its time-out the proxy's world comes back.
    ASSERT_NO_FATAL_FAILURE(loses_server(first, &at));

    ASSERT_NO_FATAL_FAILURE(enters_once(second, "say .connect 127.0.0.1:" + std::to_string(second.port()), &at));
    ASSERT_TRUE(player.running());
    player.stop();
    expect_clean_console(player.plain_console_log(), "stayer");
}

// The same stay at the bottom of two proxies: the player reaches the
// upper proxy with .connect and the server with its commands carried up
// the chain, and the upper proxy's ..disconnect, his own reconnect, the
// server's time-out and a connect on to another server each leave him in
// one world, which his client loads once (one spawn, ktx's notice once),
// with the chain kept.
TEST_F(EzquakeStay, ThroughTwoChainedProxies)
{
    REQUIRE_MVDSV();
    std::string why;
    ASSERT_TRUE(start_servers("ezquake_chain_stay", &why)) << why;
    Proxy_Process upper, lower;
    ASSERT_TRUE(upper.start("ezquake_chain_stay_upper", Proxy_Game::quakeworld)) << upper.process.output();
    ASSERT_TRUE(lower.start("ezquake_chain_stay_lower", Proxy_Game::quakeworld)) << lower.process.output();
    also_pump = [&] {
        upper.drain();
        lower.drain();
    };
    ASSERT_TRUE(start_player("ezquake_chain_stay_client", "chained", lower.port, &why)) << why;

    std::size_t at = 0;
    ASSERT_TRUE(console("Welcome to", sign_on_ms, &at)) << player.plain_console_log();
    ASSERT_TRUE(console(spawned, 15000, &at)) << player.plain_console_log();
    ASSERT_TRUE(player.command("say .connect 127.0.0.1:" + std::to_string(upper.port)));
    ASSERT_TRUE(console("Linked to 2 Wexal's", 10000, &at)) << player.plain_console_log();

    ASSERT_NO_FATAL_FAILURE(enters_once(first, "say ..connect 127.0.0.1:" + std::to_string(first.port()), &at));
    ASSERT_TRUE(player.command(std::vector<std::string>{"say hello through the chain", "setinfo chat \"\""}));
    EXPECT_TRUE(console("hello through the chain", 5000, &at)) << player.plain_console_log();
    play(first, 6, &at);

    // The upper proxy leaves the server: the lower proxy's world comes back
    // and the chain stays.
    ASSERT_NO_FATAL_FAILURE(leaves(first, "say ..disconnect", &at));

    // In again by the comma command, which the lower proxy passes up.
    ASSERT_NO_FATAL_FAILURE(enters_once(first, "say ,connect 127.0.0.1:" + std::to_string(first.port()), &at));

    // The client's own reconnect: each proxy takes its client back to the
    // server it left, and the player signs on to mvdsv once more.
    ASSERT_NO_FATAL_FAILURE(enters_once(first, "reconnect", &at));

    // The server dies: after the time-out a proxy's world comes back.
    ASSERT_NO_FATAL_FAILURE(loses_server(first, &at));

    ASSERT_NO_FATAL_FAILURE(enters_once(second, "say ,connect 127.0.0.1:" + std::to_string(second.port()), &at));
    EXPECT_EQ(player.plain_console_log().find("Linked to 1 Wexal"), std::string::npos) << player.plain_console_log();
    ASSERT_TRUE(player.running());
    player.stop();
    const std::string log = player.plain_console_log();
    EXPECT_EQ(count_text(log, "Out of order packet"), 0) << log;
    expect_clean_console(log, "chained");
}

// The control: the client directly at mvdsv, its own disconnect, connect
// and reconnect, with the key it emptied in its userinfo. It signs on
// again each time in one world, as the stays through the proxy must.
TEST_F(EzquakeStay, DirectlyAtTheServer)
{
    REQUIRE_MVDSV();
    std::string why;
    ASSERT_TRUE(start_servers("ezquake_direct_stay", &why, false)) << why;
    ASSERT_TRUE(start_player("ezquake_direct_stay_client", "direct", first.port(), &why)) << why;

    std::size_t at = 0;
    ASSERT_TRUE(server_says(first, "direct entered the game", sign_on_ms, 0)) << first.output();
    ASSERT_TRUE(console(spawned, 10000, &at)) << player.plain_console_log();
    expect_one_world(0, true, false);
    ASSERT_TRUE(player.command(std::vector<std::string>{"say hello directly", "setinfo chat \"\""}));
    EXPECT_TRUE(console("hello directly", 5000, &at)) << player.plain_console_log();

    const std::size_t mark = first.output().size();
    ASSERT_TRUE(player.command("disconnect"));
    EXPECT_TRUE(server_says(first, player.name() + " dropped", 5000, mark)) << first.output().substr(mark);

    ASSERT_NO_FATAL_FAILURE(enters_once(first, "connect 127.0.0.1:" + std::to_string(first.port()), &at, false));
    ASSERT_NO_FATAL_FAILURE(enters_once(first, "reconnect", &at, false));
    ASSERT_TRUE(player.running());
    player.stop();
    expect_clean_console(player.plain_console_log(), "direct");
}
