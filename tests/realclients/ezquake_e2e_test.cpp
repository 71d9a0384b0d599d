// ezquake, the QuakeWorld client players use, with its default settings
// against the proxy: alone (the proxy's own world, its menu and clock, a
// skin the proxy does not have), and between ezquake and mvdsv+ktx with a
// second ezquake in the same game, files to download and chat, with a
// direct connection of the same scenario as the control for the drops.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "ezquake_fixture.h"
#include "support/ezquake.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"

namespace {

using namespace realclients;
using namespace ezquake_tests;

class Ezquake : public Ezquake_Test {};

} // namespace

// A client without skins/base.pcx asks the proxy for it while it signs on
// to the proxy's own world; the proxy has no such file and says so at
// once, and the client goes on into the world, where the proxy's menu
// (a centerprint, which a message trigger of the client echoes into its
// console) and clock answer it.
TEST_F(Ezquake, ProxyAloneAnswersAMissingSkinAndServesItsMenuAndClock)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_alone_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    Ezquake_Client player;
    Ezquake_Options options;
    options.name = "lonely";
    options.base_skin = false;
    options.config_lines = centerprint_echo();
    std::string why;
    ASSERT_TRUE(player.prepare("ezquake_alone_client", options, &why)) << why;
    ASSERT_TRUE(player.start(display, proxy.port));

    std::size_t at = 0;
    ASSERT_TRUE(player.wait_for_plain_console("Welcome to", sign_on_ms, 0, &at)) << player.plain_console_log();
    ASSERT_TRUE(player.wait_for_plain_console("Downloading skins/base.pcx", sign_on_ms, at, &at))
        << player.plain_console_log();
    ASSERT_TRUE(player.wait_for_plain_console("File not found.", 5000, at, &at)) << player.plain_console_log();
    // In the world: the menu is on.
    ASSERT_TRUE(player.wait_for_plain_console(menu_seen, 10000, at, &at)) << player.plain_console_log();

    // The menu off, the clock on, the menu on again.
    ASSERT_TRUE(player.command("say .menu"));
    sleep_ms(1500);
    ASSERT_TRUE(player.command("say .clock on"));
    ASSERT_TRUE(player.wait_for_plain_console("Clock enabled", 10000, at, &at)) << player.plain_console_log();
    ASSERT_TRUE(player.command("say .menu"));
    EXPECT_TRUE(player.wait_for_plain_console(menu_seen, 10000, at, &at)) << player.plain_console_log();
    proxy.drain();

    player.stop();
    expect_clean_console(player.plain_console_log(), "lonely");
    EXPECT_EQ(player.plain_console_log().find("disconnected"), std::string::npos) << player.plain_console_log();
}

namespace {

// What one run of the two-player game leaves for the comparison.
struct Game_Run {
    std::string alpha_log, bravo_log;
    int alpha_drops = 0, bravo_drops = 0;
};

// The server's game data, written once for both runs: loose files, so the
// server has what the first player lacks and serves it for download. The
// folder is the test's own: the tests run at once, each in its process.
std::string server_data(std::string* why)
{
    static std::string dir;
    if (dir.empty()) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string d = make_test_dir("ezquake_server_data_" + test);
        if (!run_generator("mkqwdata.py", {"--loose", d}, why))
            return "";
        dir = d;
    }
    return dir;
}

// The packets a console's drop lines count from the server's stream on:
// what the proxy shows alone before the connect is not the relay's.
int relay_drops(const std::string& log, bool through_proxy)
{
    std::size_t from = through_proxy ? log.find("connecting...") : 0;
    return from == std::string::npos ? -1 : dropped_packets(std::string_view(log).substr(from));
}

