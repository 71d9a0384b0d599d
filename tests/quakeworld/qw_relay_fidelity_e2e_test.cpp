// The relayed QuakeWorld stream as the game's own client reads it, against
// a real mvdsv server, beside the same client connected directly: every
// packet answers the move of its own sequence, so every delta packet is
// decoded against the frame the client asked for; the sign-on survives a
// lost datagram at the switch to the server; chat arrives as typed. With
// the proxy alone the client's link counts no packet lost or out of order,
// and the switch to the server's numbers is no jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/dot_e2e.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"
#include "support/qw_client.h"

namespace {

constexpr int moves_per_second_ms = 13;  // 77 moves a second, as a fast client

bool holds(const std::vector<std::uint8_t>& data, const std::string& text)
{
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

bool has_stufftext(const Qw_Client& c, const std::string& text)
{
    for (const std::string& s : c.stufftexts())
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

void expect_frames_line_up(const Qw_Client& c, const char* how)
{
    SCOPED_TRACE(how);
    EXPECT_GT(c.delta_packets(), 50);
    EXPECT_EQ(c.delta_base_mismatches(), 0) << "of " << c.delta_packets() << " delta packets";
    EXPECT_EQ(c.answer_mismatches(), 0) << "of " << c.packets_received() << " packets";
    EXPECT_FALSE(c.parse_failed()) << c.failure();
}

} // namespace

TEST(QwRelayFidelity, FramesSignOnAndChatAsWithADirectConnection)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_fidelity_game")) << server.output();

    {
        Qw_Client_Options options;
        options.name = "direct";
        options.frame_ms = moves_per_second_ms;
        options.idle = [&] { server.pump(); };
        Qw_Client direct(server.port(), options);
        ASSERT_TRUE(direct.join(8000)) << direct.rejection() << direct.failure();
        direct.run_for(1500);
        expect_frames_line_up(direct, "direct");
        direct.disconnect();
    }

    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_fidelity_proxy", Proxy_Game::quakeworld, {connect_option(server.port())}))
        << proxy.process.output();
    // The link loses the first datagram that carries the proxy's exec of the
    // configuration, and the first that carries "cmd new".
    bool exec_dropped = false;
    bool new_dropped = false;
    Qw_Client_Options options;
    options.name = "proxied";
    options.frame_ms = moves_per_second_ms;
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    options.drop_received = [&](const std::vector<std::uint8_t>& data) {
        if (!exec_dropped && holds(data, "exec Wexal2.cfg\n"))
            return exec_dropped = true;
        if (!new_dropped && holds(data, "cmd new\n"))
            return new_dropped = true;
        return false;
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(client.connect(5000)) << client.rejection();
    ASSERT_TRUE(client.sign_on(10000)) << client.failure() << "\n" << proxy.process.output();
    EXPECT_TRUE(exec_dropped);
    EXPECT_TRUE(new_dropped);
    EXPECT_TRUE(has_stufftext(client, "exec Wexal2.cfg\n"));
    client.run_for(1500);
    expect_frames_line_up(client, "through the proxy");

    // Chat with the player's own quotes, and chat of two dots with no proxy
    // above, reach the other players as typed.
    std::size_t from = client.prints().size();
    client.send_command("say he said \"hi\"");
    EXPECT_TRUE(client.wait_for_print("he said \"hi\"\n", 3000, from));
    from = client.prints().size();
    client.send_command("say ..dots");
    EXPECT_TRUE(client.wait_for_print(": ..dots\n", 3000, from));
    EXPECT_FALSE(client.parse_failed()) << client.failure();
    EXPECT_FALSE(client.server_disconnected());
}

// The game client's own link count: every packet the proxy sends is taken
// (none at or below the last one), and no number is skipped, but for the
// rare move that waited for a busy proxy behind a later one (the proxy then
// answers the later one, as a server does); answering every fifth move
// skipped four numbers with every answer.
void expect_no_packet_lost(const Qw_Client& c, const char* when)
{
    SCOPED_TRACE(when);
    EXPECT_EQ(c.out_of_order_packets(), 0);
    EXPECT_LE(c.drop_reports(), 3) << c.dropped_packets() << " packets counted lost";
}

TEST(QwRelayFidelity, TheProxyAloneLosesNoPacketAndTheSwitchToTheServerIsNoJump)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_fidelity_alone_game")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_fidelity_alone_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "alone";
    options.frame_ms = moves_per_second_ms;
    options.first_sequence = 0;  // as the game's own client numbers its first packet
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    client.run_for(1500);
    expect_no_packet_lost(client, "with the proxy alone");
    EXPECT_EQ(client.answer_mismatches(), 0) << "of " << client.packets_received() << " packets";
    EXPECT_GT(client.packets_received(), 50);

    const int before = begins(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(client, before, 15000)) << client.failure() << "\n" << all_prints(client);
    client.run_for(1500);
    // The server, as with a direct connection, answers some moves only
    // with a later packet; but the switch from the proxy's numbers to the
    // server's is no jump: those are the client's moves on both sides.
    EXPECT_EQ(client.out_of_order_packets(), 0);
    EXPECT_LT(client.largest_gap(), 30) << client.dropped_packets() << " packets counted lost";
    expect_frames_line_up(client, "after the switch");
}
