// The QuakeWorld connection states driven through the main loop's steps on
// 127.0.0.1: a test socket plays the game client, another the game server.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/qw_connection.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core/userinfo.h"
#include "core_fixture.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"
#include "support/process.h"

namespace {

std::string le32(u32 v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

u32 read32(const std::string& s, std::size_t at)
{
    u32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<u32>(static_cast<u8>(s[at + i])) << (8 * i);
    return v;
}

// A client packet: header and payload.
std::string client_packet(u32 sequence, u32 acknowledge, u16 qport, const std::string& payload = "")
{
    return le32(sequence) + le32(acknowledge) + static_cast<char>(qport & 0xFF) + static_cast<char>(qport >> 8) +
           payload;
}

std::string server_packet(u32 sequence, u32 acknowledge, const std::string& payload = "")
{
    return le32(sequence) + le32(acknowledge) + payload;
}

std::string hex(const std::string& s)
{
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

struct Qw_Connection : ::testing::Test {
    int port = 0;
    Test_Udp game_client;
    Test_Udp game_server;

    void SetUp() override
    {
        // Every case is a freshly started proxy: its first client gets id 1
        // and the configuration is the built-in one (the menu on, no
        // auto-connect), whatever cases ran before it in this process.
        reset_config();
        proxy_client_id = 1;
        port = free_udp_port();
        ASSERT_TRUE(start_test_proxy(port));
        own_free(&host_name);
        host_name = own_strdup("proxyhost");
    }
    void TearDown() override
    {
        remove_all_clients();
        proxy_close();
        own_free(&host_name);
        // The cases switch the menu and the auto-connect: later cases of
        // other suites start from the built-in configuration too.
        reset_config();
    }

    // Sends the bytes and runs the main loop's handling of what arrives
    // from that sender.
    void offer(Test_Udp& from, const std::string& bytes, int to_port = 0)
    {
        from.send_to(to_port != 0 ? to_port : port, bytes);
        Receive_Buffer* slot = receive_from_port(from.port());
        ASSERT_NE(slot, nullptr);
        proxy_handle_datagram(slot);
    }
    void from_server(const std::string& bytes) { offer(game_server, bytes, ntohs(clients[0]->server_socket_addr.sin_port)); }

    std::string receive(Test_Udp& at, int timeout_ms = 1000)
    {
        std::string s;
        if (!at.receive(s, timeout_ms))
            return "(nothing)";
        return s;
    }

    // getchallenge, connect and the first packet: the client is with the proxy.
    void handshake(const std::string& userinfo = "\\name\\player")
    {
        offer(game_client, connectionless("getchallenge\n"));
        ASSERT_EQ(receive(game_client), connectionless("c" + challenge_for(game_client.port())));
        offer(game_client,
              connectionless("connect 28 12345 " + challenge_for(game_client.port()) + " \"" + userinfo + "\"\n"));
        ASSERT_EQ(receive(game_client), connectionless(std::string("j\0", 2)));
        offer(game_client, client_packet(1, 0, 12345, std::string("\x04new\0", 5)));
        ASSERT_EQ(receive(game_client), hex_bytes("01 00 00 80 01 00 00 00"));
    }

    // The handshake with the auto-connect to game_server set: the client's
    // next packet starts the connect.
    Client_Profile* autoconnect_handshake()
    {
        received_packet_time = monotonic_seconds();
        proxy_menu = 0;
        autoconnect = 1;
        autoconnect_server_addr = loopback(game_server.port());
        handshake();
        return clients[0];
    }

    static std::string hex_bytes(const char* text)
    {
        std::string out;
        for (const char* p = text; *p != 0;) {
            if (*p == ' ') {
                ++p;
                continue;
            }
            out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
            p += 2;
        }
        return out;
    }
};

} // namespace

TEST_F(Qw_Connection, HandshakeBytes)
{
    received_packet_time = monotonic_seconds();
    // The challenge is "c" and the decimal number of this sender's address,
    // without a NUL, and it leaves nothing behind.
    const std::string challenge = challenge_for(game_client.port());
    offer(game_client, connectionless("getchallenge\n"));
    const std::string reply = receive(game_client);
    EXPECT_EQ(reply, connectionless("c" + challenge));
    EXPECT_EQ(reply.find('\0'), std::string::npos);
    EXPECT_EQ(challenge.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(connected_clients, 0);
    // A connect too short to hold its numbers, or with another challenge,
    // is ignored and makes no client.
    for (const std::string& bad : {std::string("connect"), std::string("connect 28 12345"),
                                   "connect 28 12345 " + std::to_string(std::stol(challenge) ^ 1) + " \"\\name\\p\"\n"}) {
        offer(game_client, connectionless(bad));
        EXPECT_EQ(receive(game_client, 200), "(nothing)") << bad;
        EXPECT_EQ(connected_clients, 0) << bad;
    }
    offer(game_client, connectionless("connect 28 12345 " + challenge + " \"\\name\\player\"\n"));
    ASSERT_EQ(connected_clients, 1);
    Client_Profile* p = clients[0];
    EXPECT_EQ(receive(game_client), hex_bytes("ff ff ff ff 6a 00"));
    EXPECT_EQ(p->protocol, 28);
    EXPECT_EQ(p->qport, 12345);
    EXPECT_STREQ(p->userinfo, "\"\\name\\player\\Wexal2\\V0.50\"");
    EXPECT_STREQ(p->name, "player");
    EXPECT_EQ(p->state, CLIENT_NEW);
    // Another connect from the address with another challenge, as a sender
    // who cannot read the answers writes it, changes nothing of his.
    offer(game_client, connectionless("connect 28 4711 " + std::to_string(std::stol(challenge) ^ 1) +
                                      " \"\\name\\forged\"\n"));
    EXPECT_EQ(receive(game_client, 200), "(nothing)");
    EXPECT_EQ(p->qport, 12345);
    EXPECT_STREQ(p->name, "player");

    // Sequenced packets that stop before byte 11, or whose string command
    // is "drop", leave the client in the handshake.
    struct Ignored {
        const char* name;
        std::string bytes;
    };
    const std::vector<Ignored> ignored = {
        {"header only", client_packet(1, 0, 12345)},
        {"no byte 11", client_packet(1, 0, 12345, "\x04")},
        {"drop", client_packet(1, 0, 12345, std::string("\x04" "drop\0", 6))},
    };
    for (const Ignored& c : ignored) {
        offer(game_client, c.bytes);
        EXPECT_EQ(receive(game_client, 200), "(nothing)") << c.name;
        EXPECT_EQ(p->state, CLIENT_NEW) << c.name;
    }
    offer(game_client, client_packet(1, 0, 12345, std::string("\x04new\0", 5)));
    EXPECT_EQ(receive(game_client), hex_bytes("01 00 00 80 01 00 00 00"));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->chain_length, 1);
    EXPECT_GT(p->client_queue_length, 0);  // the welcome waits for the next answer
}

TEST_F(Qw_Connection, RefusesAnOldPeerProxy)
{
    offer(game_client, connectionless("getchallenge\n"));
    receive(game_client);
    offer(game_client, connectionless("connect 28 1 " + challenge_for(game_client.port()) +
                                      " \"\\name\\p\\Wexal2\\V0.43\"\n"));
    EXPECT_EQ(receive(game_client), connectionless("n\nWexal2: you have to update your Wexal2!\n"));
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);
    // A peer at a version it can work with keeps its own marker pair only.
    offer(game_client, connectionless("connect 28 1 " + challenge_for(game_client.port()) +
                                      " \"\\name\\p\\Wexal2\\V0.44\"\n"));
    EXPECT_EQ(receive(game_client), connectionless(std::string("j\0", 2)));
    EXPECT_STREQ(clients[0]->userinfo, "\"\\name\\p\\Wexal2\\V0.44\"");
}

// ezquake with its protocol extensions on, relayed to mvdsv (the bytes as
// they came on the wire): the server offers its extensions in the
// challenge, asks with "cmd pext" and announces "*z_ext" in its
// serverinfo; the proxy reads protocol 28 only, so the server hears a
// client that has no extensions and the client is offered none.
TEST_F(Qw_Connection, RelayedClientNegotiatesNoProtocolExtensions)
{
    using namespace std::string_literals;
    received_packet_time = monotonic_seconds();
    proxy_menu = 0;
    autoconnect = 1;
    autoconnect_server_addr = loopback(game_server.port());
    offer(game_client, connectionless("getchallenge\n"));
    receive(game_client);
    // A client that adds extension lines behind its userinfo as well.
    offer(game_client, connectionless("connect 28 36304 " + challenge_for(game_client.port()) +
                                      " \"\\rate\\25000\\msg\\1\\noaim\\1\\*client\\ezQuake 666\\name\\tester"
                                      "\\*z_ext\\511\"\n0x58455446 0x2140f008\n0x3144564d 0x1\n"));
    EXPECT_EQ(receive(game_client), connectionless(std::string("j\0", 2)));
    offer(game_client, client_packet(1, 0, 36304, std::string("\x04new\0", 5)));
    receive(game_client);
    Client_Profile* p = clients[0];
    offer(game_client, client_packet(2 | 0x80000000u, 1, 36304, std::string("\x04" "x\0", 3)));
    receive(game_client);
    offer(game_client, client_packet(3, 1, 36304));
    EXPECT_EQ(receive(game_server), connectionless("getchallenge\n"));
    receive(game_client);
    // mvdsv's challenge: the number, a NUL and its extension block.
    from_server(connectionless("c-1497310887\0FTEX@\xf0@!FTE2\x02\x00\x00\x00MVD1g\x00\x00\x00"s));
    EXPECT_EQ(receive(game_server),
              connectionless("connect 28 36304 -1497310887 \"\\rate\\25000\\msg\\1\\noaim\\1\\*client\\ezQuake 666"
                             "\\name\\tester\\Wexal2\\V0.50\"\n"));
    from_server(connectionless("j"));
    ASSERT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);
    p->client_queue_length = 0;
    p->qw_guarded = 0;
    p->qw_guard_sequence = 0;

