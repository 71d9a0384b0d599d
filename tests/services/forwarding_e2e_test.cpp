// The forwarding proxy end to end: the built program relays quakestat and a
// scripted QuakeWorld client to a real mvdsv, keeps to its client limit and
// time-out, lets forged senders of one datagram give way to a real player,
// and placed in front of the proxy's own QuakeWorld port gives its clients
// no administrator rights by locality.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/dot_e2e.h"
#include "support/forwarder.h"

namespace {

// One "status" from sock to the forwarder: the answer, or "" within the time.
std::string status_through(Test_Udp& sock, int port, int timeout_ms)
{
    sock.send_to(port, connectionless("status\n"));
    std::string got;
    if (!sock.receive(got, timeout_ms))
        return "";
    return got;
}

} // namespace

TEST(ForwardingEndToEnd, QuakestatAndAClientReachMvdsvThroughTheForwarder)
{
    REQUIRE_MVDSV();
    Mvdsv_Options options;
    options.config_lines = {"hostname \"forwarded box\""};
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("fw_e2e_server", options)) << server.output();
    Forwarder fw;
    const int port = free_udp_port();
    ASSERT_TRUE(fw.start("fw_e2e_proxy", forwarder_ini(port, server.port()))) << fw.process.output();
    EXPECT_EQ(fw.port, port);

    Child_Process quakestat;
    ASSERT_TRUE(quakestat.start({"/usr/bin/quakestat", "-qws", "127.0.0.1:" + std::to_string(port), "-raw", ","},
                                ".", false));
    EXPECT_EQ(quakestat.wait_exit(10000), 0);
    EXPECT_NE(quakestat.output().find("forwarded box"), std::string::npos) << quakestat.output();

    Qw_Client_Options client_options;
    client_options.name = "relayed";
    client_options.idle = [&] {
        server.pump();
        fw.drain();
    };
    Qw_Client player(port, client_options);
    ASSERT_TRUE(player.join(15000)) << player.rejection() << player.failure();
    EXPECT_TRUE(server_has_player(server, "relayed")) << server.output();
    player.run_for(500);
    EXPECT_FALSE(player.parse_failed()) << player.failure();

    const std::string status = fw.status();
    EXPECT_NE(status.find("\n]FW Proxy Port      : " + std::to_string(port) +
                          "\n]forwarding to      : 127.0.0.1:" + std::to_string(server.port()) +
                          "\n]max Clients        : 32\n]connected Clients  : 2\n"),
              std::string::npos)
        << status;
    player.disconnect();
    fw.process.write_input("q\n");
    EXPECT_EQ(fw.process.wait_exit(10000), 0) << fw.process.output();
    EXPECT_NE(fw.process.output().find("FW Proxy shutdown\n"), std::string::npos) << fw.process.output();
}

// One row: a second sender is refused while the first holds it and served
// once the first has been silent past the time-out. The port, left to the
// system, is the one shown.
TEST(ForwardingEndToEnd, OneRowIsRefusedToASecondSenderUntilTheFirstTimesOut)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("fw_limit_server")) << server.output();
    Forwarder fw;
    ASSERT_TRUE(fw.start("fw_limit_proxy", forwarder_ini(0, server.port(), "FW_MAXCLIENTS=1\nFW_TIMEOUT=1\n")))
        << fw.process.output();
    Test_Udp first, second;
    EXPECT_NE(status_through(first, fw.port, 3000), "");
    EXPECT_EQ(status_through(second, fw.port, 1500), "");
    EXPECT_NE(fw.status().find("]FW Proxy Port      : " + std::to_string(fw.port) +
                               "\n]forwarding to      : 127.0.0.1:" + std::to_string(server.port()) +
                               "\n]max Clients        : 1\n]connected Clients  : 1\n"),
              std::string::npos)
        << fw.process.output();
    // FW_TIMEOUT=1 is raised to 15 seconds; the first sender stays silent.
    bool served = false;
    for (int i = 0; i < 45 && !served; ++i) {
        served = !status_through(second, fw.port, 1000).empty();
        server.pump();
        fw.drain();
    }
    EXPECT_TRUE(served);
    // Now the first is the stranger.
    EXPECT_EQ(status_through(first, fw.port, 1000), "");
}

