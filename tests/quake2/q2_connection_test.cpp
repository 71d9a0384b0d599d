// The Quake 2 connection states, driven in-process: the proxy's listening
// socket, the profile's server socket and both peers are real UDP sockets
// on 127.0.0.1; each datagram is handed to the dispatch as the receive
// queue would hand it out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common.h"
#include "core/main_loop.h"
#include "core/q2_connection.h"
#include "core/queues.h"
#include "core/rejoin.h"
#include "core/udp.h"
#include "services/ip_lists.h"
#include "support/process.h"
#include "support/q2_netchan.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Message_Builder;


namespace {

class Q2Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_packet_time = 5000;
        received_packet_ms = 5000000;
        world_ip = htonl(0x7F000001);
        q2_proxy = 1;
        q2_port = static_cast<u16>(free_udp_port());
        ASSERT_TRUE(proxy_setup());
        game = std::make_unique<Test_Udp>();
        server = std::make_unique<Test_Udp>();
        p = add_test_client(game->port(), 1);
        p->menu_on = 0;
        p->server_socket = get_and_bind_socket(0, &p->server_socket_addr, 8192);
        ASSERT_NE(p->server_socket, no_socket);
        p->server_addr = loopback(server->port());
    }
    void TearDown() override
    {
        remove_all_clients();
        proxy_close();
    }

    // Hands a datagram to the dispatch as coming from the game client (or
    // from the client's server).
    void deliver(const std::string& bytes, bool from_server = false)
    {
        Receive_Buffer& s = receive_buffers[0];
        s.from = loopback(from_server ? server->port() : game->port());
        std::memcpy(s.data, bytes.data(), bytes.size());
        s.data[bytes.size()] = 0;
        s.length = static_cast<i32>(bytes.size());
        received_data = s.data;
        received_bytes = static_cast<u16>(bytes.size());
        received_client = connected_clients > 0 ? 0 : -1;
        received_game = 1;
        received_from_server = from_server ? 1 : 0;
        proxy_handle_datagram(&s);
    }

    static std::string sequenced(u32 sequence, u32 ack, const Bytes& payload, int qport = -1)
    {
        Bytes b(payload.size() + 10);
        Message_Writer w(b.data(), b.size());
        w.write_long(static_cast<i32>(sequence));
        w.write_long(static_cast<i32>(ack));
        if (qport >= 0)
            w.write_short(qport);
        w.write_data(payload.data(), payload.size());
        return std::string(b.begin(), b.begin() + static_cast<long>(w.size()));
    }

    // The client's stream as its connect and its last packet left it: the
    // qport of the connect, the number of the last packet taken now.
    void client_stream_at(u32 sequence, u16 qport)
    {
        p->qport = qport;
        p->q2_client_sequence = sequence;
        p->q2_client_ms = received_packet_ms;
    }
    void server_stream_at(u32 sequence)
    {
        p->q2_server_sequence = sequence;
        p->q2_server_ms = received_packet_ms;
    }
    // "connect" with the numbers and the challenge of the client's address.
    std::string connect_with_challenge(int qport, const std::string& userinfo) const
    {
        return connectionless("connect 34 " + std::to_string(qport) + " " +
                              std::to_string(address_challenge(p->client_addr)) + " \"" + userinfo + "\"\n");
    }

    static u32 word(const std::string& d, std::size_t at)
    {
        Message_Reader r(d.data() + at, d.size() - at);
        return static_cast<u32>(r.read_long());
    }

    // Everything that arrives at a peer within a short time.
    static std::vector<std::string> drain(Test_Udp& peer, int first_wait_ms = 300)
    {
        std::vector<std::string> out;
        std::string d;
        int wait = first_wait_ms;
        while (peer.receive(d, wait)) {
            out.push_back(d);
            wait = 50;
        }
        return out;
    }

    std::unique_ptr<Test_Udp> game;
    std::unique_ptr<Test_Udp> server;
    Client_Profile* p = nullptr;
};

Bytes stringcmd(const std::string& text)
{
    Message_Builder b;
    b.clc_stringcmd(text);
    return b.bytes();
}

} // namespace

