// The relayed QuakeWorld stream as the game's own client reads it, against
// a real mvdsv server, beside the same client connected directly: every
// packet answers the move of its own sequence, so every delta packet is
// decoded against the frame the client asked for; the sign-on survives a
// lost datagram at the switch to the server; chat arrives as typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
