// Batch reads into rooms prepared once: each read fills the rooms asked for
// with what the socket holds, from the right senders, however often the
// same rooms were used before.
#include <gtest/gtest.h>

#include <arpa/inet.h>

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
