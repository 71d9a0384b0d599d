// ezquake at a full proxy and, as the control, at a full mvdsv: with room
// for one player taken by a scripted one, the second player's client shows
// the refusal as soon as it is answered, instead of retrying for ever in
// silence.
#include <gtest/gtest.h>

#include <string>

#include "commands/dot_e2e.h"
#include "ezquake_fixture.h"
#include "support/ezquake.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"

namespace {

using namespace realclients;
using namespace ezquake_tests;

class EzquakeFull : public Ezquake_Test {
protected:
    // Starts ezquake against 127.0.0.1:port and waits, the first player
    // kept alive meanwhile, for the text in its console.
    void refused_with(const std::string& name, int port, Qw_Client& first, const std::string& text)
    {
        ASSERT_TRUE(display.start());
        Ezquake_Options options;
        options.name = name;
        std::string why;
        ASSERT_TRUE(player.prepare(name, options, &why)) << why;
        ASSERT_TRUE(player.start(display, port));
        bool shown = false;
        for (int waited = 0; waited < sign_on_ms && !shown; waited += 250) {
            first.run_for(200);
            shown = player.wait_for_plain_console(text, 50);
        }
        EXPECT_TRUE(shown) << player.plain_console_log();
        EXPECT_FALSE(first.parse_failed()) << first.failure();
        player.stop();
    }

    Virtual_Display display;
    Ezquake_Client player;
};

} // namespace

TEST_F(EzquakeFull, AFullProxyTellsThePlayerAtOnce)
{
    Proxy_Process proxy;
    proxy.extra_ini = "MAXCLIENTS=1\r\n";
    ASSERT_TRUE(proxy.start("ezquake_full_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "first";
    options.idle = [&] { proxy.drain(); };
    Qw_Client first(proxy.port, options);
    ASSERT_TRUE(joins_proxy(first)) << first.rejection();
    refused_with("ezquake_full_proxy_client", proxy.port, first, "Wexal2: Sorry, no more Clients allowed!");
}

// The control: mvdsv with one player's room, taken.
TEST_F(EzquakeFull, AFullServerTellsThePlayerAtOnce)
{
    REQUIRE_MVDSV();
    Mvdsv_Options server_options;
    server_options.arguments = {"+maxclients", "1"};
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("ezquake_full_server", server_options)) << server.output();
    Qw_Client_Options options;
    options.name = "first";
    options.idle = [&] { server.pump(); };
    Qw_Client first(server.port(), options);
    ASSERT_TRUE(first.join(10000)) << first.rejection() << first.failure();
    refused_with("ezquake_full_server_client", server.port(), first, "server is full");
}