TEST_F(Q2Connection, HandshakeBytes)
{
    p->state = CLIENT_NEW;
    deliver(connectionless("getchallenge\n"));
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    // "challenge " and the number of the client's address, without a NUL.
    const std::string challenge = std::to_string(address_challenge(p->client_addr));
    EXPECT_EQ(got[0], connectionless("challenge " + challenge));
    EXPECT_EQ(got[0].size(), 14u + challenge.size());

    // A connect without that challenge is no client's: it changes nothing.
    deliver(connectionless("connect 34 3412 123456 \"\\name\\Other\"\n"));
    EXPECT_TRUE(drain(*game, 150).empty());
    EXPECT_EQ(p->qport, 0);
    deliver(connect_with_challenge(3412, "\\name\\Tester\\rate\\25000"));
    got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("client_connect"));
    EXPECT_EQ(got[0].size(), 18u);
    EXPECT_EQ(p->protocol, 34);
    EXPECT_EQ(p->qport, 3412);
    EXPECT_STREQ(p->userinfo, "\"\\name\\Tester\\rate\\25000\\Wexal2\\V0.50\"");
    EXPECT_EQ(p->state, CLIENT_NEW);

    // A first packet that only says "disconnect" is not a sign-on.
    deliver(sequenced(1, 0, stringcmd("disconnect"), 3412));
    EXPECT_TRUE(drain(*game, 150).empty());
    EXPECT_EQ(p->state, CLIENT_NEW);

    deliver(sequenced(1, 0, stringcmd("new"), 3412));
    got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    // The first header, followed by the welcome's records.
    EXPECT_EQ(got[0].substr(0, 8), std::string("\x01\x00\x00\x80\x01\x00\x00\x00", 8));
    EXPECT_NE(got[0].find("exec Wexal2.cfg\n"), std::string::npos);
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
}

TEST_F(Q2Connection, FirstPacketCommandsBesideNewAreTaken)
{
    // A player who types ".connect" at once (q2pro: "cmd .connect ...")
    // may have it in the client's first packet, beside "new".
    p->state = CLIENT_NEW;
    p->qport = 3412;
    Bytes payload = stringcmd("new");
    const Bytes connect = stringcmd("say .connect 127.0.0.1:27911");
    payload.insert(payload.end(), connect.begin(), connect.end());
    deliver(sequenced(1, 0, payload, 3412));
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("exec Wexal2.cfg\n"), std::string::npos);
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->connect_pending, 1);
    EXPECT_EQ(ntohs(p->connect_addr.sin_port), 27911);
}

TEST_F(Q2Connection, AConnectWithoutItsNumbersReadsNothingOutsideTheDatagram)
{
    // The number reader steps its cursor one back at the end of an empty
    // text; the connect must not then read in front of the text, neither in
    // the handshake nor in the relay. Without the challenge of the address
    // such a connect is no client's and changes nothing either.
    struct Case {
        const char* what;
        u8 state;
        std::string datagram;
    };
    for (const Case& c : std::vector<Case>{
             {"bare keyword", CLIENT_NEW, connectionless("connect")},
             {"keyword and blank", CLIENT_NEW, connectionless("connect ")},
             {"relay, bare keyword", CLIENT_CONNECTED_TO_SERVER, connectionless("connect")},
             {"relay, keyword and blank", CLIENT_CONNECTED_TO_SERVER, connectionless("connect ")},
         }) {
        p->state = c.state;
        p->protocol = 99;
        p->qport = 99;
        deliver(c.datagram);
        EXPECT_EQ(p->protocol, 99) << c.what;
        EXPECT_EQ(p->qport, 99) << c.what;
        EXPECT_EQ(p->state, c.state) << c.what;
        EXPECT_TRUE(drain(*game, 100).empty()) << c.what;
        EXPECT_TRUE(drain(*server, 100).empty()) << c.what;
    }
}

TEST_F(Q2Connection, UserinfoIsCutToFitBetweenItsQuotes)
{
    // Over the limit the client's own last pairs go; the marker pair always
    // arrives whole.
    p->state = CLIENT_NEW;
    const std::string a(100, 'x'), b(100, 'y'), c(100, 'z');
    std::string info = "\\name\\Tester\\a\\" + a + "\\b\\" + b + "\\c\\" + c;
    deliver(connect_with_challenge(1, info));
    EXPECT_EQ(std::string(p->userinfo), "\"\\name\\Tester\\a\\" + a + "\\b\\" + b + "\\Wexal2\\V0.50\"");
    EXPECT_LE(std::string(p->userinfo).size(), 256u);
}

TEST_F(Q2Connection, ConnectedToTheProxyEveryPacketIsAnsweredReliably)
{
    p->state = CLIENT_CONNECTED;
    p->outgoing_sequence = 41;
    client_stream_at(6, 3412);
    for (u32 seq = 7; seq < 10; ++seq) {
        deliver(sequenced(seq, 40, {1, 1}, 3412));
        std::vector<std::string> got = drain(*game);
        ASSERT_EQ(got.size(), 1u) << seq;
        ASSERT_EQ(got[0].size(), 8u);  // the client's messages go nowhere
        EXPECT_EQ(word(got[0], 0), 0x80000000u | (42 + seq - 7));
        EXPECT_EQ(word(got[0], 4), seq);
    }
    // Other connectionless datagrams get no reply here; a new handshake
    // gets the challenge of the address and leaves the client as it is.
    deliver(connectionless("client_connect"));
    EXPECT_TRUE(drain(*game, 150).empty());
    deliver(connectionless("getchallenge\n"));
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("challenge " + std::to_string(address_challenge(p->client_addr))));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->outgoing_sequence, 44u);
}

