// The built program between the scripted Quake 2 client and the scripted
// Quake 2 server, all on 127.0.0.1, with the auto-connect option: the
// server's handshake with the rebuilt userinfo, the relay with the server's
// sequence numbers shifted towards the client and the acknowledgements
// shifted back, the status query of each map, the server's disconnect and
// the server time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2_peers.h"
#include "support/q2_server.h"

using namespace q2test;

namespace {

constexpr std::uint32_t reliable = 0x80000000u;
constexpr std::uint32_t number = 0x7FFFFFFFu;

// The proxy's own lines come in the game's second colour: bit 7 set on
// every character but the line ends.
std::string plain(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(c & 0x7F);
    return out;
}

int count_prints(const Client& client, const std::string& text)
{
    return static_cast<int>(std::count_if(client.prints.begin(), client.prints.end(),
                                          [&](const Print& p) { return plain(p.text) == text; }));
}

bool has_print(const Client& client, const std::string& text) { return count_prints(client, text) > 0; }

int count_connectionless(const Server& server, const std::string& start)
{
    return static_cast<int>(std::count_if(server.connectionless.begin(), server.connectionless.end(),
                                          [&](const std::string& s) { return s.starts_with(start); }));
}

bool sign_on(Server& server, Client& client)
{
    client.connect();
    return run_both(server, client, [&] {
        return client.in_game() && server.stage() == Server_Stage::spawned && client.frames.size() >= 3;
    }, 10000);
}

}  // namespace

// The client signs on at the proxy, the proxy connects to the server with
// the client's qport and its rebuilt userinfo, the server's stuffed sign-on
// reaches the client, and the two netchans meet through the shifted
// sequence numbers.
TEST(Q2RelayEndToEnd, HandshakeAndShiftedSequences)
{
    Server server;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_relay_handshake", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client_Options co;
    co.qport = 4711;
    Client client(proxy.port, co);
    ASSERT_TRUE(sign_on(server, client)) << proxy.process.output();

    // The client's handshake was answered by the proxy, not the server.
    ASSERT_GE(client.connectionless.size(), 2u);
    EXPECT_EQ(client.connectionless[0].rfind("challenge ", 0), 0u) << client.connectionless[0];
    EXPECT_EQ(client.connectionless[1], "client_connect");

    // The server's challenge, then a connect with the client's protocol and
    // qport, the server's challenge and the userinfo with the marker pair.
    ASSERT_GE(count_connectionless(server, "getchallenge"), 1);
    EXPECT_EQ(server.connect_protocol, 34);
    EXPECT_EQ(server.connect_qport, 4711);
    EXPECT_EQ(server.connect_challenge, 24680);
    ASSERT_FALSE(server.userinfos.empty());
    const std::string& info = server.userinfos[0];
    EXPECT_TRUE(info.starts_with("\\name\\Tester\\")) << info;
    EXPECT_TRUE(info.ends_with("\\Wexal2\\V0.50")) << info;
    EXPECT_NE(info.find("\\skin\\male/grunt"), std::string::npos) << info;
    EXPECT_EQ(server.last_qport, 4711);
    EXPECT_EQ(server.qport_mismatches, 0);
    EXPECT_EQ(server.string_commands,
              (std::vector<std::string>{"new", "configstrings 7 0", "baselines 7 0", "begin 7"}));
    EXPECT_EQ(client.serverdata.text, "baseq2");
    EXPECT_EQ(client.configstrings.at(33), "maps/q2dm1.bsp");
    EXPECT_TRUE(client.parse_failures.empty());
    EXPECT_TRUE(server.parse_failures.empty());

    // A while in the game, then both ends fall quiet and the last datagrams
    // land.
    run_both(server, client, [] { return false; }, 400);
    server.go_silent(true);
    client.go_silent(true);
    run_both(server, client, [] { return false; }, 300);

    const Netchan* sc = server.netchan();
    const Netchan* cc = client.netchan();
    ASSERT_NE(sc, nullptr);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->rejected, 0);
    EXPECT_EQ(cc->dropped(), 0);
    EXPECT_EQ(sc->rejected, 0);

    // The client sees one unbroken sequence: the proxy's own packets from 1
    // to the offset, then every server packet shifted by it.
    const std::vector<Packet_Header>& seen = cc->received;
    const std::vector<Packet_Header>& sent = sc->sent;
    ASSERT_GT(sent.size(), 5u);
    ASSERT_GT(seen.size(), sent.size());
    const std::uint32_t offset = static_cast<std::uint32_t>(seen.size() - sent.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].sequence & number, i + 1) << "packet " << i;
    for (std::size_t i = 0; i < offset; ++i)
        EXPECT_TRUE(seen[i].sequence & reliable) << "proxy packet " << i;
    // The server's acknowledgement keeps its number; its reliable bit is
    // brought into the client's count once and for all at the acceptance.
    const std::uint32_t send_phase = (seen[offset].acknowledge ^ sent[0].acknowledge) & reliable;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Packet_Header& to_client = seen[offset + i];
        EXPECT_EQ(to_client.sequence, sent[i].sequence + offset) << "server packet " << i;
        EXPECT_EQ(to_client.acknowledge, sent[i].acknowledge ^ send_phase) << "server packet " << i;
    }
    EXPECT_EQ(sent[4].sequence & number, 5u);
    EXPECT_EQ(seen[offset + 4].sequence & number, 5u + offset);

    // Every client packet reaches the server with its own sequence and
    // qport and the acknowledgement taken back by the offset; one that still
    // acknowledges a packet of the proxy's own goes up as 0.
    // Its reliable bit is brought into the server's count, one phase for
    // the whole connection.
    const std::vector<Packet_Header>& got = sc->received;
    ASSERT_GT(got.size(), 5u);
    int server_acks = 0;
    std::uint32_t ack_phase = 0;
    for (const Packet_Header& h : got) {
        auto from = std::find_if(cc->sent.begin(), cc->sent.end(),
                                 [&](const Packet_Header& s) { return s.sequence == h.sequence; });
        ASSERT_NE(from, cc->sent.end());
        EXPECT_EQ(h.qport, 4711);
        const std::uint32_t n = from->acknowledge & number;
        if (n <= offset) {
            EXPECT_EQ(h.acknowledge, 0u) << "client sequence " << h.sequence;
            continue;
        }
        if (server_acks++ == 0)
            ack_phase = (h.acknowledge ^ from->acknowledge) & reliable;
        EXPECT_EQ(h.acknowledge, ((from->acknowledge ^ ack_phase) & reliable) | (n - offset))
            << "client sequence " << h.sequence;
        EXPECT_LE(h.acknowledge & number, sent.size());
    }
    EXPECT_GT(server_acks, 0);
    // With both counts right no reliable message went twice.
    EXPECT_EQ(sc->reliable_resends, 0);
    EXPECT_EQ(cc->reliable_resends, 0);
}