    // "cmd pext" reaches the client; its answer reaches the server as the
    // answer of a client without extensions.
    const std::string ask = "\x09" "cmd pext\n\0"s;
    from_server(server_packet(12 | 0x80000000u, 12 | 0x80000000u, ask));
    EXPECT_EQ(receive(game_client).substr(8), ask);
    offer(game_client,
          client_packet(13 | 0x80000000u, 12 | 0x80000000u, 36304,
                        "\x04pext 0x58455446 0x2140f008 0x32455446 0x2 0x3144564d 0x1\0"s));
    std::string to_server = receive(game_server);
    ASSERT_GE(to_server.size(), 10u);
    EXPECT_EQ(to_server.substr(10), "\x04pext\0"s) << hex(to_server);

    // The server's serverinfo reaches the client without the extension key.
    from_server(server_packet(14, 13,
                              "\x09" "fullserverinfo \"\\*gamedir\\ktx\\maxfps\\77\\*z_ext\\511\\map\\box\"\n\0"s
                              "\x34*z_ext\0" "511\0\x34hostname\0box\0"s));
    EXPECT_EQ(receive(game_client).substr(8),
              "\x09" "fullserverinfo \"\\*gamedir\\ktx\\maxfps\\77\\map\\box\"\n\0"s "\x34hostname\0box\0"s);
    autoconnect = 0;
}

