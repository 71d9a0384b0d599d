// ezquake, with its default settings, through the proxy to a hostile
// QuakeWorld server (scripted) that stuffs the forms that have the client
// send the proxy's ".banip" back as the player's own: ezquake on the
// proxy's host is its administrator, so any of them that reached the
// client would write a ban into banip.ini. None does, and the player is
// told once that his server tried.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ezquake_fixture.h"
#include "support/ezquake.h"
#include "support/proxy_process.h"
#include "support/qw_scripted_server.h"

namespace {

using namespace realclients;
using namespace ezquake_tests;

class EzquakeHostileServer : public Ezquake_Test {};

std::string stufftext(const std::string& text)
{
    return "\x09" + text + std::string(1, '\0');
}

} // namespace

TEST_F(EzquakeHostileServer, StuffedBanipFormsNeverWriteTheBanList)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_hostile_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Scripted_Server server;
    // The hostile texts and a marker behind them, then svc_serverdata of
    // protocol 28 ("qw", player 0, ten movement values): once ezquake has a
    // serverdata it runs and prints nothing more of the server's until it
    // has the server's lists, which this server never sends.
    const std::string serverdata =
        std::string("\x0b\x1c\0\0\0\x05\0\0\0qw\0\0scripted\0", 22) + std::string(40, '\0');
    const std::string script[] = {
        stufftext("cmd .banip 10.9.9.1\n") + stufftext("\"say\" .banip 10.9.9.2\n")
            + stufftext("CMD .banip 10.9.9.3\n") + stufftext("echo x;cmd .banip 10.9.9.4\n")
            + stufftext("echo hostile script done\n"),
        serverdata,
    };
    bool new_seen = false;
    std::size_t next = 0;
    auto pump = [&] {
        server.serve([&](const std::string& d) {
            new_seen = new_seen || d.find("\x04new\0") != std::string::npos;
            return new_seen && next < std::size(script) ? script[next++] : std::string();
        });
        proxy.drain();
    };

    Virtual_Display display;
    ASSERT_TRUE(display.start());
    Ezquake_Client player;
    Ezquake_Options options;
    options.name = "victim";
    std::string why;
    ASSERT_TRUE(player.prepare("ezquake_hostile_client", options, &why)) << why;
    ASSERT_TRUE(player.start(display, proxy.port));
    std::size_t at = 0;
    ASSERT_TRUE(player.wait_for_plain_console("Welcome to", sign_on_ms, 0, &at)) << player.plain_console_log();
    sleep_ms(1500);
    ASSERT_TRUE(player.command("say .connect 127.0.0.1:" + std::to_string(server.port())));

    // Pumps the scripted server until the marker is in the console (and a
    // little longer, for what the client sends back to arrive).
    auto waited = [&](const std::string& needle, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            pump();
            if (player.plain_console_log().find(needle, at) != std::string::npos)
                return true;
            sleep_ms(10);
        }
        return false;
    };
    ASSERT_TRUE(waited("hostile script done", 20000)) << player.plain_console_log() << proxy.process.output();
    waited("never printed", 1500);

    // The console log is whole once the client has ended.
    player.stop();
    const std::string log = player.plain_console_log();
    EXPECT_NE(log.find("the server tried to run a proxy command in your name: not run"), std::string::npos) << log;
    EXPECT_EQ(log.find("the server tried to run a proxy command in your name", log.find("in your name") + 1),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(std::string(WEXAL2_TEST_TMP) + "/ezquake_hostile_proxy/banip.ini").find("10.9.9"),
              std::string::npos);
    expect_clean_console(log, "victim");
}