TEST_F(Q2Connection, ConnectedToTheProxyALostReliableCommandIsSentAgain)
{
    // The acknowledge bit is the game client's count of reliable packets
    // received, flipping with each one, not the bit of the last packet: the
    // client sends a reliable block again until that bit matches its own
    // count, and takes the block as delivered when it does.
    p->state = CLIENT_CONNECTED;
    p->outgoing_sequence = 0;
    p->in_game = 0;
    client_stream_at(0, 3412);
    q2test::Netchan chan(true, 3412);
    struct Case {
        const char* command;
        bool first_copy_lost;
    };
    for (const Case& c : std::vector<Case>{{"inven", false}, {"begin 1", true}}) {
        chan.queue_reliable(stringcmd(c.command));
        for (int exchange = 0; exchange < 4; ++exchange) {
            const Bytes out = chan.transmit();
            if (exchange == 0 && c.first_copy_lost)
                continue;
            deliver(std::string(out.begin(), out.end()));
            std::vector<std::string> got = drain(*game);
            ASSERT_EQ(got.size(), 1u) << c.command;
            std::size_t payload = 0;
            ASSERT_TRUE(chan.process(reinterpret_cast<const u8*>(got[0].data()), got[0].size(), payload)) << c.command;
        }
        EXPECT_FALSE(chan.reliable_pending()) << c.command;
    }
    EXPECT_EQ(p->in_game, 1);  // the lost "begin" came again and arrived
    EXPECT_EQ(chan.reliable_resends, 1);
}

TEST_F(Q2Connection, RelayShiftsTheServerSequenceAndTheAcknowledgement)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->sequence_offset = 100;
    p->server_qport = 777;  // the proxy's own towards the server
    struct Case {
        u32 server_sequence, client_sees;
    };
    for (const Case& c : std::vector<Case>{{5, 105}, {0x80000005u, 0x80000069u}, {0x7FFFFFF0u, 0x00000054u}}) {
        server_stream_at((c.server_sequence & 0x7FFFFFFFu) - 1);
        deliver(sequenced(c.server_sequence, 9, {6}), true);
        std::vector<std::string> got = drain(*game);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(word(got[0], 0), c.client_sees) << c.server_sequence;
        EXPECT_EQ(word(got[0], 4), 9u);
        EXPECT_EQ(got[0].substr(8), std::string(1, '\x06'));
    }
    struct Ack {
        u32 client_ack, server_sees;
    };
    client_stream_at(0x32, 4321);
    for (const Ack& a : std::vector<Ack>{{105, 5}, {0x80000069u, 0x80000005u}, {100, 0}, {99, 0}, {0x80000003u, 0}}) {
        p->q2_client_sequence = 0x32;
        deliver(sequenced(0x80000033u, a.client_ack, {1, 4, 'x', 0}, 4321));
        std::vector<std::string> got = drain(*server);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(word(got[0], 0), 0x80000033u);  // the client's own sequence passes unchanged
        EXPECT_EQ(word(got[0], 4), a.server_sees) << a.client_ack;
        // The connection's qport, not the client's 4321, and the messages.
        EXPECT_EQ(got[0].substr(8), std::string("\x09\x03\x01\x04x\x00", 6));
    }
}

TEST_F(Q2Connection, RelayPassesConnectionlessTrafficButNoHandshake)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->challenge = 555;
    p->qport = 3412;
    std::snprintf(p->userinfo, sizeof p->userinfo, "\"\\name\\Tester\"");
    // The proxy asked the server for no challenge: one that comes is taken
    // nowhere.
    deliver(connectionless("challenge 777"), true);
    EXPECT_EQ(p->challenge, 555);
    EXPECT_TRUE(drain(*game, 150).empty());

    // The player's new handshake is the proxy's to answer, and a connect
    // without the challenge it gave opens nothing at the server.
    deliver(connectionless("getchallenge\n"));
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("challenge " + std::to_string(address_challenge(p->client_addr))));
    EXPECT_TRUE(drain(*server, 150).empty());
    deliver(connectionless("connect 34 999 123456 \"\\name\\Other\"\n"));
    EXPECT_TRUE(drain(*server, 150).empty());
    EXPECT_TRUE(drain(*game, 150).empty());
    EXPECT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);
    EXPECT_EQ(p->qport, 3412);

    // Other connectionless traffic passes.
    deliver(connectionless("rcon secret status"));
    got = drain(*server);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("rcon secret status"));

    // An info query is the proxy's own, also from a relaying client: a proxy
    // that is not public answers none and passes none on.
    deliver(connectionless("info 34"));
    EXPECT_TRUE(drain(*server, 150).empty());
    EXPECT_TRUE(drain(*game, 150).empty());
}