// Forged senders that each send one datagram fill every row: a real player
// who comes after them gets a row once their datagrams are a few seconds
// old, and keeps it while forged senders go on coming.
TEST(ForwardingEndToEnd, ForgedSendersGiveWayToARealPlayer)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("fw_forged_server")) << server.output();
    Forwarder fw;
    ASSERT_TRUE(fw.start("fw_forged_proxy", forwarder_ini(0, server.port()))) << fw.process.output();
    auto forge = [&] {
        std::vector<std::unique_ptr<Test_Udp>> forged;
        for (int i = 0; i < 32; ++i) {
            forged.push_back(std::make_unique<Test_Udp>());
            forged.back()->send_to(fw.port, connectionless("getchallenge\n"));
        }
        return forged;
    };
    auto forged = forge();
    bool full = false;
    for (int i = 0; i < 20 && !full; ++i)
        full = fw.status().find("]connected Clients  : 32\n") != std::string::npos;
    ASSERT_TRUE(full) << fw.process.output();

    Qw_Client player(fw.port, forwarded_player("real", server, fw));
    ASSERT_TRUE(player.join(15000)) << player.rejection() << player.failure();
    EXPECT_TRUE(server_has_player(server, "real")) << server.output();

    // Three more floods, the last when the player has been quiet a moment:
    // the player plays on.
    for (int round = 0; round < 3; ++round) {
        forged = forge();
        player.run_for(1500);
    }
    EXPECT_TRUE(chat_reaches_server(player, server, "still here")) << server.output();
    EXPECT_FALSE(player.parse_failed()) << player.failure();
    EXPECT_TRUE(fw.process.running());
}

namespace {

std::int64_t steady_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Blind forgers on the forwarding port: each a socket of its own that never
// reads what comes back. A fixed set of them sends a burst at once and then
// every period (0: only once), spread over it from the second round on; a
// stream sends one datagram from an ever new socket, so many a second.
struct Forgers {
    int port = 0;
    int burst = 1;
    int period_ms = 0;
    int new_per_second = 0;
    std::vector<std::unique_ptr<Test_Udp>> fixed;
    std::vector<std::int64_t> next;
    std::vector<std::int64_t> offset;
    std::int64_t stream_start = 0;
    std::int64_t streamed = 0;

    void start(int port_, int forgers, int burst_, int period, int per_second)
    {
        port = port_;
        burst = burst_;
        period_ms = period;
        new_per_second = per_second;
        const std::int64_t now = steady_now_ms();
        for (int i = 0; i < forgers; ++i) {
            fixed.push_back(std::make_unique<Test_Udp>());
            next.push_back(now);
            // Spread over the period, so some always come as the player does.
            offset.push_back(period > 0 ? static_cast<std::int64_t>(i) * period / forgers : 0);
        }
        stream_start = now;
    }
    // Sends what is due now.
    void step()
    {
        const std::int64_t now = steady_now_ms();
        for (std::size_t i = 0; i < fixed.size(); ++i) {
            if (next[i] < 0 || now < next[i])
                continue;
            for (int b = 0; b < burst; ++b)
                fixed[i]->send_to(port, connectionless("getchallenge\n"));
            next[i] = period_ms > 0 ? next[i] + period_ms + (next[i] == stream_start ? offset[i] : 0) : -1;
        }
        const std::int64_t due = (now - stream_start) * new_per_second / 1000;
        for (; streamed < due; ++streamed) {
            Test_Udp once;
            once.send_to(port, connectionless("getchallenge\n"));
        }
    }
};

} // namespace

