// The Quake 3 handshake with the proxy: challenge, connect, and the
// sequenced packets that keep the connection alive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/queues.h"
#include "core/udp.h"
#include "core_fixture.h"
#include "q3_fixture.h"
#include "support/process.h"

namespace {

std::string le32(u32 v)
{
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i)
        h[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return h;
}

// A Quake 3 client's netchan header: its sequence (bit 31 flags a
// fragment), then its qport.
std::string client_header(u32 sequence, u16 qport)
{
    return le32(sequence) + static_cast<char>(qport & 0xFF) + static_cast<char>(qport >> 8);
}

// The OpenArena client's qport in the captured connect.
constexpr u16 qport = 49449;
// The pair of it that the game writes into its connect's userinfo.
const std::string qport_pair = "\\qport\\49449";

// A server's message that acknowledges no client command and ends: the
// long 0 and svc_EOF (8), coded as the game codes its messages. The
// OpenArena client reads it at cl_shownet 2 as "END OF MESSAGE".
const std::string keep_alive = "\xaa\x15";

// The proxy's answer: a whole packet (bit 31 clear) with the keep-alive.
std::string answer_packet(u32 sequence) { return le32(sequence) + keep_alive; }

} // namespace

TEST_F(Q3_Proxy, HandshakeAndKeepAlive)
{
    // The challenge request is answered and leaves nothing behind.
    offer(connectionless("getchallenge"));
    EXPECT_EQ(connected_clients, 0);
    EXPECT_EQ(answer(), connectionless("challengeResponse " + challenge_for(game.port())));

    // A connect with another challenge, or none, makes no client.
    const long other = std::stol(challenge_for(game.port())) ^ 1;
    offer(connectionless("connect \"\\challenge\\" + std::to_string(other) + "\\name\\Ivan\""));
    offer(connectionless("connect \"\\name\\Ivan\""));
    EXPECT_EQ(connected_clients, 0);
    EXPECT_EQ(answer(200), "(none)");

    offer(connect_with_challenge("\\name\\Ivan\\rate\\25000" + qport_pair));
    ASSERT_EQ(connected_clients, 1);
    const std::string accepted = answer();
    EXPECT_EQ(accepted, connectionless("connectResponse"));
    EXPECT_EQ(accepted.size(), 19u);
    // The name goes into the profile, the challenge pair is left out.
    EXPECT_EQ(std::string(clients[0]->userinfo), "\"\\rate\\25000" + qport_pair + "\\Wexal2\\V0.50\"");
    EXPECT_EQ(clients[0]->qport, qport);

    // Before the client's first packet, one with another qport from its
    // address (a sender who floods it) is not the client's and takes no
    // qport: the client's own is still answered after it.
    offer(client_header(4, qport ^ 1) + "abc");
    EXPECT_EQ(answer(200), "(none)");
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);
    EXPECT_EQ(std::string(clients[0]->name), "Ivan");
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);

    // The first sequenced packet: sequence 5 and the qport. The answer is
    // the server's first packet, numbered 1, whole: no fragment flag.
    offer(client_header(5, qport) + "abc");
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
    EXPECT_EQ(answer(), answer_packet(1));
    EXPECT_EQ(clients[0]->chain_length, 1);
    EXPECT_EQ(clients[0]->incoming_sequence, 5u);

    // Every packet gets one answer, one higher each time; the qport is no
    // acknowledge (49449 once made the answers start at 49450).
    offer(client_header(6, qport));
    EXPECT_EQ(answer(), answer_packet(2));
    offer(client_header(9, qport) + std::string(20, 'x'));
    EXPECT_EQ(answer(), answer_packet(3));
    // A fragment of a larger client message: its number without the flag.
    offer(client_header(0x8000000Au, qport) + std::string(20, 'y'));
    EXPECT_EQ(answer(), answer_packet(4));
    EXPECT_EQ(clients[0]->incoming_sequence, 10u);
    EXPECT_EQ(answer(200), "(none)");
    // A packet from the client's address with another qport is not its.
    offer(client_header(11, qport ^ 1));
    EXPECT_EQ(answer(200), "(none)");

    // No welcome, no aliases and no menu were queued; a packet shorter
    // than the header gets no answer.
    EXPECT_EQ(clients[0]->client_queue_length, 0);
    offer(std::string("\x0c\x00\x00\x00\x29", 5));
    EXPECT_EQ(answer(200), "(none)");
    EXPECT_EQ(clients[0]->outgoing_sequence, 4u);
}