TEST_F(Qw_Connection, AnswersEveryPacketWithItsOwnNumber)
{
    // The game client's netchan starts at 0, and it throws away a packet
    // whose number is not above the last one it got, counting every number
    // it skips as a packet lost. As a server, the proxy answers each packet
    // with its own number: the first (0) not at all, a late one not at all.
    received_packet_time = monotonic_seconds();
    offer(game_client, connectionless("getchallenge\n"));
    receive(game_client);
    offer(game_client,
          connectionless("connect 28 12345 " + challenge_for(game_client.port()) + " \"\\name\\player\"\n"));
    ASSERT_EQ(receive(game_client), connectionless(std::string("j\0", 2)));
    struct Step {
        u32 sequence;
        bool reliable;
        int answer;             // the answer's number, -1 for none
        bool acknowledge_bit;   // of the answer: one flip per reliable packet taken
    };
    const std::vector<Step> steps = {
        {0, true, -1, false},  // "new": the handshake is complete, the welcome waits
        {1, false, 1, true},
        {2, false, 2, true},
        {3, false, 3, true},
        {4, true, 4, false},
        {3, true, -1, false},  // late: dropped, its reliable bit not counted
        {5, false, 5, false},
        {6, false, 6, false},
    };
    bool welcome_seen = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sequence);
        const std::string payload = step.sequence == 0 ? std::string("\x04new\0", 5) : std::string("\x01", 1);
        offer(game_client, client_packet(step.sequence | (step.reliable ? 0x80000000u : 0), step.sequence > 0 ? step.sequence - 1 : 0, 12345, payload));
        std::string reply = receive(game_client, step.answer < 0 ? 200 : 1000);
        if (step.answer < 0) {
            EXPECT_EQ(reply, "(nothing)");
            continue;
        }
        ASSERT_GE(reply.size(), 8u);
        EXPECT_EQ(read32(reply, 0), static_cast<u32>(step.answer) | 0x80000000u);
        EXPECT_EQ(read32(reply, 4), step.sequence | (step.acknowledge_bit ? 0x80000000u : 0));
        welcome_seen = welcome_seen || reply.find("Welcome to ") != std::string::npos;
    }
    EXPECT_TRUE(welcome_seen);
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
    // A new handshake gets its challenge, which keeps nothing: the client
    // stays where it is until its connect.
    offer(game_client, connectionless("getchallenge\n"));
    EXPECT_EQ(receive(game_client, 200), connectionless("c" + challenge_for(game_client.port())));
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
    // Other connectionless datagrams get no answer.
    offer(game_client, connectionless("connect 28 12345 1 \"\\name\\p\"\n"));
    EXPECT_EQ(receive(game_client, 200), "(nothing)");
    EXPECT_EQ(connected_clients, 1);
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
}

TEST_F(Qw_Connection, ALostReliableCommandIsSentAgain)
{
    // The client takes a reliable block as delivered when the acknowledge
    // bit equals its own reliable-message bit, which flips with every new
    // reliable block it sends. So the proxy's bit is the count of reliable
    // packets it received: after a lost second block it must still say 1.
    received_packet_time = monotonic_seconds();
    handshake();
    struct Step {
        u32 sequence;
        bool reliable;
        bool delivered;
        int acknowledge_bit;  // of the answer, -1 for none
    };
    const std::vector<Step> steps = {
        {2, true, true, 1},    // the first block arrives
        {3, true, false, -1},  // the second block (the client's bit is 0 now) is lost
        {4, false, true, 1},   // so it is not acknowledged: the client sends it again
        {5, true, true, 0},    // here it is: now 0 acknowledges it
        {6, false, true, 0},
    };
    for (const Step& step : steps) {
        if (!step.delivered)
            continue;
        offer(game_client, client_packet(step.sequence | (step.reliable ? 0x80000000u : 0), 1, 12345));
        std::string reply = receive(game_client, 200);
        ASSERT_GE(reply.size(), 8u) << step.sequence;
        EXPECT_EQ(read32(reply, 4), step.sequence | (step.acknowledge_bit == 1 ? 0x80000000u : 0)) << step.sequence;
    }
}

