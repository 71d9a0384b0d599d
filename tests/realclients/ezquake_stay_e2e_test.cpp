// ezquake with its default settings through the proxy for a whole stay:
// from the proxy's world into mvdsv+ktx, a little chat, .disconnect, in
// again (its userinfo has held an emptied key since), its own reconnect
// back into the same server, the server killed, back in the proxy's world
// after the time-out, and in again on another server.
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

class EzquakeStay : public Ezquake_Test {};

// The client's spawn trigger, which it runs only from the frames of a
// world it shows: the proxy's as well as a server's.
constexpr const char* spawned = "PLAYER SPAWNED";

} // namespace

TEST_F(EzquakeStay, LeaveConnectAgainLoseTheServerAndConnectAgain)
{
    REQUIRE_MVDSV();
    const std::string data = make_test_dir("ezquake_stay_data");
    std::string why;
    ASSERT_TRUE(run_generator("mkqwdata.py", {data, "--loose"}, &why)) << why;
    Mvdsv_Options server_options;
    server_options.loose_data = data;
    Mvdsv_Server first, second;
    ASSERT_TRUE(first.start("ezquake_stay_first", server_options)) << first.output();
    ASSERT_TRUE(second.start("ezquake_stay_second", server_options)) << second.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_stay_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    Ezquake_Client player;
    Ezquake_Options options;
    options.name = "stayer";
    // The key a console toggle sets, already in the userinfo of the
    // client's connect (before the keys the client adds when it loads its
    // models).
    options.config_lines = {std::string("alias f_spawn \"echo ") + spawned + "\"", "setinfo chat 2"};
    ASSERT_TRUE(player.prepare("ezquake_stay_client", options, &why)) << why;
    ASSERT_TRUE(player.start(display, proxy.port));

    auto pump = [&] {
        first.pump();
        second.pump();
        proxy.drain();
    };
    // Waits for the console text from *at on, the peers served meanwhile.
    auto console = [&](const std::string& text, int timeout_ms, std::size_t* at) {
        for (int waited = 0; waited < timeout_ms; waited += 250) {
            if (player.wait_for_plain_console(text, 250, *at, at))
                return true;
            pump();
        }
        return false;
    };
    auto server_says = [&](Mvdsv_Server& server, const std::string& text, int timeout_ms, std::size_t from) {
        for (int waited = 0; waited < timeout_ms; waited += 250) {
            if (server.wait_for_output(text, 250, from))
                return true;
            pump();
        }
        return false;
    };

    std::size_t at = 0;
    ASSERT_TRUE(console("Welcome to", sign_on_ms, &at)) << player.plain_console_log();
    ASSERT_TRUE(console(spawned, 15000, &at)) << player.plain_console_log();

    std::size_t mark = first.output().size();
    ASSERT_TRUE(player.command("say .connect 127.0.0.1:" + std::to_string(first.port())));
    ASSERT_TRUE(server_says(first, "stayer entered the game", 20000, mark)) << first.output().substr(mark);
    ASSERT_TRUE(console(spawned, 10000, &at)) << player.plain_console_log();
    ASSERT_TRUE(player.command(std::vector<std::string>{"say hello from the stay", "setinfo chat \"\""}));
    EXPECT_TRUE(console("hello from the stay", 5000, &at)) << player.plain_console_log();

    // Out to the proxy's world, and in again.
    ASSERT_TRUE(player.command("say .disconnect"));
    ASSERT_TRUE(console(spawned, 10000, &at)) << player.plain_console_log();
    mark = first.output().size();
    ASSERT_TRUE(player.command("say .connect 127.0.0.1:" + std::to_string(first.port())));
    EXPECT_TRUE(server_says(first, "stayer entered the game", 15000, mark))
        << first.output().substr(mark) << player.plain_console_log();
    EXPECT_EQ(player.plain_console_log().find("Invalid userinfo", at), std::string::npos)
        << player.plain_console_log();
    ASSERT_TRUE(console(spawned, 10000, &at)) << player.plain_console_log();

    // The client's own reconnect in the game: it signs on again to the
    // server it is on, not in the proxy's world.
    mark = first.output().size();
    ASSERT_TRUE(player.command("reconnect"));
    EXPECT_TRUE(server_says(first, "stayer entered the game", 20000, mark))
        << first.output().substr(mark) << player.plain_console_log();
    ASSERT_TRUE(console(spawned, 10000, &at)) << player.plain_console_log();

    // The server dies: after its time-out the proxy's world comes back.
    first.process().kill_now();
    ASSERT_TRUE(console("Server timeout detected", 40000, &at)) << player.plain_console_log();
    ASSERT_TRUE(console(spawned, 10000, &at)) << player.plain_console_log();

    mark = second.output().size();
    ASSERT_TRUE(player.command("say .connect 127.0.0.1:" + std::to_string(second.port())));
    EXPECT_TRUE(server_says(second, "stayer entered the game", 15000, mark)) << second.output().substr(mark);
    ASSERT_TRUE(player.running());
    player.stop();
    expect_clean_console(player.plain_console_log(), "stayer");
}