// The proxy asks the server for its status once in each map and prints the
// restriction report from the server's flags; the reply itself never
// reaches the client, other connectionless prints do.
TEST(Q2RelayEndToEnd, StatusQueryOncePerMapWithItsReport)
{
    Server_Options so;
    // Bits 24 and 26: blood filters off, pointing restricted.
    so.serverinfo += "\\wexal2_flags\\" + std::to_string((1u << 24) | (1u << 26));
    Server server(so);
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_relay_status", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client client(proxy.port);
    ASSERT_TRUE(sign_on(server, client)) << proxy.process.output();

    ASSERT_TRUE(run_both(server, client, [&] { return has_print(client, " pointing restricted\n"); }, 3000));
    EXPECT_EQ(count_prints(client, "Server restrictions:\n"), 1);
    EXPECT_EQ(count_prints(client, " blood, gib and dead-body filters off\n"), 1);
    EXPECT_FALSE(has_print(client, " explosion styles and effect filters off\n"));
    EXPECT_FALSE(has_print(client, " none, all features on\n"));
    // Answered once; the proxy does not ask again within the map.
    run_both(server, client, [] { return false; }, 1500);
    EXPECT_EQ(server.status_replies, 1);
    EXPECT_EQ(count_connectionless(server, "status"), 1);
    for (const std::string& text : client.connectionless)
        EXPECT_FALSE(text.starts_with("print")) << text;

    // The next map: one more query, one more report.
    server.change_map("q2dm2", "Tokay's Towers");
    ASSERT_TRUE(run_both(server, client, [&] {
        return client.serverdata_count == 2 && client.in_game() && server.status_replies == 2 &&
               count_prints(client, "Server restrictions:\n") == 2;
    }, 8000)) << proxy.process.output();
    run_both(server, client, [] { return false; }, 1000);
    EXPECT_EQ(server.status_replies, 2);
    EXPECT_EQ(count_prints(client, "Server restrictions:\n"), 2);
    EXPECT_EQ(count_prints(client, " pointing restricted\n"), 2);
    EXPECT_EQ(client.configstrings.at(33), "maps/q2dm2.bsp");
    EXPECT_TRUE(client.parse_failures.empty());
}

