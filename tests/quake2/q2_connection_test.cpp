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

    deliver(connectionless("connect 34 3412 123456 \"\\name\\Tester\\rate\\25000\"\n"));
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
    // the handshake nor in the relay's reconnect.
    struct Case {
        const char* what;
        u8 state;
        std::string datagram;
    };
    for (const Case& c : std::vector<Case>{
             {"bare keyword", CLIENT_NEW, connectionless("connect")},
             {"keyword and blank", CLIENT_NEW, connectionless("connect ")},
             {"relay, bare keyword", CLIENT_CONNECTED_TO_SERVER, connectionless("connect")},
         }) {
        p->state = c.state;
        p->protocol = 99;
        p->qport = 99;
        deliver(c.datagram);
        EXPECT_EQ(p->protocol, 0) << c.what;
        EXPECT_EQ(p->qport, 0) << c.what;
        std::vector<std::string> got = drain(c.state == CLIENT_NEW ? *game : *server);
        ASSERT_EQ(got.size(), 1u) << c.what;
        if (c.state == CLIENT_NEW) {
            EXPECT_EQ(got[0], connectionless("client_connect")) << c.what;
            EXPECT_STREQ(p->userinfo, "\"\\Wexal2\\V0.50\"") << c.what;
        }
    }
}

TEST_F(Q2Connection, UserinfoIsCutToFitBetweenItsQuotes)
{
    // Over the limit the client's own last pairs go; the marker pair always
    // arrives whole.
    p->state = CLIENT_NEW;
    const std::string a(100, 'x'), b(100, 'y'), c(100, 'z');
    std::string info = "\\name\\Tester\\a\\" + a + "\\b\\" + b + "\\c\\" + c;
    deliver(connectionless("connect 34 1 2 \"" + info + "\"\n"));
    EXPECT_EQ(std::string(p->userinfo), "\"\\name\\Tester\\a\\" + a + "\\b\\" + b + "\\Wexal2\\V0.50\"");
    EXPECT_LE(std::string(p->userinfo).size(), 256u);
}

TEST_F(Q2Connection, ConnectedToTheProxyEveryPacketIsAnsweredReliably)
{
    p->state = CLIENT_CONNECTED;
    p->outgoing_sequence = 41;
    for (u32 seq = 7; seq < 10; ++seq) {
        deliver(sequenced(seq, 40, {1, 1}, 3412));
        std::vector<std::string> got = drain(*game);
        ASSERT_EQ(got.size(), 1u) << seq;
        ASSERT_EQ(got[0].size(), 8u);  // the client's messages go nowhere
        EXPECT_EQ(word(got[0], 0), 0x80000000u | (42 + seq - 7));
        EXPECT_EQ(word(got[0], 4), seq);
    }
    // Connectionless datagrams get no reply here.
    deliver(connectionless("getchallenge\n"));
    EXPECT_TRUE(drain(*game, 150).empty());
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
    for (const Ack& a : std::vector<Ack>{{105, 5}, {0x80000069u, 0x80000005u}, {100, 0}, {99, 0}, {0x80000003u, 0}}) {
        deliver(sequenced(0x80000033u, a.client_ack, {1, 4, 'x', 0}, 4321));
        std::vector<std::string> got = drain(*server);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(word(got[0], 0), 0x80000033u);  // the client's own sequence passes unchanged
        EXPECT_EQ(word(got[0], 4), a.server_sees) << a.client_ack;
        // The connection's qport, not the client's 4321, and the messages.
        EXPECT_EQ(got[0].substr(8), std::string("\x09\x03\x01\x04x\x00", 6));
    }
}

TEST_F(Q2Connection, RelayPassesConnectionlessTrafficAndReconnects)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->server_qport = 555;
    std::snprintf(p->userinfo, sizeof p->userinfo, "\"\\name\\Tester\"");
    deliver(connectionless("challenge 777"), true);
    EXPECT_EQ(p->challenge, 777);
    std::vector<std::string> got = drain(*game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], connectionless("challenge 777"));

    deliver(connectionless("connect 34 999 123456 \"\\name\\Other\"\n"));
    got = drain(*server);
    ASSERT_EQ(got.size(), 1u);
    // The same connection asks again: its own qport, whatever the client's.
    EXPECT_EQ(got[0], connectionless("connect 34 555 777 \"\\name\\Tester\"\n"));
    EXPECT_EQ(p->qport, 999);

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
    for (int i = 0; i < 2; ++i) {
        deliver(sequenced(8, 13, {4, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', 0}, 77));
        std::vector<std::string> up = drain(*server);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(word(up[0], 4), 10u);
    }
    deliver(sequenced(9, 13, {1}, 77));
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
