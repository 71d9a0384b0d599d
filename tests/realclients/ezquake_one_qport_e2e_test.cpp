// Two ezquake players whose clients chose the same qport, as ezquake's
// clock gives several clients started together: through the proxy both
// reach mvdsv+ktx from the proxy's address, where the server tells players
// apart by qport alone, and both enter the game, chat with each other and
// stay.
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

class EzquakeOneQport : public Ezquake_Test {};

} // namespace

TEST_F(EzquakeOneQport, TwoPlayersWithOneQportBothPlayThroughTheProxy)
{
    REQUIRE_MVDSV();
    std::string why;
    const std::string data = make_test_dir("ezquake_one_qport_data");
    ASSERT_TRUE(run_generator("mkqwdata.py", {data, "--loose"}, &why)) << why;
    Mvdsv_Server server;
    Mvdsv_Options server_options;
    server_options.loose_data = data;
    ASSERT_TRUE(server.start("ezquake_one_qport_server", server_options)) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_one_qport_proxy", Proxy_Game::quakeworld)) << proxy.process.output();

    Virtual_Display alpha_display, bravo_display;
    ASSERT_TRUE(alpha_display.start());
    ASSERT_TRUE(bravo_display.start());
    Ezquake_Client alpha, bravo;
    for (Ezquake_Client* c : {&alpha, &bravo}) {
        Ezquake_Options o;
        o.name = c == &alpha ? "alpha" : "bravo";
        o.qport = 35626;
        o.config_lines = centerprint_echo();
        ASSERT_TRUE(c->prepare("ezquake_one_qport_" + o.name, o, &why)) << why;
        ASSERT_TRUE(c->start(c == &alpha ? alpha_display : bravo_display, proxy.port));
    }
    const std::string connect = "say .connect 127.0.0.1:" + std::to_string(server.port());
    for (Ezquake_Client* c : {&alpha, &bravo}) {
        ASSERT_TRUE(c->wait_for_plain_console(menu_seen, sign_on_ms)) << c->plain_console_log();
        ASSERT_TRUE(c->command(connect));
    }
    std::size_t alpha_at = 0, bravo_at = 0;
    ASSERT_TRUE(alpha.wait_for_plain_console("alpha entered the game", sign_on_ms, 0, &alpha_at))
        << alpha.plain_console_log() << server.output();
    server.pump();
    proxy.drain();
    ASSERT_TRUE(bravo.wait_for_plain_console("bravo entered the game", sign_on_ms, 0, &bravo_at))
        << bravo.plain_console_log() << server.output();
    server.pump();
    proxy.drain();

    ASSERT_TRUE(alpha.command("say hello from alpha"));
    EXPECT_TRUE(bravo.wait_for_plain_console("alpha: hello from alpha", 10000, bravo_at, &bravo_at))
        << bravo.plain_console_log();
    ASSERT_TRUE(bravo.command("say hello from bravo"));
    EXPECT_TRUE(alpha.wait_for_plain_console("bravo: hello from bravo", 10000, alpha_at, &alpha_at))
        << alpha.plain_console_log();
    for (int i = 0; i < 4; ++i) {
        sleep_ms(1000);
        server.pump();
        proxy.drain();
    }

    // Neither was taken for the other's reconnect, and nobody left.
    EXPECT_EQ(server.output().find("reconnect"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("removed"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("dropped"), std::string::npos) << server.output();
    EXPECT_TRUE(alpha.running()) << alpha.plain_console_log();
    EXPECT_TRUE(bravo.running()) << bravo.plain_console_log();
    const std::string alpha_log = alpha.plain_console_log();
    const std::string bravo_log = bravo.plain_console_log();
    alpha.stop();
    bravo.stop();
    expect_clean_console(alpha_log, "alpha");
    expect_clean_console(bravo_log, "bravo");
}