// Forgers of every kind a blind forger can keep up fill the rows first: a
// player whose client sends as game clients do (its handshake once a
// second, a move every 20 ms in the game) signs on within a few seconds and
// plays on while they go on.
TEST(ForwardingEndToEnd, ForgersOfEveryKindKeepAPlayerOutOnlyAFewSeconds)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("fw_forgers_server")) << server.output();
    struct Pattern {
        const char* what;
        int forgers;
        int burst;
        int period_ms;
        int new_per_second;
        int fill_ms;  // the forgers alone, before the player comes
    };
    const std::vector<Pattern> patterns = {
        {"32 forgers that send twice", 32, 2, 0, 0, 1200},
        // Each has sent twice or more when the player comes.
        {"32 forgers that send every 2 seconds", 32, 1, 2000, 0, 4300},
        {"new forged senders, 40 a second", 0, 1, 0, 40, 1200},
        {"new forged senders, 400 a second", 0, 1, 0, 400, 1200},
    };
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.what);
        Forwarder fw;
        ASSERT_TRUE(fw.start("fw_forgers_proxy", forwarder_ini(0, server.port()))) << fw.process.output();
        Forgers forgers;
        forgers.start(fw.port, pattern.forgers, pattern.burst, pattern.period_ms, pattern.new_per_second);
        // The forgers take every row before the player comes.
        const std::int64_t fill_end = steady_now_ms() + pattern.fill_ms;
        while (steady_now_ms() < fill_end) {
            forgers.step();
            server.pump();
            fw.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        Qw_Client_Options options;
        options.name = "real";
        options.idle = [&] {
            forgers.step();
            server.pump();
            fw.drain();
        };
        Qw_Client player(fw.port, options);
        const std::int64_t started = steady_now_ms();
        if (!player.join(8000)) {
            ADD_FAILURE() << "not signed on: " << player.rejection() << player.failure();
            continue;
        }
        std::printf("%s: signed on in %lld ms\n", pattern.what, static_cast<long long>(steady_now_ms() - started));
        player.run_for(1000);
        EXPECT_TRUE(chat_reaches_server(player, server, "still here")) << server.output();
        EXPECT_FALSE(player.parse_failed()) << player.failure();
        // The forgers held every other row all the while.
        const std::size_t from = fw.process.output().size();
        fw.process.write_input("s\n");
        EXPECT_TRUE(fw.process.wait_for_output("]connected Clients  : 32\n", 3000, from)) << fw.process.output();
        player.disconnect();
    }
}

// The forwarder in front of the proxy's own QuakeWorld port: a client that
// comes through it reaches the proxy from this host, but is not trusted as
// an administrator; a client on this host that comes straight is.
TEST(ForwardingEndToEnd, ForwardedClientGetsNoAdministratorRights)
{
    Forwarder fw;
    const int qw_port = free_udp_port();
    const std::string ini = "QW_PROXY=yes\nQW_PROXYPORT=" + std::to_string(qw_port) +
                            "\nPUBLIC=no\nFW_PROXY=yes\nFW_LISTENPORT=0\nFW_IPADDRESS=127.0.0.1:" +
                            std::to_string(qw_port) + "\n";
    ASSERT_TRUE(fw.start("fw_admin_proxy", ini)) << fw.process.output();
    ASSERT_TRUE(fw.process.wait_for_output("QW Proxy - initialised on Port", 10000)) << fw.process.output();
    Qw_Client_Options options;
    options.idle = [&] { fw.drain(); };
    options.name = "outsider";
    Qw_Client outsider(fw.port, options);
    options.name = "owner";
    Qw_Client owner(qw_port, options);
    ASSERT_TRUE(joins_proxy(outsider)) << outsider.rejection() << all_prints(outsider);
    ASSERT_TRUE(joins_proxy(owner)) << owner.rejection() << all_prints(owner);
    EXPECT_TRUE(answered(outsider, "say .kick 2", "admin status is required for this operation!\n"))
        << all_prints(outsider);
    EXPECT_TRUE(answered(outsider, "say .admin", "you are in Client mode\n")) << all_prints(outsider);
    EXPECT_TRUE(answered(owner, "say .admin", "you are in Admin mode!\n")) << all_prints(owner);
}
