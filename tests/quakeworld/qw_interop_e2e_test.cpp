// The QuakeWorld analyser against a real server (mvdsv with ktx), through
// the relay: the stream the built proxy rebuilds parses in a stock client's
// parser with the kinds of messages a direct connection gets; moves keep a
// checksum the server accepts past the sequence table's wrap, also when the
// best-weapon rule has replaced their impulse; and neither the scripted
// client nor the proxy announces protocol extensions in its connect.
#include "quakeworld/qw_fixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/mvdsv.h"
#include "support/proxy_process.h"
#include "support/qw_client.h"

namespace {

// What one client does in the server's game, direct or through the proxy:
// chat, then play on (a move every 4 ms carrying an impulse) until its
// sequence is past the table's wrap.
void play(Qw_Client& c, const std::string& chat)
{
    std::size_t from = c.prints().size();
    c.send_command("say " + chat);
    EXPECT_TRUE(c.wait_for_print(chat, 3000, from));
    EXPECT_TRUE(c.run_until([&] { return c.outgoing_sequence() > 1100; }, 20000));
    c.run_for(200);
}

} // namespace

TEST(QwInterop, RelayedStreamParsesLikeADirectConnectionAndMovesStayValid)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    // developer 1: the server reports every move whose checksum it rejects.
    ASSERT_TRUE(server.start("qw_interop_stream", {{"developer 1", "hostname interop"}})) << server.output();

    Qw_Client_Options options;
    options.frame_ms = 4;
    options.move_impulse = 8;
    options.idle = [&] { server.pump(); };
    options.name = "direct";
    Qw_Client direct(server.port(), options);
    ASSERT_TRUE(direct.join(8000)) << direct.rejection() << direct.failure();
    play(direct, "straight to the server");
    direct.disconnect();
    ASSERT_FALSE(direct.parse_failed()) << direct.failure();

    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_interop_stream_proxy", Proxy_Game::quakeworld, {connect_option(server.port())}))
        << proxy.process.output();
    options.name = "relayed";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client relayed(proxy.port, options);
    ASSERT_TRUE(relayed.join(10000)) << relayed.rejection() << relayed.failure() << "\n" << proxy.process.output();
    play(relayed, "through the proxy");
    server.pump();

    EXPECT_FALSE(relayed.parse_failed()) << relayed.failure();
    EXPECT_FALSE(relayed.server_disconnected());
    // Every kind of message the server sent straight reaches the client
    // through the proxy too (the default settings filter none of them).
    int kinds = 0;
    for (int code = 1; code < 256; ++code) {
        if (direct.code_count(code) == 0)
            continue;
        ++kinds;
        EXPECT_GT(relayed.code_count(code), 0) << "message code " << code;
    }
    EXPECT_GE(kinds, 10);
    EXPECT_EQ(relayed.gamedir(), direct.gamedir());
    EXPECT_EQ(relayed.level_name(), direct.level_name());
    EXPECT_EQ(relayed.model_list(), direct.model_list());
    EXPECT_EQ(relayed.sound_list(), direct.sound_list());
    EXPECT_EQ(relayed.serverinfo().at("hostname"), "interop");
    // Past sequence 1024 the server accepted every move of both clients.
    EXPECT_GT(relayed.outgoing_sequence(), 1100u);
    EXPECT_EQ(count_of(server.output(), "Failed command checksum"), 0u) << server.output();
}

