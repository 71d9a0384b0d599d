// Frag statistics against a real QuakeWorld server: mvdsv with ktx, two
// scripted players relayed by the built proxy, a small "qwstats.ini" in the
// proxy's folder. A player's "kill" makes ktx print its suicide obituary,
// and ".listfrags" lists the count.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/dot_e2e.h"

TEST(FragStatisticsEndToEnd, KtxSuicideIsCountedAndListed)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    // ktx prints obituaries while a game runs: matchless mode runs one at once.
    ASSERT_TRUE(server.start("frags_e2e_server", {{"set k_matchless 1", "set k_matchless_countdown 0"}}))
        << server.output();
    Proxy_Process proxy;
    proxy.files = {{"qwstats.ini", "# ktx\n;; suicides;;S;V;1\n;; was gibbed by ;'s rocket;K;V;2\n"}};
    ASSERT_TRUE(proxy.start("frags_e2e_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    EXPECT_NE(proxy.process.output().find("QW Proxy - 2 statistic data imported from 'qwstats.ini'\n"),
              std::string::npos)
        << proxy.process.output();

    // While one player's calls run, the other plays on too (its packets
    // keep going out), so that a command of either reaches the server.
    Qw_Client* players[2] = {nullptr, nullptr};
    bool nested = false;
    auto idle_of = [&](int other) {
        return [&, other] {
            server.pump();
            proxy.drain();
            if (players[other] != nullptr && !nested) {
                nested = true;
                players[other]->step();
                nested = false;
            }
        };
    };
    // The server tells two players from one address apart by their qport.
    Qw_Client_Options options;
    options.name = "alpha";
    options.qport = 3101;
    options.idle = idle_of(1);
    Qw_Client alpha(proxy.port, options);
    options.name = "beta";
    options.qport = 3102;
    options.idle = idle_of(0);
    Qw_Client beta(proxy.port, options);
    players[0] = &alpha;
    players[1] = &beta;
    // Each player comes to the proxy and goes on to the server with ".connect".
    for (Qw_Client* c : {&alpha, &beta}) {
        ASSERT_TRUE(joins_proxy(*c)) << c->rejection() << all_prints(*c);
        const int before = begins(*c);
        c->send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(enters_world(*c, before, 10000)) << c->failure() << "\n" << all_prints(*c);
    }
    // Both see each other in the game before anything is counted.
    ASSERT_TRUE(alpha.run_until([&] { return alpha.userinfos().size() >= 2 && beta.userinfos().size() >= 2; }, 5000));

    // Counting is off by default: nothing to list yet.
    EXPECT_TRUE(answered(beta, "say .listfrags", "no statistic infos available ...\n")) << all_prints(beta);
    EXPECT_TRUE(answered(beta, "say .statistics on", "Analysing of death messages for Statistics enabled\n"))
        << all_prints(beta);

    // alpha kills itself; both players see ktx's obituary, beta's proxy
    // profile counts it.
    ASSERT_TRUE(suicide_seen(alpha, beta, "alpha suicides"))
        << all_prints(beta) << "--- alpha:\n" << all_prints(alpha) << server.output();

    const std::size_t from = beta.prints().size();
    beta.send_command("say .listfrags");
    ASSERT_TRUE(beta.wait_for_print("alpha          00 00 01 000 000 0.00\n", 3000, from)) << all_prints(beta);
    EXPECT_TRUE(has_print(beta, coloured("Player         TF TK Sc KiE KiA Effi.\n"), from)) << all_prints(beta);
    EXPECT_TRUE(beta.wait_for_print(coloured("\nuse .lfh or .listfragshelp for infos\n"), 3000, from));
    // beta has no events, so it is not listed.
    EXPECT_FALSE(has_print(beta, "beta  ", from)) << all_prints(beta);

    // alpha's own profile did not count: its statistics setting is off.
    EXPECT_TRUE(answered(alpha, "say .listfrags", "no statistic infos available ...\n")) << all_prints(alpha);
    // The obituary itself reaches the players unchanged.
    EXPECT_TRUE(has_print(alpha, "alpha suicides", 0)) << all_prints(alpha);
    EXPECT_FALSE(alpha.parse_failed()) << alpha.failure();
    EXPECT_FALSE(beta.parse_failed()) << beta.failure();
}