TEST_F(Q2Connection, StatusIsQueriedOncePerMapAndAnsweredWithTheReport)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->in_game = 1;
    const std::string query = connectionless(std::string("status") + '\0');
    deliver(sequenced(1, 0, {6}), true);
    std::vector<std::string> up = drain(*server);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0], query);
    EXPECT_EQ(up[0].size(), 11u);
    drain(*game);

    // Unanswered, it is not repeated with every packet, only after a pause.
    deliver(sequenced(2, 0, {6}), true);
    received_packet_time += 1;
    deliver(sequenced(3, 0, {6}), true);
    EXPECT_TRUE(drain(*server, 150).empty());
    received_packet_time += q2_status_retry_seconds;
    deliver(sequenced(4, 0, {6}), true);
    up = drain(*server);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0], query);
    drain(*game);

    p->client_queue_length = 0;
    deliver(connectionless("print\n\\hostname\\Edge Server\\wexal2_flags\\" + std::to_string((1u << 24) | (1u << 27) | 3u)
                           + "\\maxclients\\8\n12 50 \"Grunt\"\n"),
            true);
    EXPECT_TRUE(drain(*game, 150).empty());  // swallowed
    EXPECT_EQ(q2->server_flags, (1u << 24) | (1u << 27) | 3u);
    ASSERT_NE(q2->hostname, nullptr);
    EXPECT_STREQ(q2->hostname, "Edge Server");
    ASSERT_NE(q2->status_text, nullptr);
    EXPECT_EQ(std::string(q2->status_text).substr(0, 10), "\\hostname\\");
    EXPECT_EQ(q2->status_received, 1);
    std::vector<Bytes> report = queue_records(p->client_queue, p->client_queue_length);
    std::vector<std::string> lines;
    for (const Bytes& r : report)
        lines.push_back(record_text(r, 2));
    EXPECT_EQ(lines, (std::vector<std::string>{color(q2_restriction_heading), color(q2_restriction_texts[0]),
                                               color(q2_restriction_texts[3])}));

    // Answered: no more queries on this map, and a later print that looks
    // like a status reply is the server's own and reaches the client.
    deliver(sequenced(5, 0, {6}), true);
    received_packet_time += 10;
    deliver(sequenced(6, 0, {6}), true);
    EXPECT_TRUE(drain(*server, 150).empty());
    drain(*game);
    deliver(connectionless("print\n\\not\\ours\n"), true);
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("print\n\\not\\ours\n"));

    // A new map asks again; a reply without the flags key keeps them and
    // closes the report with its last line.
    p->client_queue_length = 0;
    Message_Builder map;
    map.configstring(33, "maps/q2dm2.bsp");
    Bytes payload = map.bytes();
    deliver(sequenced(7, 0, payload), true);
    EXPECT_EQ(drain(*server).size(), 1u);
    drain(*game);
    q2->server_flags = 5;
    p->client_queue_length = 0;
    deliver(connectionless("print\n\\hostname\\Next\n"), true);
    report = queue_records(p->client_queue, p->client_queue_length);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(record_text(report[1], 2), color(q2_restriction_none));
    EXPECT_EQ(q2->server_flags, 5u);
}

TEST_F(Q2Connection, StatusReplyReachesAClientThatIsAProxy)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->in_game = 1;
    p->client_is_proxy = 1;
    deliver(sequenced(1, 0, {6}), true);
    ASSERT_EQ(drain(*server).size(), 1u);
    drain(*game);
    const std::string reply = connectionless("print\n\\hostname\\X\n");
    deliver(reply, true);
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], reply);
    EXPECT_EQ(p->client_queue_length, 0);  // no report for a proxy
    EXPECT_EQ(q2->status_received, 1);
}

TEST_F(Q2Connection, LeavingTheServerSendsThreeDisconnects)
{
    p->state = CLIENT_DISCONNECTING_SERVER;
    p->drop_count = 3;
    p->sequence_offset = 10;
    p->server_qport = 4321;  // the connection's, not the client's 77
    p->in_game = 1;
    p->menu_on = 1;
    client_stream_at(19, 77);
    for (u32 i = 0; i < 3; ++i) {
        deliver(sequenced(20 + i, 30 + i, {2, 0, 0, 0, 0, 0}, 77));
        std::vector<std::string> up = drain(*server);
        ASSERT_EQ(up.size(), 1u);
        ASSERT_EQ(up[0].size(), 22u);
        EXPECT_EQ(word(up[0], 0), 20 + i);
        EXPECT_EQ(word(up[0], 4), 20 + i);
        EXPECT_EQ(up[0].substr(8), std::string("\xE1\x10\x04" "disconnect\x00", 14));
        EXPECT_EQ(p->outgoing_sequence, 30 + i);
    }
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_SERVER);
    deliver(sequenced(23, 33, {1}, 77));
    EXPECT_TRUE(drain(*server, 150).empty());
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->in_game, 0);
    EXPECT_EQ(p->outgoing_sequence, 33u);
    std::vector<Bytes> r = queue_records(p->client_queue, p->client_queue_length);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(record_text(r[0], 1), "cmd say .menu_on\n");
}