// The proxy's analyser in the relay of a real client and server: the server
// stream tells it the weapons and ammunition the player has; every move the
// client asks for the lightning gun (impulse 8), a best-weapon slot that
// prefers the rocket launcher and then the axe replaces it, and the checksum
// byte is recomputed. The server accepts each of those moves, past
// sequence 1024.
TEST_F(Qw_Analyser_Test, ReplacedImpulseIsAcceptedByTheServerPastTheTableWrap)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_interop_bestweapon", {{"developer 1"}})) << server.output();

    qw->settings.bestweapon = 1;
    const u8 slot[10] = {8, 7, 1, 0};
    std::memcpy(qw->settings.bestweapon_slots[0], slot, sizeof slot);

    int rewritten = 0;
    int moves = 0;
    Qw_Client_Options options;
    options.frame_ms = 4;
    options.move_impulse = 8;
    options.idle = [&] { server.pump(); };
    options.on_datagram = [&](const std::vector<std::uint8_t>& d) {
        std::memcpy(p->packet, d.data(), 8);
        p->packet_length = 8;
        qw_analyse_server_data(d.data(), d.size());
        p->client_queue_length = 0;
        p->server_queue_length = 0;
    };
    options.on_send = [&](std::vector<std::uint8_t>& d) {
        if (d.size() < 10)
            return;
        std::memcpy(p->packet, d.data(), 10);
        p->packet_length = 10;
        qw_analyse_client_data(d.data(), d.size());
        p->client_queue_length = 0;
        p->server_queue_length = 0;
        Bytes out(p->packet, p->packet + p->packet_length);
        // String commands pass the command filter; moves keep their length.
        if (out.size() == d.size()) {
            ++moves;
            if (out != d)
                ++rewritten;
        }
        d = out;
    };
    Qw_Client c(server.port(), options);
    ASSERT_TRUE(c.join(8000)) << c.rejection() << c.failure();
    // Spawned: the server has told the items.
    ASSERT_TRUE(c.run_until([&] { return qw->stats[qw_stat_items] != 0; }, 5000));
    const bool rockets = (qw->stats[qw_stat_items] & 0x20) && qw->stats[qw_stat_rockets] > 0;
    int before = rewritten;
    EXPECT_TRUE(c.run_until([&] { return c.outgoing_sequence() > 1100; }, 20000));
    c.run_for(200);
    server.pump();

    EXPECT_EQ(qw_check_best_weapon(8), rockets ? 7 : 1);
    // Nearly every move from the spawn on had its impulse replaced.
    EXPECT_GT(rewritten - before, 800) << moves;
    EXPECT_FALSE(c.parse_failed()) << c.failure();
    EXPECT_FALSE(c.server_disconnected());
    EXPECT_EQ(count_of(server.output(), "Failed command checksum"), 0u) << server.output();
}

// A stock client's connect is one line: "connect", protocol, qport,
// challenge and the quoted userinfo. Clients with protocol extensions add a
// line per extension after it, which the server answers with a stream a
// stock parser cannot read. The server's challenge reply offers them here
// (the real reply of mvdsv); neither the scripted client nor the proxy takes
// the offer.
TEST(QwInterop, NeitherClientNorProxyAnnouncesProtocolExtensions)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_interop_extensions")) << server.output();
    Test_Udp asker;
    asker.send_to(server.port(), connectionless("getchallenge\n"));
    std::string offer;
    int from = 0;
    ASSERT_TRUE(asker.receive(offer, 3000, &from));
    ASSERT_GE(offer.size(), 6u);
    ASSERT_EQ(offer[4], 'c');
    server.stop();

    // A stand-in server: answers "getchallenge" with mvdsv's reply and
    // returns the connect line it gets.
    auto take_connect = [&](Test_Udp& fake, const std::function<void()>& drive) {
        for (int i = 0; i < 200; ++i) {
            drive();
            std::string d;
            int sender = 0;
            if (!fake.receive(d, 20, &sender))
                continue;
            if (d.rfind(connectionless("getchallenge"), 0) == 0)
                fake.send_to(sender, offer);
            else if (d.rfind(connectionless("connect "), 0) == 0)
                return d;
        }
        return std::string();
    };
    auto check_single_line = [](const std::string& connect, const std::string& who) {
        ASSERT_FALSE(connect.empty()) << who << " sent no connect";
        std::string text = connect.substr(4);
        EXPECT_EQ(text.find('\n'), text.size() - 1) << who << ": " << text;
        ASSERT_GE(text.size(), 3u) << who;
        EXPECT_EQ(text.substr(text.size() - 2), "\"\n") << who << ": " << text;
        EXPECT_EQ(text.rfind("connect 28 ", 0), 0u) << who << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 2) << who << ": " << text;
    };

    {
        Test_Udp fake;
        std::string connect;
        bool offered = false;
        Qw_Client_Options o;
        o.idle = [&] {
            std::string d;
            int sender = 0;
            if (!fake.receive(d, 0, &sender))
                return;
            if (d.rfind(connectionless("getchallenge"), 0) == 0) {
                fake.send_to(sender, offer);
                offered = true;
            } else if (d.rfind(connectionless("connect "), 0) == 0) {
                connect = d;
            }
        };
        Qw_Client scripted(fake.port(), o);
        // The stand-in never accepts: connect() ends at its time limit.
        EXPECT_FALSE(scripted.connect(1500));
        EXPECT_TRUE(offered);
        check_single_line(connect, "scripted client");
    }

    {
        Test_Udp fake;
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("qw_interop_extensions_proxy", Proxy_Game::quakeworld, {connect_option(fake.port())}))
            << proxy.process.output();
        Qw_Client_Options o;
        o.idle = [&] { proxy.drain(); };
        Qw_Client c(proxy.port, o);
        ASSERT_TRUE(c.connect(5000)) << c.rejection();
        std::string connect = take_connect(fake, [&] { c.run_for(10); });
        check_single_line(connect, "proxy");
    }
}
