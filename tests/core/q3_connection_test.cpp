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


std::string header(u32 sequence, u32 ack)
{
    std::string h(8, '\0');
    for (int i = 0; i < 4; ++i) {
        h[static_cast<std::size_t>(i)] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
        h[static_cast<std::size_t>(4 + i)] = static_cast<char>((ack >> (8 * i)) & 0xFF);
    }
    return h;
}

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

    offer(connect_with_challenge("\\name\\Ivan\\rate\\25000"));
    ASSERT_EQ(connected_clients, 1);
    const std::string accepted = answer();
    EXPECT_EQ(accepted, connectionless("connectResponse"));
    EXPECT_EQ(accepted.size(), 19u);
    // The name goes into the profile, the challenge pair is left out.
    EXPECT_EQ(std::string(clients[0]->userinfo), "\"\\rate\\25000\\Wexal2\\V0.50\"");
    EXPECT_EQ(std::string(clients[0]->name), "Ivan");
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);

    // The first sequenced packet: sequence 5, acknowledge 0.
    offer(header(5, 0) + "abc");
    EXPECT_EQ(clients[0]->state, CLIENT_CONNECTED);
    EXPECT_EQ(answer(), header(0x80000001u, 5));
    EXPECT_EQ(clients[0]->chain_length, 1);

    // Every packet gets one answer, one higher each time.
    offer(header(6, 1));
    EXPECT_EQ(answer(), header(0x80000002u, 6));
    offer(header(9, 2) + std::string(20, 'x'));
    EXPECT_EQ(answer(), header(0x80000003u, 9));
    EXPECT_EQ(answer(200), "(none)");

    // No welcome, no aliases and no menu were queued; a new handshake in
    // state 1 gets no answer, a packet shorter than the header none either.
    EXPECT_EQ(clients[0]->client_queue_length, 0);
    offer(connectionless("getchallenge"));
    EXPECT_EQ(answer(200), "(none)");
    offer(std::string("\x0a\x00\x00\x00\x01\x00", 6));
    EXPECT_EQ(answer(200), "(none)");
    EXPECT_EQ(clients[0]->outgoing_sequence, 3u);
}

// The queued records of a client go behind the header, scrambled.
TEST_F(Q3_Proxy, QueuedRecordsAreScrambled)
{
    offer(connect_with_challenge("\\name\\Ivan"));
    answer();
    offer(header(1, 0));
    answer();
    const char text[] = "0123456789";
    add_to_client(clients[0], text, 10);
    offer(header(2, 1));
    std::string got = answer();
    ASSERT_EQ(got.size(), 18u);
    EXPECT_EQ(got.substr(0, 8), header(0x80000002u, 2));
    EXPECT_NE(got.substr(8), "0123456789");  // not plain on the wire
    q3_decode(got.data(), static_cast<int>(got.size()));
    EXPECT_EQ(got.substr(8), "0123456789");
    // The record went out once: the next packet's answer is the bare header.
    offer(header(3, 2));
    EXPECT_EQ(answer(), header(0x80000003u, 3));
}

TEST_F(Q3_Proxy, StrangersPacketsMakeNoClient)
{
    // A stranger's sequenced packet, a short one, and an unanswered query.
    offer(header(1, 0));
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