TEST_F(Q2Connection, ClientThatLeftIsRelayedTwiceThenRemoved)
{
    p->state = CLIENT_DISCONNECTING_PROXY;
    p->drop_count = 2;
    p->sequence_offset = 3;
    p->q2_ack_phase = q2_ack_phase_base(3);  // the client's bit was clear behind the proxy's last packet
    client_stream_at(7, 77);
    const Bytes disconnect = {4, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', 0};
    for (u32 sequence = 8; sequence < 10; ++sequence) {
        deliver(sequenced(sequence, 13, disconnect, 77));
        std::vector<std::string> up = drain(*server);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(word(up[0], 4), 10u);
        // The game sends its disconnect three times with one number: a
        // repeated packet is dropped, as the server's netchan drops it.
        deliver(sequenced(sequence, 13, disconnect, 77));
        EXPECT_TRUE(drain(*server, 100).empty());
    }
    // Another sender's packet from the address removes nobody.
    deliver(sequenced(10, 13, {1}, 78));
    EXPECT_EQ(connected_clients, 1);
    deliver(sequenced(10, 13, {1}, 77));
    EXPECT_EQ(connected_clients, 0);
}

TEST_F(Q2Connection, ClientThatLeftMayConnectAgainUnlessBanned)
{
    p->state = CLIENT_DISCONNECTING_PROXY;
    p->drop_count = 2;
    ASSERT_TRUE(interprete_ip("127.0.0.1"));
    ASSERT_TRUE(add_ip(new_ip_list_entry, &ip_ban_list, &ip_ban_list_number));
    deliver(connectionless("getchallenge\n"));
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("print\nWexal2: Sorry you are banned!\n") + '\0');
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_PROXY);
    EXPECT_EQ(p->drop_count, 2);

    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    deliver(connectionless("getchallenge\n"));
    got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("challenge " + std::to_string(address_challenge(p->client_addr))));
    EXPECT_EQ(p->state, CLIENT_NEW);
}

TEST_F(Q2Connection, ChatLinesAreResentWhileFresh)
{
    p->chat_lines[0] = {own_strdup("old\n"), received_packet_time - 4};
    p->chat_lines[1] = {own_strdup("fresh\n"), received_packet_time - 3};
    p->chat_lines[2] = {own_strdup("now\n"), received_packet_time};
    client = p;
    send_chat_lines();
    std::vector<Bytes> r = queue_records(p->client_queue, p->client_queue_length);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(record_text(r[0], 2), "fresh\n");
    EXPECT_EQ(record_text(r[1], 2), "now\n");
}

TEST(Q2Sequences, ShiftKeepsTheReliableBit)
{
    struct Case {
        u32 value, offset, to_client, to_server;
    };
    for (const Case& c : std::vector<Case>{
             {5, 100, 105, 0},
             {105, 100, 205, 5},
             {0x80000000u, 1, 0x80000001u, 0},
             {0x80000001u, 1, 0x80000002u, 0},  // the proxy's own packet: no bit reaches the server
             {0x80000002u, 1, 0x80000003u, 0x80000001u},
             {0x7FFFFFFFu, 1, 0x00000000u, 0x7FFFFFFEu},
             {0xFFFFFFFFu, 1, 0x80000000u, 0xFFFFFFFEu},
         }) {
        EXPECT_EQ(q2_sequence_to_client(c.value, c.offset), c.to_client) << c.value;
        EXPECT_EQ(q2_ack_to_server(c.value, c.offset, 0), c.to_server) << c.value;
    }
}

// The client's reliable acknowledge bit counts the proxy's own reliable
// packets as well as the server's; the server's acknowledge bit counts the
// client's reliable packets from the server's acceptance on. Both are
// brought into the other side's count, or every reliable message would be
// sent twice (or, worse, taken as delivered when it was not).
TEST(Q2Sequences, ReliableBitsAreBroughtIntoEachSidesCount)
{
    // The client acknowledged proxy packet 7 with its bit clear; packets 8
    // to 10 were the proxy's too, all reliable: behind 10 its bit is set.
    const u8 base = q2_ack_phase_base(7);
    EXPECT_EQ(q2_ack_phase_at(base, 7), 0);
    EXPECT_EQ(q2_ack_phase_at(base, 10), 1);
    EXPECT_EQ(q2_ack_phase_at(q2_ack_phase_base(0x80000007u), 10), 0);
    // Offset 10, phase 1: the client's bit set after the server's first
    // packet (unreliable) is the server's clear bit.
    EXPECT_EQ(q2_ack_to_server(0x8000000Bu, 10, 1), 1u);
    EXPECT_EQ(q2_ack_to_server(0x0000000Cu, 10, 1), 0x80000002u);
    EXPECT_EQ(q2_ack_to_server(0x0000000Cu, 10, 0), 2u);
    // Towards the client, the server's acknowledge keeps its number.
    EXPECT_EQ(q2_ack_to_client(0x80000040u, 1), 0x40u);
    EXPECT_EQ(q2_ack_to_client(0x00000040u, 1), 0x80000040u);
    EXPECT_EQ(q2_ack_to_client(0x80000040u, 0), 0x80000040u);
}