TEST_F(Qw_Connection, DeltaFramesAreNamedInEachSidesNumbers)
{
    // The client names the frame it deltas from by the sequence it saw; the
    // server keeps its frames by its own. A server that numbers its packets
    // by the client's moves (as every QuakeWorld server does) passes as it
    // is; one that starts below the proxy's last packet is shifted above it,
    // by an offset that is no multiple of the frame ring here, so an
    // unmapped number would make the server delta from another frame than
    // the one the client holds.
    struct Case {
        const char* what;
        u32 own_sequence;  // the proxy's last packet to the client
        u32 offset;        // expected from the server's first packet on
        std::vector<std::pair<u32, int>> frames;  // server sequence, delta base (-1: full)
    };
    const std::vector<Case> cases = {
        {"numbered by the moves", 40, 0, {{50, -1}, {51, 50}, {300, 51}}},
        {"numbered below the proxy's", 250, 241, {{10, -1}, {11, 10}, {200, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received_packet_time = monotonic_seconds();
        handshake();
        Client_Profile* p = clients[0];
        p->server_addr = loopback(game_server.port());
        p->state = CLIENT_CONNECTED_TO_SERVER;
        p->qw_offset_fixed = 0;
        p->qw_own_sequence = c.own_sequence;
        p->client_queue_length = 0;
        p->server_queue_length = 0;
        p->qw_guarded = 0;
        p->qw_guard_sequence = 0;
        for (auto [server_sequence, from] : c.frames) {
            // The packets between these frames went missing over a second
            // on both streams.
            p->qw_client_ms = p->qw_server_ms = received_packet_ms - 1000;
            std::string entities = from < 0 ? std::string("\x2f\x00\x00", 3)
                                            : std::string("\x30", 1) + static_cast<char>(from) + std::string("\x00\x00", 2);
            from_server(server_packet(server_sequence, 20, entities));
            std::string reply = receive(game_client);
            ASSERT_GE(reply.size(), 8u) << server_sequence;
            const u32 seen = read32(reply, 0) & 0x7FFFFFFFu;
            EXPECT_EQ(seen, server_sequence + c.offset) << server_sequence;
            if (from >= 0) {
                ASSERT_GE(reply.size(), 10u);
                EXPECT_EQ(static_cast<u8>(reply[9]), (from + c.offset) & 0xFF) << "the client's name of the base frame";
            }
            // The client asks for the next delta from the frame it just got.
            offer(game_client, client_packet(server_sequence + 1, seen, 12345,
                                             std::string("\x05", 1) + static_cast<char>(seen & 0xFF)));
            std::string to_server = receive(game_server);
            ASSERT_GE(to_server.size(), 12u) << hex(to_server);
            EXPECT_EQ(read32(to_server, 4) & 0x7FFFFFFFu, server_sequence);
            EXPECT_EQ(to_server.substr(10, 2), std::string("\x05", 1) + static_cast<char>(server_sequence & 0xFF))
                << hex(to_server);
        }
        EXPECT_EQ(p->sequence_offset, c.offset);
        remove_all_clients();
    }
}

// A client whose own server socket the receive step cannot wait on would
// never hear its server: it is refused as when no socket can be made, and
// the next sender is served again once registrations succeed.
TEST_F(Qw_Connection, AClientWhoseServerSocketCannotBeWatchedIsRefused)
{
    Socket_Poller::refuse_registration = [](socket_t) { return true; };
    offer(game_client, connectionless("getchallenge\n"));
    ASSERT_EQ(receive(game_client), connectionless("c" + challenge_for(game_client.port())));
    const std::string connect =
        connectionless("connect 28 12345 " + challenge_for(game_client.port()) + " \"\\name\\player\"\n");
    offer(game_client, connect);
    Socket_Poller::refuse_registration = nullptr;
    EXPECT_EQ(receive(game_client), connectionless("n\nWexal2: Sorry, no more Clients allowed!\n"));
    EXPECT_EQ(connected_clients, 0);
    offer(game_client, connect);
    EXPECT_EQ(receive(game_client), connectionless(std::string("j\0", 2)));
    ASSERT_EQ(connected_clients, 1);
    EXPECT_NE(clients[0]->server_socket, no_socket);
}

TEST_F(Qw_Connection, AutoConnectHandshakeAndRelay)
{
    Client_Profile* p = autoconnect_handshake();
    // Every packet is answered while the proxy connects, each with its own number.
    auto answered_with = [&](u32 number) {
        const std::string r = receive(game_client);
        return r.size() >= 8 && (read32(r, 0) & 0x7FFFFFFFu) == number;
    };
    // The client's next packet starts the connect, and the first check in
    // the connecting state sends "getchallenge".
    offer(game_client, client_packet(2 | 0x80000000u, 1, 12345, std::string("\x04" "x\0", 3)));
    EXPECT_EQ(p->state, CLIENT_CONNECTING_SERVER);
    EXPECT_EQ(p->menu_on, 0);
    EXPECT_TRUE(answered_with(2));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    offer(game_client, client_packet(3, 1, 12345));
    EXPECT_EQ(receive(game_server), connectionless("getchallenge\n"));
    EXPECT_TRUE(answered_with(3));
    // Not again within three seconds; again after more than three.
    offer(game_client, client_packet(4, 1, 12345));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    EXPECT_TRUE(answered_with(4));
    p->challenge_time = monotonic_seconds() - 4;
    offer(game_client, client_packet(5, 1, 12345));
    EXPECT_EQ(receive(game_server), connectionless("getchallenge\n"));
    EXPECT_TRUE(answered_with(5));
    std::string reply;

    // The server's texts reach the client while it connects.
    from_server(connectionless("n full server\n"));
    from_server(connectionless("c4321"));
    EXPECT_EQ(receive(game_server), connectionless("connect 28 12345 4321 \"\\name\\player\\Wexal2\\V0.50\"\n"));
    EXPECT_EQ(p->challenge, 4321);
    // A datagram from another address on the client's server socket is not the server's.
    Test_Udp stranger;
    stranger.send_to(ntohs(p->server_socket_addr.sin_port), connectionless("j"));
    EXPECT_EQ(udp_receive(), nullptr);
    // From here on only what the acceptance queues.
    p->client_queue_length = 0;
    p->qw_guarded = 0;
    p->qw_guard_sequence = 0;
    from_server(connectionless("j"));
    EXPECT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);

    // The client's next move goes to the server; it still acknowledges the
    // proxy's own packet 2, so the server hears that nothing arrived yet.
    offer(game_client, client_packet(6, 2 | 0x80000000u, 12345, "\x01"));
    std::string to_server = receive(game_server);
    ASSERT_GE(to_server.size(), 10u);
    EXPECT_EQ(read32(to_server, 0), 6u);
    EXPECT_EQ(read32(to_server, 4), 0u);
    EXPECT_EQ(to_server.substr(8), std::string("\x39\x30\x01", 3));
    // The server answers move 6 with its packet 6: the client gets it as
    // sent, an answer to its own move 6.
    from_server(server_packet(6 | 0x80000000u, 6, "\x01"));
    reply = receive(game_client);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(read32(reply, 0), 6u | 0x80000000u);
    EXPECT_EQ(read32(reply, 4) & 0x7FFFFFFFu, 6u);
    EXPECT_EQ(reply.substr(8), "\x01");  // the payload as it came, nothing queued behind it
    EXPECT_EQ(p->sequence_offset, 0u);
    from_server(server_packet(7, 7));
    EXPECT_EQ(receive(game_client).size(), 8u);
    // Two breaks, then "cmd new" with the third packet, which gets the
    // reliable bit: the client's acknowledge shows whether it arrived.
    const std::string cmd_new("\x09" "cmd new\n\0", 10);
    from_server(server_packet(8, 8));
    reply = receive(game_client);
    EXPECT_EQ(read32(reply, 0), 8u | 0x80000000u);
    EXPECT_EQ(reply.substr(8), cmd_new) << hex(reply);
    // Packet 8 is lost: the client's acknowledge passes it with its
    // reliable bit as it stood (the proxy's packets 3 to 5 and the server's
    // reliable 6 flipped it four times), and "cmd new" leaves again with
    // the next packet; nothing overtakes it meanwhile.
    print_to_client(p, "later\n", 2);
    from_server(server_packet(9, 8));
    EXPECT_EQ(receive(game_client).size(), 8u) << "waits for the client's answer";
    offer(game_client, client_packet(9, 9 | 0x80000000u, 12345, "\x01"));
    to_server = receive(game_server);
    ASSERT_GE(to_server.size(), 10u);
    EXPECT_EQ(read32(to_server, 4) & 0x7FFFFFFFu, 9u);
    from_server(server_packet(10, 9));
    reply = receive(game_client);
    EXPECT_EQ(reply.substr(8), cmd_new) << hex(reply);
    // This time it arrives (the client's bit flips): the next packet
    // carries what was queued behind.
    offer(game_client, client_packet(10, 10, 12345, "\x01"));
    receive(game_server);
    from_server(server_packet(11, 10));
    reply = receive(game_client);
    EXPECT_EQ(reply.substr(8), std::string("\x08\x02" "later\n\0", 9)) << hex(reply);
    EXPECT_EQ(p->qw_guarded, 0);
    // Connectionless datagrams pass unchanged both ways (the client's rcon
    // to its server), but for a new handshake, which the proxy answers
    // itself: the server's challenge would take the client past the proxy.
    offer(game_client, connectionless("rcon secret status\n"));
    EXPECT_EQ(receive(game_server), connectionless("rcon secret status\n"));
    offer(game_client, connectionless("getchallenge\n"));
    EXPECT_EQ(receive(game_client).substr(0, 5), std::string("\xFF\xFF\xFF\xFF" "c"));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    from_server(connectionless("nhello"));
    EXPECT_EQ(receive(game_client), connectionless("nhello"));
    // A server packet too short for its header is dropped.
    from_server("\x01\x00\x00");
    EXPECT_EQ(receive(game_client, 200), "(nothing)");
    autoconnect = 0;
}

TEST_F(Qw_Connection, LeavingTheServerAndTheProxy)
{
    received_packet_time = monotonic_seconds();
    handshake();
    Client_Profile* p = clients[0];
    p->server_addr = loopback(game_server.port());
    p->state = CLIENT_DISCONNECTING_SERVER;
    p->drop_count = 3;
    for (int i = 0; i < 3; ++i) {
        offer(game_client, client_packet(10 + i, 7, 12345));
        std::string to_server = receive(game_server);
        EXPECT_EQ(to_server.substr(10), std::string("\x04" "drop\0", 6)) << i;
    }
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_SERVER);
    offer(game_client, client_packet(13, 7, 12345));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->outgoing_sequence, 7u);

    // Leaving the proxy: two packets still go to the server, the third
    // removes the client.
    p->state = CLIENT_DISCONNECTING_PROXY;
    p->drop_count = 2;
    offer(game_client, client_packet(14, 7, 12345, "\x01"));
    EXPECT_NE(receive(game_server), "(nothing)");
    // Banned meanwhile: a new handshake is refused and the state stays.
    ASSERT_TRUE(interprete_ip("127.*"));
    ASSERT_TRUE(add_ip(new_ip_list_entry, &ip_ban_list, &ip_ban_list_number));
    offer(game_client, connectionless("getchallenge\n"));
    EXPECT_EQ(receive(game_client), connectionless("n\nWexal2: Sorry you are banned!\n"));
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_PROXY);
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    offer(game_client, client_packet(15, 7, 12345, "\x01"));
    EXPECT_NE(receive(game_server), "(nothing)");
    ASSERT_EQ(connected_clients, 1);
    offer(game_client, client_packet(16, 7, 12345, "\x01"));
    EXPECT_EQ(connected_clients, 0);
}

