// Batch reads into rooms prepared once: each read fills the rooms asked for
// with what the socket holds, from the right senders, however often the
// same rooms were used before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <array>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

socket_t bound_socket(sockaddr_in* address)
{
    socket_t s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    *address = {};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == no_socket || bind(s, reinterpret_cast<const sockaddr*>(address), sizeof *address) != 0)
        return no_socket;
    socklen_t len = sizeof *address;
    getsockname(s, reinterpret_cast<sockaddr*>(address), &len);
    return s;
}

} // namespace

TEST(Platform, DatagramRoomsReadIntoTheRoomsAskedForAgainAndAgain)
{
    sockaddr_in to{};
    socket_t receiver = bound_socket(&to);
    ASSERT_NE(receiver, no_socket);
    std::array<sockaddr_in, 2> sender_addresses{};
    std::array<socket_t, 2> senders{};
    for (std::size_t i = 0; i < senders.size(); ++i) {
        senders[i] = bound_socket(&sender_addresses[i]);
        ASSERT_NE(senders[i], no_socket);
    }

    constexpr int room_count = 6;
    constexpr int room_size = 8;
    std::array<std::array<char, room_size>, room_count> buffers{};
    std::array<sockaddr_in, room_count> from{};
    std::array<Datagram_Room, room_count> rooms{};
    for (int i = 0; i < room_count; ++i)
        rooms[static_cast<std::size_t>(i)] = {buffers[static_cast<std::size_t>(i)].data(), room_size,
                                              &from[static_cast<std::size_t>(i)], 0};
    Datagram_Rooms reader(rooms.data(), room_count);

    struct Sent {
        int sender;
        std::string bytes;
    };
    struct Case {
        const char* name;
        std::vector<Sent> sent;
        int first;
        int count;
        int expected;  // datagrams read; they are the first ones sent
    };
    const std::vector<Case> cases = {
        {"three into the first three", {{0, "one"}, {1, "two"}, {0, "three"}}, 0, room_count, 3},
        {"the same rooms again, other senders", {{1, "four"}, {0, "five"}}, 0, room_count, 2},
        {"from the middle", {{0, "six"}, {1, "seven"}}, 2, 4, 2},
        {"no more than the rooms asked for", {{0, "a"}, {1, "b"}, {0, "c"}}, 1, 2, 2},
        {"what was left, into the last room", {}, 5, 1, 1},
        {"cut to the rooms there are", {{1, "d"}, {0, "e"}}, 4, 10, 2},
        {"cut to the room's size", {{0, "longer than eight"}}, 0, 2, 1},
        {"nothing waiting", {}, 0, room_count, 0},
        {"a first room beyond the rooms", {{0, "f"}}, room_count, 1, 0},
        {"what that left, one room", {}, 3, 1, 1},
    };
    std::vector<Sent> waiting;
    for (const Case& c : cases) {
        for (const Sent& s : c.sent) {
            ASSERT_EQ(sendto(senders[static_cast<std::size_t>(s.sender)], s.bytes.data(), s.bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(s.bytes.size()));
            waiting.push_back(s);
        }
        for (sockaddr_in& a : from)
            a = {};
        const int got = reader.receive(receiver, c.first, c.count);
        ASSERT_EQ(got, c.expected) << c.name;
        for (int i = 0; i < got; ++i) {
            const std::size_t room = static_cast<std::size_t>(c.first + i);
            const Sent& s = waiting[static_cast<std::size_t>(i)];
            const std::size_t length = std::min<std::size_t>(s.bytes.size(), room_size);
            EXPECT_EQ(rooms[room].length, static_cast<int>(length)) << c.name << " " << i;
            EXPECT_EQ(std::string(buffers[room].data(), length), s.bytes.substr(0, length)) << c.name << " " << i;
            EXPECT_EQ(from[room].sin_port, sender_addresses[static_cast<std::size_t>(s.sender)].sin_port)
                << c.name << " " << i;
            EXPECT_EQ(from[room].sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << c.name << " " << i;
        }
        waiting.erase(waiting.begin(), waiting.begin() + got);
    }
    closesocket(receiver);
    for (socket_t s : senders)
        closesocket(s);
}

// A socket fixed to one peer hears from the system when nothing listens on
// the peer's port any more: the read that finds that, or the send after
// it, says so. A peer that is there but sends nothing, a read that finds
// nothing and one that finds a datagram say nothing of the kind.
TEST(Platform, APeerWhosePortIsClosedIsToldApartFromASilentOne)
{
    struct Case {
        const char* name;
        bool peer_listens;
        bool peer_answers;
        bool seen_by_read;  // else by the next send
        bool refused;
    };
    const std::vector<Case> cases = {
        {"closed port, seen by the read", false, false, true, true},
        {"closed port, seen by the next send", false, false, false, true},
        {"silent peer, read", true, false, true, false},
        {"silent peer, send", true, false, false, false},
        {"answering peer, read", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_in peer_address{};
        socket_t peer = bound_socket(&peer_address);
        ASSERT_NE(peer, no_socket);
        if (!c.peer_listens) {
            closesocket(peer);
            peer = no_socket;
        }
        sockaddr_in own_address{};
        socket_t s = bound_socket(&own_address);
        ASSERT_NE(s, no_socket);
        ASSERT_TRUE(socket_set_nonblocking(s));
        ASSERT_TRUE(socket_set_peer(s, &peer_address));

        std::array<char, 16> buffer{};
        sockaddr_in from{};
        Datagram_Room room{buffer.data(), static_cast<int>(buffer.size()), &from, 0};
        Datagram_Rooms reader(&room, 1);
        ASSERT_GE(socket_send_to_peer(s, "move", 4), 0);
        if (c.peer_answers) {
            char got[8];
            sockaddr_in sender{};
            socklen_t len = sizeof sender;
            ASSERT_EQ(recvfrom(peer, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&sender), &len), 4);
            ASSERT_EQ(sendto(peer, "frame", 5, 0, reinterpret_cast<const sockaddr*>(&own_address), sizeof own_address),
                      5);
        }
        // The system's answer (or the peer's datagram) comes within a
        // moment on the loopback; a bounded wait for it.
        pollfd p{s, POLLIN, 0};
        poll(&p, 1, 1000);
        bool refused = false;
        if (c.seen_by_read) {
            const int got = reader.receive(s, 0, 1);
            EXPECT_EQ(got, c.peer_answers ? 1 : 0);
            refused = reader.refused();
            if (c.refused) {
                // The system tells it once.
                EXPECT_FALSE(reader.receive(s, 0, 1) == 0 && reader.refused());
            }
        } else {
            refused = socket_send_to_peer(s, "move", 4) < 0 && socket_call_refused();
        }
        EXPECT_EQ(refused, c.refused);
        closesocket(s);
        if (peer != no_socket)
            closesocket(peer);
    }
}