// A stream takes a number only ahead of its last one, by no more than its
// peer can have sent in the milliseconds since: q2_packets_per_second, and
// a burst lost at once however little time has passed.
TEST(Q2Sequences, AStreamTakesOnlyNumbersAheadOfItsLastWithinWhatItCanHaveSent)
{
    struct Case {
        const char* what;
        u32 number, last;
        u64 elapsed_ms;
        bool taken;
    };
    for (const Case& c : std::vector<Case>{
             {"the next one", 101, 100, 0, true},
             {"the same again", 100, 100, 0, false},
             {"the same again after a second", 100, 100, 1000, false},
             {"one behind", 99, 100, 0, false},
             {"far behind", 5, 100, 30000, false},
             {"a burst lost at once", 164, 100, 0, true},
             {"one more than a burst", 165, 100, 0, false},
             {"at the edge a frame on", 177, 100, 13, true},
             {"past it a frame on", 178, 100, 13, false},
             {"a few hundred ahead a frame on", 300, 100, 13, false},
             {"at the edge a second on", 1164, 100, 1000, true},
             {"past it a second on", 1165, 100, 1000, false},
             {"at the edge 30 seconds on", 30164, 100, 30000, true},
             {"past it 30 seconds on", 30165, 100, 30000, false},
             {"the reliable bit is no number", 0x80000065u, 100, 0, true},
             {"a repeat with the reliable bit", 0x80000064u, 100, 0, false},
             {"on across the wrap", 3, 0x7FFFFFFEu, 0, true},
             {"a burst across the wrap", 62, 0x7FFFFFFEu, 0, true},
             {"past it across the wrap", 63, 0x7FFFFFFEu, 0, false},
             {"a second's worth across the wrap", 1062, 0x7FFFFFFEu, 1000, true},
             {"past it across the wrap a second on", 1063, 0x7FFFFFFEu, 1000, false},
             {"behind across the wrap", 0x7FFFFFFEu, 3, 0, false},
             {"half the numbers ahead", 100 + 0x40000000u, 100, 0, false},
             {"half the numbers ahead after an hour", 100 + 0x40000000u, 100, 3600000, false},
             {"an hour's worth after an hour", 100 + 64 + 3600000, 100, 3600000, true},
             {"past an hour's worth", 100 + 65 + 3600000, 100, 3600000, false},
         }) {
        EXPECT_EQ(q2_number_in_window(c.number, c.last, c.elapsed_ms), c.taken) << c.what;
    }
    EXPECT_EQ(q2_stream_window(0), 64u);
    EXPECT_EQ(q2_stream_window(999), 64u + 999u);
    EXPECT_EQ(q2_stream_window(~u64{0}), 0x3FFFFFFFu);
}

namespace {

struct Forged {
    const char* what;
    int qport;      // -1: the client's own
    i32 ahead;      // of the client's last number
};

// What a sender who knows only the player's address can send from it: a
// packet with another qport, and the player's qport (a sender who guessed
// it) with a number the client's stream is not at.
const std::vector<Forged> forgeries = {
    {"another qport, the next number", 3413, 1},
    {"another qport, far ahead", 1, 0x40000000},
    {"the last number again", -1, 0},
    {"one behind", -1, -1},
    {"just past the window", -1, static_cast<i32>(q2_stream_window(0)) + 1},
    {"a few hundred ahead", -1, 200},
    {"far ahead", -1, 0x3FFFFFFF},
};

} // namespace

// Forged packets from the player's address change nothing in any state
// that takes his packets, an observer's too: a "disconnect" drops nobody,
// a ".connect" sends him nowhere, nothing reaches the server or the client, and the player's
// own next packet, at the window's edge, is still taken.
TEST_F(Q2Connection, PacketsFromThePlayersAddressThatAreNotHisChangeNothing)
{
    Bytes payload = stringcmd("disconnect");
    const Bytes bait = stringcmd("say .connect 127.0.0.1:27999");
    payload.insert(payload.end(), bait.begin(), bait.end());
    const u32 last = 100;
    for (u8 state : {CLIENT_CONNECTED, CLIENT_CONNECTED_TO_SERVER, CLIENT_DISCONNECTING_SERVER,
                     CLIENT_DISCONNECTING_PROXY, CLIENT_START_OBSERVING, CLIENT_OBSERVING}) {
        for (const Forged& f : forgeries) {
            p->state = state;
            p->q2_data->observe_time = received_packet_time;
            p->drop_count = 0;
            p->connect_pending = 0;
            client_stream_at(last, 3412);
            deliver(sequenced(last + static_cast<u32>(f.ahead), 40, payload, f.qport < 0 ? 3412 : f.qport));
            EXPECT_EQ(connected_clients, 1) << int(state) << " " << f.what;
            EXPECT_EQ(p->state, state) << int(state) << " " << f.what;
            EXPECT_EQ(p->connect_pending, 0) << int(state) << " " << f.what;
            EXPECT_EQ(p->q2_client_sequence, last) << int(state) << " " << f.what;
            EXPECT_TRUE(drain(*game, 60).empty()) << int(state) << " " << f.what;
            EXPECT_TRUE(drain(*server, 20).empty()) << int(state) << " " << f.what;
        }
    }
    // The player's own packet at the edge of the window is relayed.
    p->state = CLIENT_CONNECTED_TO_SERVER;
    client_stream_at(last, 3412);
    deliver(sequenced(last + q2_stream_window(0), 40, {1}, 3412));
    std::vector<std::string> up = drain(*server);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(word(up[0], 0), last + q2_stream_window(0));
    EXPECT_EQ(p->q2_client_sequence, last + q2_stream_window(0));
}