TEST_F(Qw_Connection, NewHandshakeWhileLeavingTheProxy)
{
    handshake();
    clients[0]->state = CLIENT_DISCONNECTING_PROXY;
    clients[0]->drop_count = 2;
    offer(game_client, connectionless("getchallenge\n"));
    EXPECT_EQ(receive(game_client), connectionless("c" + challenge_for(game_client.port())));
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);
}

TEST_F(Qw_Connection, PendingConnectWaitsForTheOldServer)
{
    received_packet_time = monotonic_seconds();
    handshake();
    Client_Profile* p = clients[0];
    p->connect_addr = loopback(game_server.port());
    p->connect_pending = 1;
    // Left a moment ago (the clock may step by one second meanwhile).
    p->qw_data->disconnect_time = monotonic_seconds();
    offer(game_client, client_packet(2, 1, 12345));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    p->qw_data->disconnect_time = monotonic_seconds() - 10;
    offer(game_client, client_packet(3, 1, 12345));
    EXPECT_EQ(p->state, CLIENT_CONNECTING_SERVER);
    EXPECT_EQ(p->connect_pending, 0);
    EXPECT_EQ(p->server_addr.sin_port, htons(static_cast<u16>(game_server.port())));

    // A host name that did not resolve.
    p->state = CLIENT_CONNECTED;
    p->client_queue_length = 0;
    p->resolved = 1;
    p->connect_addr.sin_addr.s_addr = 0xFFFFFFFFu;
    offer(game_client, client_packet(4, 1, 12345));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->resolved, 0);
}