// The server drops the player: the client is not disconnected from its
// game but goes back to the proxy, told so, and signs on again; auto-connect
// takes it to the server once more. Then the client leaves by itself: its
// disconnects reach the server.
TEST(Q2RelayEndToEnd, ServerDisconnectAndClientDisconnect)
{
    Server server;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_relay_disconnect", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client client(proxy.port);
    ASSERT_TRUE(sign_on(server, client)) << proxy.process.output();
    const int connects = count_connectionless(server, "connect ");

    server.disconnect_client();
    ASSERT_TRUE(run_both(server, client, [&] { return has_print(client, "disconnected!\n"); }, 3000))
        << proxy.process.output();
    EXPECT_EQ(client.disconnects, 0);
    EXPECT_NE(client.stage(), Client_Stage::disconnected);
    EXPECT_EQ(server.clients_dropped, 1);
    EXPECT_NE(std::find(client.stufftexts.begin(), client.stufftexts.end(), "cmd new\n"), client.stufftexts.end());

    // Back with the proxy, which connects again by itself.
    ASSERT_TRUE(run_both(server, client, [&] {
        return count_connectionless(server, "connect ") > connects && server.stage() == Server_Stage::spawned &&
               client.serverdata_count >= 2 && client.in_game();
    }, 10000)) << proxy.process.output();
    EXPECT_EQ(client.netchan()->rejected, 0);
    EXPECT_TRUE(client.parse_failures.empty());

    client.disconnect();
    ASSERT_TRUE(run_both(server, client, [&] { return server.clients_dropped == 2; }, 3000));
    EXPECT_EQ(server.string_commands.back(), "disconnect");
}

// A server that falls silent for more than 30 seconds is given up: the
// client is told and kept by the proxy, whose own packets answer it again.
TEST(Q2RelayEndToEnd, SilentServerTimesOut)
{
    Server server;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_relay_timeout", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client client(proxy.port);
    ASSERT_TRUE(sign_on(server, client)) << proxy.process.output();
    const std::size_t before = client.netchan()->received.size();

    server.go_silent(true);
    ASSERT_TRUE(run_both(server, client, [&] { return has_print(client, "Server timeout detected ...\n"); }, 40000))
        << proxy.process.output();
    EXPECT_NE(std::find(client.stufftexts.begin(), client.stufftexts.end(), "cmd new\n"), client.stufftexts.end());
    // Answered by the proxy again, every packet reliable, the sequence
    // going on where the server's shifted numbers ended.
    ASSERT_TRUE(run_both(server, client, [&] { return client.netchan()->received.size() >= before + 5; }, 3000));
    const std::vector<Packet_Header>& seen = client.netchan()->received;
    for (std::size_t i = before; i < seen.size(); ++i)
        EXPECT_TRUE(seen[i].sequence & reliable);
    EXPECT_EQ(client.netchan()->rejected, 0);
    EXPECT_NE(client.stage(), Client_Stage::disconnected);
}

// A server that fills its datagrams (a big game's frames of 1,340 bytes and
// more) leaves the relayed packets no room for the proxy's own texts: they
// come in datagrams of the proxy's own between the server's, numbered on
// from them, so that the client takes every one; the server's reliable
// stream and its full frames go on as before.
TEST(Q2RelayEndToEnd, FullServerDatagramsStillCarryTheProxysTexts)
{
    for (const std::size_t size : {std::size_t{1340}, std::size_t{1400}}) {
        SCOPED_TRACE(testing::Message() << size << "-byte frames");
        Server_Options so;
        so.frame_datagram_size = size;
        Server server(so);
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("q2_relay_full_" + std::to_string(size), Proxy_Game::quake2,
                                {connect_option(server.port())}))
            << proxy.process.output();
        Client client(proxy.port);
        ASSERT_TRUE(sign_on(server, client)) << proxy.process.output();
        auto printed = [&](const std::string& start) {
            return std::any_of(client.prints.begin(), client.prints.end(),
                               [&](const Print& p) { return plain(p.text).starts_with(start); });
        };

        // The restriction report of the status reply, the clock's layout
        // once a second, the answer to a query.
        EXPECT_TRUE(run_both(server, client, [&] { return printed("Server restrictions:"); }, 3000));
        client.say(".clock on");
        const std::size_t layouts = client.layouts.size();
        EXPECT_TRUE(run_both(server, client, [&] { return client.layouts.size() >= layouts + 3; }, 6000));
        client.say(".clock");
        EXPECT_TRUE(run_both(server, client, [&] { return printed("Clock"); }, 3000));
        // The server's own texts still come, its frames whole.
        server.print(2, "still the server\n");
        EXPECT_TRUE(run_both(server, client, [&] { return printed("still the server"); }, 3000));
        const std::size_t frames = client.frames.size();
        EXPECT_TRUE(run_both(server, client, [&] { return client.frames.size() >= frames + 10; }, 3000));
        EXPECT_GE(client.largest_datagram, size);

        const Netchan* cc = client.netchan();
        const Netchan* sc = server.netchan();
        ASSERT_NE(cc, nullptr);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(cc->rejected, 0);
        EXPECT_EQ(sc->rejected, 0);
        // Every acknowledgement the server got names a packet it sent.
        ASSERT_FALSE(sc->sent.empty());
        const std::uint32_t last_sent = sc->sent.back().sequence & number;
        for (const Packet_Header& h : sc->received)
            EXPECT_LE(h.acknowledge & number, last_sent);
        EXPECT_TRUE(client.parse_failures.empty());
        EXPECT_TRUE(server.parse_failures.empty());
    }
}