// A server's datagram reaches the player only when it goes on from the
// server's last number within the window; a forged one from the server's
// address (its address is public) is dropped and moves nothing.
TEST_F(Q2Connection, AServersPacketIsTakenOnlyWithinTheWindowOfItsNumbers)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->sequence_offset = 50;
    Message_Builder print;
    print.print(2, "FORGED\n");
    const u32 last = 300;
    struct Case {
        const char* what;
        u32 sequence;
        bool taken;
    };
    for (const Case& c : std::vector<Case>{
             {"the last number again", last, false},
             {"one behind", last - 1, false},
             {"just past the window", last + q2_stream_window(0) + 1, false},
             {"a few hundred ahead", last + 200, false},
             {"far ahead", 0x40000000u, false},
             {"far ahead, reliable", 0xC0000000u, false},
             {"the next one", last + 1, true},
             {"at the window's edge", last + q2_stream_window(0), true},
         }) {
        server_stream_at(last);
        p->outgoing_sequence = last + 50;
        deliver(sequenced(c.sequence, 9, print.bytes()), true);
        std::vector<std::string> got = drain(*game, c.taken ? 300 : 80);
        EXPECT_EQ(got.size(), c.taken ? 1u : 0u) << c.what;
        EXPECT_EQ(p->q2_server_sequence, c.taken ? c.sequence : last) << c.what;
        EXPECT_EQ(p->outgoing_sequence, c.taken ? c.sequence + 50 : last + 50) << c.what;
    }
}

// The game's own "reconnect" in a server's game: its disconnect goes on
// to the server, then its new handshake (from the same address and port)
// gets the proxy's challenge, and the connect with it takes the player
// back to the server he left, with no world of the proxy's own between.
TEST_F(Q2Connection, TheGamesReconnectTakesThePlayerBackToHisServer)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->menu_on = 1;
    client_stream_at(20, 3412);
    forget_servers_left();
    deliver(sequenced(21, 0, stringcmd("disconnect"), 3412));
    std::vector<std::string> up = drain(*server);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_NE(up[0].find("disconnect"), std::string::npos);
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_PROXY);

    deliver(connectionless("getchallenge\n"));
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("challenge " + std::to_string(address_challenge(p->client_addr))));
    EXPECT_EQ(p->state, CLIENT_NEW);
    deliver(connect_with_challenge(3412, "\\name\\Tester"));
    got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("client_connect"));
    EXPECT_EQ(p->connect_pending, 1);
    EXPECT_EQ(p->connect_addr.sin_port, p->server_addr.sin_port);
    EXPECT_EQ(p->connect_addr.sin_addr.s_addr, p->server_addr.sin_addr.s_addr);
    EXPECT_EQ(p->menu_on, 0);

    // Its new netchan starts anew: the first packet takes the player to
    // the proxy, the next ones start the connect to the server and send
    // the proxy's challenge request there.
    deliver(sequenced(1, 0, stringcmd("new"), 3412));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    deliver(sequenced(2, 1, {1}, 3412));
    EXPECT_EQ(p->state, CLIENT_CONNECTING_SERVER);
    deliver(sequenced(3, 2, {1}, 3412));
    up = drain(*server);
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up[0], connectionless("getchallenge\n"));
    forget_servers_left();
}

// A relayed player whose game starts again on the same port shakes hands
// anew without a disconnect: the server is told that he leaves (three
// "disconnect" packets numbered on from the last relayed one), and his
// connect takes him back to it. A connect without the challenge does none
// of it.
TEST_F(Q2Connection, ARestartedGameInTheRelayLeavesTheServerAndGoesBackToIt)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    client_stream_at(20, 3412);
    p->server_qport = 4321;  // the connection's, not the client's 3412
    p->outgoing_sequence = 20;
    p->incoming_sequence = 7;
    forget_servers_left();
    deliver(connectionless("connect 34 3412 1 \"\\name\\Tester\"\n"));
    EXPECT_TRUE(drain(*server, 150).empty());
    EXPECT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);

    deliver(connect_with_challenge(4000, "\\name\\Tester"));
    std::vector<std::string> up = drain(*server);
    ASSERT_EQ(up.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(word(up[i], 0), 21 + i);
        EXPECT_EQ(word(up[i], 4), 7u);
        EXPECT_EQ(up[i].substr(8), std::string("\xe1\x10\x04" "disconnect\x00", 14));
    }
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("client_connect"));
    EXPECT_EQ(p->state, CLIENT_NEW);
    EXPECT_EQ(p->qport, 4000);
    EXPECT_EQ(p->connect_pending, 1);
    EXPECT_EQ(p->connect_addr.sin_port, p->server_addr.sin_port);
    forget_servers_left();
}