// Sequenced datagrams from the player's own address that are not of his
// netchan, as a sender who knows only the address writes them: another
// qport, a number behind or equal to his last packet, or one further ahead
// than he can have sent since. None is answered or relayed, none keeps
// his place, none moves his numbers; a far one that a second forged
// packet "goes on" from is not taken either, and his own packets are
// answered as before.
TEST_F(Qw_Connection, ForeignSequencedDatagramsChangeNothing)
{
    received_packet_time = monotonic_seconds();
    handshake();
    Client_Profile* p = clients[0];
    struct Step {
        const char* what;
        u32 sequence;
        u16 qport;
        bool answered;
    };
    const std::vector<Step> steps = {
        {"another qport, far ahead and reliable", 0x80000000u | 0x7FFFFFF0u, 4711, false},
        {"another qport, the next number", 2, 4711, false},
        {"the player's next packet", 2, 12345, true},
        {"his qport, 4096 ahead", 2 + 4096, 12345, false},
        {"his next packet", 3, 12345, true},
        {"his last packet again", 3, 12345, false},
        {"behind his last", 2, 12345, false},
        {"far ahead", 3 + 5000, 12345, false},
        {"one that goes on from the far one", 3 + 5001, 12345, false},
        {"his next", 4, 12345, true},
        {"a few ahead, as after a loss", 10, 12345, true},
    };
    for (const Step& s : steps) {
        offer(game_client, client_packet(s.sequence, 1, s.qport));
        const std::string got = receive(game_client, s.answered ? 1000 : 200);
        if (!s.answered) {
            EXPECT_EQ(got, "(nothing)") << s.what;
            continue;
        }
        ASSERT_GE(got.size(), 8u) << s.what;
        // His own number back; the reliable count untouched by the forged
        // reliable bit.
        EXPECT_EQ(read32(got, 0), s.sequence | 0x80000000u) << s.what;
        EXPECT_EQ(read32(got, 4), s.sequence) << s.what;
    }

    // Relayed: only his own packets ahead of his last reach the server,
    // and a late one's "drop" is not read.
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->server_qport = 12345;  // as his connect to the server gave it
    p->server_addr = loopback(game_server.port());
    const std::string drop("\x04" "drop\0", 6);
    offer(game_client, client_packet(0x7FFFFFF0u, 1, 4711, "\x01"));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    offer(game_client, client_packet(10 + 10000, 1, 12345, "\x01"));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    offer(game_client, client_packet(9, 1, 12345, drop));
    EXPECT_EQ(receive(game_server, 200), "(nothing)");
    EXPECT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);
    EXPECT_EQ(p->drop_count, 0);
    offer(game_client, client_packet(11, 1, 12345, "\x01"));
    const std::string relayed = receive(game_server);
    ASSERT_GE(relayed.size(), 10u);
    EXPECT_EQ(read32(relayed, 0), 11u);
    EXPECT_EQ(relayed.substr(8, 2), std::string("\x39\x30", 2));  // qport 12345

    // A silent player's time-out goes on under forged datagrams and starts
    // again with his own.
    const u32 silent_since = received_packet_time - 10;
    p->last_client_time = silent_since;
    for (const std::string& forged : {client_packet(12, 1, 4711, "\x01"), client_packet(11, 1, 12345, "\x01"),
                                      client_packet(0x40000000u, 1, 12345, "\x01"), connectionless("getchallenge\n")}) {
        offer(game_client, forged);
        EXPECT_EQ(p->last_client_time, silent_since) << hex(forged);
    }
    while (receive(game_client, 100) != "(nothing)" || receive(game_server, 100) != "(nothing)") {
    }
    offer(game_client, client_packet(12, 1, 12345, "\x01"));
    EXPECT_NE(p->last_client_time, silent_since);
    EXPECT_EQ(p->qw_client_sequence, 12u);
}

// Sequenced datagrams on the player's server socket from his server's
// address that are not of the server's stream, as a sender who knows only
// that address writes them: a number far ahead of the server's last, one
// behind it, the last again. None reaches the player or keeps the server's
// time-out from running; the server's own next packets pass as before.
TEST_F(Qw_Connection, ForgedServerDatagramsChangeNothing)
{
    received_packet_time = monotonic_seconds();
    proxy_menu = 0;
    handshake();
    Client_Profile* p = clients[0];
    p->server_addr = loopback(game_server.port());
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->qw_offset_fixed = 0;
    p->client_queue_length = 0;
    p->qw_guarded = 0;
    p->qw_guard_sequence = 0;
    struct Step {
        const char* what;
        u32 sequence;
        bool relayed;
    };
    const std::vector<Step> steps = {
        {"the server's first packet", 50, true},
        {"its next", 51, true},
        {"far ahead", 51 + 100000, false},
        {"half the number space ahead, reliable", 0x80000000u | (51 + 0x40000000u), false},
        {"behind", 50, false},
        {"the last again", 51, false},
        {"a few ahead, as after a loss", 60, true},
    };
    const std::string print("\x08\x02" "text\n\0", 8);
    for (const Step& s : steps) {
        const u32 silent_since = received_packet_time - 10;
        p->last_server_time = silent_since;
        from_server(server_packet(s.sequence, 1, print));
        const std::string got = receive(game_client, s.relayed ? 1000 : 200);
        if (!s.relayed) {
            EXPECT_EQ(got, "(nothing)") << s.what;
            EXPECT_EQ(p->last_server_time, silent_since) << s.what;
            continue;
        }
        ASSERT_GE(got.size(), 8u) << s.what;
        EXPECT_EQ(read32(got, 0), s.sequence) << s.what;
        EXPECT_EQ(got.substr(8), print) << s.what;
        EXPECT_NE(p->last_server_time, silent_since) << s.what;
    }
    EXPECT_EQ(p->qw_server_sequence, 60u);
    proxy_menu = 1;
}

