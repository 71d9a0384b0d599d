// Frag statistics against a real Quake 2 server: q2pro (built by
// scripts/build_q2pro.sh) with a scripted player relayed by the built proxy
// and a small "q2stats.ini" in the proxy's folder. The player's "kill"
// makes the game print its suicide obituary, and ".listfrags" lists it.
// Skips when the server has not been built.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "quake2/q2pro_session.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"

using namespace q2test;

namespace {

bool has_plain_print(const Client& c, const std::string& text)
{
    return plain_prints(c).find(text) != std::string::npos;
}

} // namespace

TEST(FragStatisticsQ2proEndToEnd, SuicideIsCountedAndListed)
{
    if (!Q2pro_Server::available())
        GTEST_SKIP() << "the q2pro server is not built in '" << Q2pro_Server::build_dir() << "'";
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    proxy.files = {{"q2stats.ini", "// baseq2\n;; killed itself.;;S;V;1\n;; ate ;'s rocket;K;V;2\n"}};
    ASSERT_TRUE(proxy.start("frags_q2pro_proxy", Proxy_Game::quake2, {"-c127.0.0.1:" + std::to_string(server.port())}))
        << proxy.process.output();
    EXPECT_NE(proxy.process.output().find("Q2 Proxy - 2 statistic data imported from 'q2stats.ini'\n"),
              std::string::npos)
        << proxy.process.output();

    Client_Options options;
    options.userinfo = "\\name\\Alpha\\skin\\male/grunt\\rate\\25000\\msg\\1\\hand\\2\\fov\\90";
    options.qport = 3101;
    options.forward = 0;
    Client a(proxy.port, options);
    auto run_until = [&](const std::function<bool()>& done, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            a.step(1);
            server.pump();
            proxy.drain();
        }
        return done();
    };
    a.connect();
    ASSERT_TRUE(run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000))
        << proxy.process.output() << server.output();

    // Counting is off by default.
    a.say(".listfrags");
    ASSERT_TRUE(run_until([&] { return has_plain_print(a, "no statistic infos available ...\n"); }, 5000))
        << plain_prints(a);
    a.say(".statistics on");
    ASSERT_TRUE(run_until([&] { return has_plain_print(a, "Analysing of death messages for Statistics enabled"); }, 5000));
    // The game may refuse a suicide right after the spawn: try every half
    // second until the obituary comes.
    ASSERT_TRUE(run_until(
        [&] {
            if (has_plain_print(a, "1: Alpha killed itself.\n"))
                return true;
            a.string_command("kill");
            run_until([] { return false; }, 500);
            return false;
        },
        15000))
        << server.output() << plain_prints(a);

    a.say(".listfrags");
    EXPECT_TRUE(run_until([&] { return has_plain_print(a, "Alpha          00 00 01 000 000 0.00\n"); }, 5000))
        << plain_prints(a);
    EXPECT_TRUE(has_plain_print(a, "Player         TF TK Sc KiE KiA Effi.\n"));
    EXPECT_TRUE(has_plain_print(a, "\nuse .lfh or .listfragshelp for infos\n"));
    a.disconnect();
    run_until([] { return false; }, 300);
    EXPECT_TRUE(a.parse_failures.empty());
}