// The two judges tell a connection's own datagrams from others and change
// nothing of the profile, whatever they are shown.
TEST_F(Q2Connection, TheJudgesTellTheConnectionsOwnDatagramsAndChangeNothing)
{
    const std::string challenge = std::to_string(address_challenge(p->client_addr));
    struct Case {
        const char* what;
        u8 state;
        u8 connect_sent;
        bool from_server;
        std::string datagram;
        bool its_own;
        u64 silent_ms = 0;  // since both streams' last packets
    };
    for (const Case& c : std::vector<Case>{
             {"the client's next packet", CLIENT_CONNECTED_TO_SERVER, 0, false, sequenced(101, 0, {1}, 3412), true},
             {"another qport", CLIENT_CONNECTED_TO_SERVER, 0, false, sequenced(101, 0, {1}, 3413), false},
             {"the client's last again", CLIENT_CONNECTED, 0, false, sequenced(100, 0, {1}, 3412), false},
             {"past the client's window", CLIENT_CONNECTED, 0, false,
              sequenced(101 + q2_stream_window(0), 0, {1}, 3412), false},
             {"a short packet", CLIENT_CONNECTED, 0, false, std::string("\x65\x00\x00\x00\x00", 5), false},
             {"a connect with the challenge", CLIENT_CONNECTED_TO_SERVER, 0, false,
              connectionless("connect 34 3412 " + challenge + " \"\\name\\a\"\n"), true},
             {"a connect without it", CLIENT_CONNECTED_TO_SERVER, 0, false,
              connectionless("connect 34 3412 1 \"\\name\\a\"\n"), false},
             {"a getchallenge", CLIENT_CONNECTED, 0, false, connectionless("getchallenge\n"), false},
             {"the server's next packet", CLIENT_CONNECTED_TO_SERVER, 0, true, sequenced(51, 0, {6}), true},
             {"the server's last again", CLIENT_DISCONNECTING_PROXY, 0, true, sequenced(50, 0, {6}), false},
             {"past the server's window", CLIENT_CONNECTED_TO_SERVER, 0, true,
              sequenced(51 + q2_stream_window(0), 0, {6}), false},
             {"the client's second's worth after a silent second", CLIENT_CONNECTED_TO_SERVER, 0, false,
              sequenced(100 + 1064, 0, {1}, 3412), true, 1000},
             {"past it", CLIENT_CONNECTED_TO_SERVER, 0, false, sequenced(100 + 1065, 0, {1}, 3412), false, 1000},
             {"the server's second's worth after a silent second", CLIENT_CONNECTED_TO_SERVER, 0, true,
              sequenced(50 + 1064, 0, {6}), true, 1000},
             {"past it", CLIENT_CONNECTED_TO_SERVER, 0, true, sequenced(50 + 1065, 0, {6}), false, 1000},
             {"a challenge while relayed", CLIENT_CONNECTED_TO_SERVER, 0, true, connectionless("challenge 5"), false},
             {"a print while relayed", CLIENT_CONNECTED_TO_SERVER, 0, true, connectionless("print\nhi\n"), true},
             {"a challenge while connecting", CLIENT_CONNECTING_SERVER, 0, true, connectionless("challenge 5"), true},
             {"a packet before the connect went", CLIENT_CONNECTING_SERVER, 0, true, sequenced(1, 0, {6}), false},
             {"the first packet after it", CLIENT_CONNECTING_SERVER, 1, true, sequenced(1, 0, {6}), true},
         }) {
        p->state = c.state;
        p->server_connect_sent = c.connect_sent;
        client_stream_at(100, 3412);
        server_stream_at(c.state == CLIENT_CONNECTING_SERVER ? 0 : 50);
        p->q2_client_ms -= c.silent_ms;
        p->q2_server_ms -= c.silent_ms;
        Receive_Buffer& s = receive_buffers[0];
        std::memcpy(s.data, c.datagram.data(), c.datagram.size());
        received_data = s.data;
        received_bytes = static_cast<u16>(c.datagram.size());
        received_game = 1;
        received_cl_message = -1;
        if (c.datagram.rfind(connectionless(""), 0) == 0)
            received_cl_message = static_cast<i32>(analyse_connectionless(s.data, received_bytes));
        client = p;
        std::vector<u8> before(reinterpret_cast<u8*>(p), reinterpret_cast<u8*>(p) + sizeof *p);
        const bool own = c.from_server ? q2_server_datagram_is_its_own() : q2_client_datagram_is_its_own();
        EXPECT_EQ(own, c.its_own) << c.what;
        EXPECT_EQ(std::memcmp(before.data(), p, sizeof *p), 0) << c.what;
    }
}