// The records that must arrive (the welcome, "cmd new", a download's
// refusal) go again only when the client's acknowledge shows their packet
// lost, as the netchan reads its reliable bit: a client answered twice
// before it sends acknowledges the second answer, and had the first. Each
// case plays a client that sends two packets before it reads the answers,
// the first answer carrying guarded records (lost in some cases), then
// goes on as a game client does.
TEST_F(Qw_Connection, GuardedRecordsGoAgainOnlyWhenTheAcknowledgeShowsThemLost)
{
    enum class Guarded { welcome, cmd_new, refusal };
    struct Case {
        const char* what;
        Guarded guarded;
        bool first_lost;  // the packet with the guarded records
    };
    const std::vector<Case> cases = {
        {"welcome, both answers arrive", Guarded::welcome, false},
        {"welcome, its packet lost", Guarded::welcome, true},
        {"cmd new behind the server's packets, both arrive", Guarded::cmd_new, false},
        {"cmd new behind the server's packets, its packet lost", Guarded::cmd_new, true},
        {"a download's refusal, both answers arrive", Guarded::refusal, false},
        {"a download's refusal, its packet lost", Guarded::refusal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_all_clients();
        received_packet_time = monotonic_seconds();
        proxy_menu = 0;
        handshake();
        Client_Profile* p = clients[0];
        const bool relayed = c.guarded == Guarded::cmd_new;
        // The client's side of its netchan: its last number taken and its
        // reliable bit (flipped by every flagged packet it takes; the
        // handshake's answer 1 was one).
        u32 taken = 1;
        u32 bit = 1;
        u32 sequence = 1;
        std::string seen;
        const std::string marker = c.guarded == Guarded::welcome   ? "Welcome to "
                                   : c.guarded == Guarded::cmd_new ? "cmd new"
                                                                   : std::string("\x29\xff\xff\x00", 4);
        auto take = [&](const std::string& got) {
            ASSERT_GE(got.size(), 8u) << hex(got);
            const u32 number = read32(got, 0);
            if ((number & 0x7FFFFFFFu) <= taken)
                return;
            taken = number & 0x7FFFFFFFu;
            bit ^= number >> 31;
            seen += got.substr(8);
        };
        auto ack = [&] { return taken | (bit << 31); };
        if (c.guarded != Guarded::welcome) {
            p->client_queue_length = 0;
            p->qw_guarded = 0;
            p->qw_guard_sequence = 0;
        }
        if (relayed) {
            p->server_addr = loopback(game_server.port());
            p->state = CLIENT_CONNECTED_TO_SERVER;
            p->qw_offset_fixed = 0;
            p->qw_send_phase = p->qw_reliable_parity;
            print_to_client(p, "cmd new\n", print_kind_stufftext);
            p->qw_guarded = p->client_queue_length;
        }
        // The answer to the client's packet: the proxy's own, or the
        // server's answer to the move relayed.
        auto answer_to = [&](u32 number, const std::string& messages = "\x01") {
            offer(game_client, client_packet(number, ack(), 12345, messages));
            if (relayed) {
                receive(game_server);
                from_server(server_packet(number, number));
            }
        };
        answer_to(++sequence, c.guarded == Guarded::refusal ? std::string("\x04" "download maps/x.bsp\0", 21)
                                                            : std::string("\x01"));
        answer_to(++sequence);
        const std::string first = receive(game_client);
        const std::string second = receive(game_client);
        EXPECT_NE(first.find(marker), std::string::npos) << hex(first);
        if (!c.first_lost)
            take(first);
        take(second);
        for (int i = 0; i < 6; ++i) {
            answer_to(++sequence);
            take(receive(game_client));
        }
        std::size_t count = 0;
        for (std::size_t at = seen.find(marker); at != std::string::npos; at = seen.find(marker, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << hex(seen);
        EXPECT_EQ(p->qw_guarded, 0);
    }
    proxy_menu = 1;
}

// The judges of the client's and the server's streams: a number is taken
// only ahead of the stream's last, by no more than the sender can have sent
// in the seconds since (the second under way counted whole).
TEST(Qw_Judges, TakeOnlyNumbersAheadWithinWhatTheSenderCanHaveSent)
{
    // Past what 32 bits of milliseconds hold, as a clock that has run for
    // two months.
    constexpr u64 now = 5'000'000'000ull;
    constexpr u32 last = 1000;
    struct Case {
        const char* what;
        u32 sequence;
        u16 qport;  // the client's is 7
        u64 silent_ms;  // since the stream's last packet
        bool taken;
    };
    const std::vector<Case> cases = {
        {"the next", last + 1, 7, 0, true},
        {"the next with the reliable bit", (last + 1) | 0x80000000u, 7, 0, true},
        {"another qport", last + 1, 8, 0, false},
        {"the last again", last, 7, 0, false},
        {"the last again after a silent second", last, 7, 1000, false},
        {"one behind", last - 1, 7, 0, false},
        {"far behind", last - 100000, 7, 0, false},
        {"a burst lost at once", last + 64, 7, 0, true},
        {"one more than a burst", last + 65, 7, 0, false},
        {"at the edge a frame on", last + 70, 7, 13, true},
        {"past it a frame on", last + 71, 7, 13, false},
        {"a few hundred ahead a frame on", last + 200, 7, 13, false},
        {"at the edge a second on", last + 564, 7, 1000, true},
        {"past it a second on", last + 565, 7, 1000, false},
        {"at the edge 30 seconds on", last + 15064, 7, 30000, true},
        {"past it 30 seconds on", last + 15065, 7, 30000, false},
        {"at the edge of the longest silence", last + 32064, 7, 100000, true},
        {"past it", last + 32065, 7, 100000, false},
        {"half the number space ahead", last + 0x40000000u, 7, 30000, false},
        {"a silent minute does not open the whole space", last + 0x20000000u, 7, 60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client_Profile p{};
        p.qport = 7;
        p.qw_client_sequence = last;
        p.qw_client_ms = now - c.silent_ms;
        p.qw_offset_fixed = 1;
        p.qw_server_sequence = last;
        p.qw_server_ms = now - c.silent_ms;
        // The whole-second clock says nothing of the jump.
        p.last_client_time = p.last_server_time = 0;
        received_packet_time = 2000000;
        received_packet_ms = now;
        EXPECT_EQ(qw_client_datagram_is_its_own(p, c.sequence, c.qport), c.taken);
        if (c.qport == 7) {
            EXPECT_EQ(qw_server_datagram_is_its_own(p, c.sequence), c.taken);
        }
        // Across the wrap of the 31-bit numbers the same holds.
        p.qw_client_sequence = 0x7FFFFFF0u;
        p.qw_server_sequence = 0x7FFFFFF0u;
        const u32 wrapped = (c.sequence - last + 0x7FFFFFF0u) & 0x7FFFFFFFu;
        EXPECT_EQ(qw_client_datagram_is_its_own(p, wrapped, c.qport), c.taken);
        if (c.qport == 7) {
            EXPECT_EQ(qw_server_datagram_is_its_own(p, wrapped), c.taken);
        }
        // The server's first packet after it took the client starts its
        // stream wherever it is.
        p.qw_offset_fixed = 0;
        EXPECT_TRUE(qw_server_datagram_is_its_own(p, c.sequence));
    }
}

// A client connecting to a server (or with the proxy alone) that starts a
// new handshake from its address: its connect with its challenge ends the
// old profile and the connect under way, and admits it afresh.
TEST_F(Qw_Connection, NewHandshakeWhileConnectingStartsAfresh)
{
    for (u8 state : {CLIENT_CONNECTED, CLIENT_CONNECTING_SERVER}) {
        SCOPED_TRACE(static_cast<int>(state));
        remove_all_clients();
        handshake();
        const u32 old_id = clients[0]->client_id;
        clients[0]->state = state;
        clients[0]->server_addr = loopback(game_server.port());
        offer(game_client, connectionless("getchallenge\n"));
        EXPECT_EQ(receive(game_client), connectionless("c" + challenge_for(game_client.port())));
        offer(game_client,
              connectionless("connect 28 777 " + challenge_for(game_client.port()) + " \"\\name\\again\"\n"));
        EXPECT_EQ(receive(game_client), connectionless(std::string("j\0", 2)));
        ASSERT_EQ(connected_clients, 1);
        EXPECT_EQ(clients[0]->state, CLIENT_NEW);
        EXPECT_EQ(clients[0]->qport, 777);
        EXPECT_GT(clients[0]->client_id, old_id);
    }
}

// A server whose datagrams are full leaves no room for the proxy's text:
// the proxy answers the client's next move itself, unreliably, with the
// acknowledgement the client last got and the text; the server's answer
// to the same move is not sent on (the client would throw it away), and the
// server's packets go on after it.
TEST_F(Qw_Connection, AFullServerPacketLeavesTheTextToTheProxysOwnAnswer)
{
    Client_Profile* p = autoconnect_handshake();
    offer(game_client, client_packet(2 | 0x80000000u, 1, 12345, std::string("\x04" "x\0", 3)));
    receive(game_client);
    offer(game_client, client_packet(3, 1, 12345));
    ASSERT_EQ(receive(game_server), connectionless("getchallenge\n"));
    receive(game_client);
    from_server(connectionless("c4321"));
    receive(game_server);
    from_server(connectionless("j"));
    ASSERT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);
    // Only what this case queues.
    p->client_queue_length = 0;
    p->qw_guarded = 0;
    p->qw_guard_sequence = 0;

    offer(game_client, client_packet(4, 3, 12345, "\x01"));
    receive(game_server);
    const std::string full(1332, '\x01');  // svc_nop: 1,340 bytes with the header
    print_to_client(p, "later\n", 2);
    const std::string text("\x08\x02" "later\n\0", 9);
    from_server(server_packet(4, 4, full));
    std::string reply = receive(game_client);
    ASSERT_EQ(reply.size(), 1340u) << "the server's packet as it came, nothing behind it";
    EXPECT_EQ(read32(reply, 0), 4u);
    EXPECT_TRUE(reply.substr(8) == full);
    const u32 acknowledge = read32(reply, 4);  // the client's move 4, its reliable bit in the client's phase
    EXPECT_EQ(acknowledge & 0x7FFFFFFFu, 4u);

    offer(game_client, client_packet(5, 4, 12345, "\x01"));
    EXPECT_GE(receive(game_server).size(), 10u);
    reply = receive(game_client);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(read32(reply, 0), 5u) << "the client's move 5 answered, unreliably";
    EXPECT_EQ(read32(reply, 4), acknowledge);
    EXPECT_EQ(reply.substr(8), text) << hex(reply);
    from_server(server_packet(5, 5, full));
    EXPECT_EQ(receive(game_client, 200), "(nothing)");
    from_server(server_packet(6, 5, full));
    reply = receive(game_client);
    EXPECT_EQ(reply.size(), 1340u);
    EXPECT_EQ(read32(reply, 0), 6u);
    // Nothing waits: the next full packet goes alone, and the next move is
    // the server's to answer.
    offer(game_client, client_packet(6, 6, 12345, "\x01"));
    receive(game_server);
    EXPECT_EQ(receive(game_client, 200), "(nothing)");
    EXPECT_EQ(p->client_queue_length, 0);
    autoconnect = 0;
}