// Two ezquake players in one mvdsv+ktx game, each through the proxy (which
// both ask to .connect) with their default settings, or directly as the
// control. alpha lacks the base skin and four sounds and downloads them at
// sign-on; both enter the game, chat with each other and move; alpha runs
// the proxy's clock and menu (the control sends the same lines as chat).
// A qport other than 0 is both clients' (as ezquake's clock gives clients
// started together).
void play_game(bool through_proxy, Game_Run& run, int qport = 0)
{
    const std::string tag = std::string(through_proxy ? "proxied" : "direct") + (qport != 0 ? "_one_qport" : "");
    std::string why;
    const std::string data = server_data(&why);
    ASSERT_FALSE(data.empty()) << why;
    Mvdsv_Server server;
    Mvdsv_Options server_options;
    server_options.loose_data = data;
    server_options.config_lines = {"allow_download 1"};
    ASSERT_TRUE(server.start("ezquake_server_" + tag, server_options)) << server.output();
    Proxy_Process proxy;
    if (through_proxy) {
        ASSERT_TRUE(proxy.start("ezquake_proxy_" + tag, Proxy_Game::quakeworld)) << proxy.process.output();
    }
    const int port = through_proxy ? proxy.port : server.port();
    auto pump = [&] {
        server.pump();
        if (through_proxy)
            proxy.drain();
    };

    Virtual_Display alpha_display, bravo_display;
    ASSERT_TRUE(alpha_display.start());
    ASSERT_TRUE(bravo_display.start());
    Ezquake_Client alpha, bravo;
    Ezquake_Options a;
    a.name = "alpha";
    // The control plays what the relay passes on, protocol 28 without
    // extensions (with them, mvdsv's chunked downloads would set another
    // pace at sign-on); through the proxy the players keep their defaults.
    a.pext = through_proxy;
    a.base_skin = false;
    a.missing_sounds = true;
    a.config_lines = centerprint_echo();
    Ezquake_Options b;
    b.name = "bravo";
    b.config_lines = centerprint_echo();
    b.pext = through_proxy;
    a.qport = b.qport = qport;
    ASSERT_TRUE(alpha.prepare("ezquake_alpha_" + tag, a, &why)) << why;
    ASSERT_TRUE(bravo.prepare("ezquake_bravo_" + tag, b, &why)) << why;
    ASSERT_TRUE(alpha.start(alpha_display, port));
    ASSERT_TRUE(bravo.start(bravo_display, port));

    if (through_proxy) {
        const std::string connect = "say .connect 127.0.0.1:" + std::to_string(server.port());
        for (Ezquake_Client* c : {&alpha, &bravo}) {
            // In the proxy's own world first (its menu is on), as a player
            // who connects from there.
            ASSERT_TRUE(c->wait_for_plain_console(menu_seen, sign_on_ms)) << c->plain_console_log();
            ASSERT_TRUE(c->command(connect));
        }
    }
    std::size_t alpha_at = 0, bravo_at = 0;
    ASSERT_TRUE(alpha.wait_for_plain_console("Downloading skins/base.pcx", sign_on_ms, 0, &alpha_at))
        << alpha.plain_console_log() << server.output();
    pump();
    ASSERT_TRUE(alpha.wait_for_plain_console("alpha entered the game", sign_on_ms, alpha_at, &alpha_at))
        << alpha.plain_console_log() << server.output();
    ASSERT_TRUE(bravo.wait_for_plain_console("bravo entered the game", sign_on_ms, 0, &bravo_at))
        << bravo.plain_console_log() << server.output();
    pump();

    // Chat both ways.
    ASSERT_TRUE(alpha.command("say hello from alpha"));
    EXPECT_TRUE(bravo.wait_for_plain_console("alpha: hello from alpha", 10000, bravo_at, &bravo_at))
        << bravo.plain_console_log();
    ASSERT_TRUE(bravo.command("say hello from bravo"));
    EXPECT_TRUE(alpha.wait_for_plain_console("bravo: hello from bravo", 10000, alpha_at, &alpha_at))
        << alpha.plain_console_log();

    // The proxy's clock (a HUD centerprint) and its menu in the game; the
    // control sends the same lines, which the server takes as chat.
    ASSERT_TRUE(alpha.command(std::vector<std::string>{"say .clockcolor white", "say .clock on"}));
    if (through_proxy) {
        EXPECT_TRUE(alpha.wait_for_plain_console("Clock enabled", 10000, alpha_at, &alpha_at))
            << alpha.plain_console_log();
        EXPECT_TRUE(alpha.wait_for_plain_console(clock_seen, 10000, alpha_at, &alpha_at)) << alpha.plain_console_log();
        EXPECT_EQ(alpha.plain_console_log().find(menu_seen, alpha_at), std::string::npos);
    } else {
        sleep_ms(2000);
    }
    ASSERT_TRUE(alpha.command("say .menu"));
    if (through_proxy)
        EXPECT_TRUE(alpha.wait_for_plain_console(menu_seen, 10000, alpha_at, &alpha_at)) << alpha.plain_console_log();
    else
        sleep_ms(1500);
    ASSERT_TRUE(alpha.command("say .menu"));

    // Both players move for a while.
    ASSERT_TRUE(alpha.command("+forward"));
    ASSERT_TRUE(bravo.command("+back"));
    for (int i = 0; i < 8; ++i) {
        sleep_ms(1000);
        pump();
    }
    ASSERT_TRUE(alpha.command("-forward"));
    ASSERT_TRUE(bravo.command("-back"));
    sleep_ms(1000);
    pump();

    // Nobody has left the game.
    EXPECT_TRUE(alpha.running()) << alpha.plain_console_log();
    EXPECT_TRUE(bravo.running()) << bravo.plain_console_log();
    EXPECT_EQ(server.output().find("alpha dropped"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("bravo dropped"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find(":reconnect"), std::string::npos) << server.output();
    run.alpha_log = alpha.plain_console_log();
    run.bravo_log = bravo.plain_console_log();
    alpha.stop();
    bravo.stop();
    for (const std::string* log : {&run.alpha_log, &run.bravo_log}) {
        expect_clean_console(*log, tag);
        EXPECT_EQ(log->find("disconnected"), std::string::npos) << tag << ":\n" << *log;
    }
    run.alpha_drops = relay_drops(run.alpha_log, through_proxy);
    run.bravo_drops = relay_drops(run.bravo_log, through_proxy);
}

} // namespace

// The game through the proxy next to the same game direct: the players
// sign on (downloads included), play and chat alike, and the relay shows
// them no more dropped packets than the direct connection does, within the
// scheduling noise of a busy machine.
TEST_F(Ezquake, RelayedGameWithDownloadsPlaysAsDirect)
{
    if (!Mvdsv_Server::available())
        GTEST_SKIP() << "mvdsv or ktx not installed";
    Game_Run direct, proxied;
    play_game(false, direct);
    if (HasFatalFailure())
        return;
    play_game(true, proxied);
    if (HasFatalFailure())
        return;
    std::cout << "dropped packets direct " << direct.alpha_drops << "/" << direct.bravo_drops << ", proxied "
              << proxied.alpha_drops << "/" << proxied.bravo_drops << "\n";
    ASSERT_GE(proxied.alpha_drops, 0);
    ASSERT_GE(proxied.bravo_drops, 0);
    // The drops come from the server's own pace (its rate limit while it
    // sends downloads and ktx's sign-on texts leaves moves unanswered), and
    // the two runs differ by a few from the scheduling of a busy machine
    // alone; so does how they fall into lines ("Dropped 2" or twice
    // "Dropped 1"), hence the packets are compared. The allowance is for
    // that noise, not for a relay that loses or renumbers packets, which
    // shows as many more (every answer of a relay that renumbers is one,
    // hundreds in this game). On a quiet two-core machine each run drops
    // some forty; the runs follow each other, and while other tests share
    // the machine one of them may drop a third of that and the next three
    // times as many (13 direct, then 38 relayed, in one such run).
    const int direct_drops = direct.alpha_drops + direct.bravo_drops;
    const int proxied_drops = proxied.alpha_drops + proxied.bravo_drops;
    EXPECT_LE(proxied_drops, 2 * direct_drops + 30) << proxied.alpha_log << proxied.bravo_log;
}

// Two players whose clients chose one qport: through the proxy both reach
// the server from the proxy's address, where the server tells players
// apart by qport alone, and both sign on, play and chat as above, neither
// taken for the other's reconnect.
TEST_F(Ezquake, TwoPlayersWithOneQportPlayThroughTheProxy)
{
    if (!Mvdsv_Server::available())
        GTEST_SKIP() << "mvdsv or ktx not installed";
    Game_Run run;
    play_game(true, run, 35626);
}