// The game started again on the same port shakes hands anew in state 1:
// its challenge request is answered, a connect without that challenge
// (a sender who only knows the address) changes nothing, and the one
// with it starts the client afresh, with the qport of its new connect.
TEST_F(Q3_Proxy, ARestartedClientIsAnsweredAndConnectsAfresh)
{
    offer(connect_with_challenge("\\name\\Ivan" + qport_pair));
    answer();
    offer(client_header(1, qport));
    answer();
    offer(client_header(2, qport));
    EXPECT_EQ(answer(), answer_packet(2));

    offer(connectionless("getchallenge"));
    EXPECT_EQ(answer(), connectionless("challengeResponse " + challenge_for(game.port())));
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
    const long other = std::stol(challenge_for(game.port())) ^ 1;
    offer(connectionless("connect \"\\challenge\\" + std::to_string(other) + "\\name\\Spoof\\qport\\7\""));
    EXPECT_EQ(answer(200), "(none)");
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
    EXPECT_EQ(clients[0]->qport, qport);

    offer(connect_with_challenge("\\name\\Ivan\\qport\\1234"));
    EXPECT_EQ(answer(), connectionless("connectResponse"));
    ASSERT_EQ(connected_clients, 1);
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);
    EXPECT_EQ(clients[0]->qport, 1234);
    offer(client_header(1, qport));
    EXPECT_EQ(answer(200), "(none)");
    offer(client_header(1, 1234));
    EXPECT_EQ(answer(), answer_packet(1));
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
}

// The queued records of a client go behind the keep-alive, scrambled.
TEST_F(Q3_Proxy, QueuedRecordsAreScrambled)
{
    offer(connect_with_challenge("\\name\\Ivan" + qport_pair));
    answer();
    offer(client_header(1, qport));
    answer();
    const char text[] = "0123456789";
    add_to_client(clients[0], text, 10);
    offer(client_header(2, qport));
    std::string got = answer();
    const std::size_t head = answer_packet(2).size();
    ASSERT_EQ(got.size(), head + 10);
    // Scrambled from byte 10 on: the record's end is not plain on the wire.
    EXPECT_NE(got.substr(10), std::string("0123456789").substr(10 - head));
    q3_decode(got.data(), static_cast<int>(got.size()));
    EXPECT_EQ(got.substr(0, head), answer_packet(2));
    EXPECT_EQ(got.substr(head), "0123456789");
    // The record went out once: the next packet's answer is the bare keep-alive.
    offer(client_header(3, qport));
    EXPECT_EQ(answer(), answer_packet(3));
}

TEST_F(Q3_Proxy, StrangersPacketsMakeNoClient)
{
    // A stranger's sequenced packet, a short one, and an unanswered query.
    offer(client_header(1, qport));
    offer(std::string("\xff\xff", 2));
    offer(connectionless("getstatus"));
    offer(connectionless("challengeResponse 1"));
    EXPECT_EQ(connected_clients, 0);
    EXPECT_EQ(answer(200), "(none)");
    // A connect with the sender's challenge needs no challenge request
    // before it.
    offer(connect_with_challenge("\\name\\Ivan"));
    EXPECT_EQ(connected_clients, 1);
    EXPECT_EQ(answer(), connectionless("connectResponse"));
}

// A peer proxy below version 44 is refused with the update text.
TEST_F(Q3_Proxy, OldPeerProxyIsRefused)
{
    offer(connect_with_challenge("\\name\\Ivan\\Wexal2\\V0.43"));
    EXPECT_EQ(answer(), connectionless("print\nWexal2: you have to update your Wexal2!\n"));
}
