// The once-a-second time-outs of the built program: a relayed player whose
// server falls silent, and a player who left without a word while a
// spoofer keeps sending from his address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "commands/dot_e2e.h"
#include "support/private_net.h"

namespace {

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

} // namespace

// mvdsv stops answering a relayed player: after the time-out the proxy
// sends the stufftext that takes him back into its own world first, and
// the line that tells him why behind it.
TEST(TimeoutsEndToEnd, ASilentServersPlayerIsBroughtBackThenToldWhy)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("timeout_order_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("timeout_order_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    std::string stream;  // what the player got, datagram by datagram
    Qw_Client_Options o;
    o.name = "waiter";
    o.idle = [&] {
        server.pump();
        proxy.drain();
    };
    o.on_datagram = [&](const std::vector<std::uint8_t>& d) { stream.append(d.begin(), d.end()); };
    Qw_Client player(proxy.port, o);
    ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);
    const int before = begins(player);
    player.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(player, before, 10000)) << player.failure() << all_prints(player);

    const std::size_t mark = stream.size();
    const std::size_t from = player.prints().size();
    server.process().kill_now();
    ASSERT_TRUE(player.wait_for_print(coloured("Server timeout detected ...\n"), 40000, from)) << all_prints(player);
    player.run_for(500);
    const std::size_t way_back = stream.find("changing;cmd new\n", mark);
    const std::size_t told = stream.find(coloured("Server timeout detected ...\n"), mark);
    ASSERT_NE(way_back, std::string::npos);
    ASSERT_NE(told, std::string::npos);
    EXPECT_LT(way_back, told);
    EXPECT_FALSE(player.parse_failed()) << player.failure();
}

// A player with the proxy alone goes without a word (his game ended): a
// spoofer who knows his address and port keeps sending from there, with
// other qports, numbers behind his and far ahead, and new handshakes
// without the challenge. None of it is his, and 31 seconds after his last
// packet his place is free.
TEST(TimeoutsEndToEnd, ForgedDatagramsKeepNoDepartedPlayersPlace)
{
    const bool ran = run_in_private_network([] {
        Udp_Forger forger;
        ASSERT_TRUE(forger.ready());
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("timeout_spoofed_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
        int player_port = 0;
        int qport = 0;
        {
            Qw_Client_Options o;
            o.name = "leaver";
            o.idle = [&] { proxy.drain(); };
            Qw_Client player(proxy.port, o);
            ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);
            player_port = local_port(player.socket());
            qport = player.qport();
        }
        auto connected = [&](int count) {
            const std::size_t mark = proxy.process.output().size();
            proxy.process.write_input("s\n");
            return proxy.process.wait_for_output("]connected Clients  : " + std::to_string(count) + "\n", 3000, mark);
        };
        ASSERT_TRUE(connected(1)) << proxy.process.output();
        const std::string forged[] = {
            le32(100) + le32(1) + static_cast<char>((qport + 1) & 0xFF) + static_cast<char>(((qport + 1) >> 8) & 0xFF) +
                "\x01",
            le32(1) + le32(1) + static_cast<char>(qport & 0xFF) + static_cast<char>((qport >> 8) & 0xFF) + "\x01",
            le32(0x40000000u) + le32(1) + static_cast<char>(qport & 0xFF) + static_cast<char>((qport >> 8) & 0xFF) +
                "\x01",
            connectionless("getchallenge\n"),
            connectionless("connect 28 " + std::to_string(qport) + " 1 \"\\name\\leaver\"\n"),
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(34);
        while (std::chrono::steady_clock::now() < until) {
            for (const std::string& d : forged)
                forger.send(0x7F000001u, player_port, 0x7F000001u, proxy.port, d);
            proxy.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(connected(0)) << proxy.process.output();
    });
    if (!ran)
        GTEST_SKIP() << "no network namespace of the test's own";
}
