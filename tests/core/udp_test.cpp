// The Quake 3 scrambling, the address texts, the sends the main loop holds
// for the game clients and the server socket fixed to its server.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/clients.h"
#include "core/config.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core_fixture.h"
#include "support/process.h"

TEST(Udp, Quake3Scrambling)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string head("\x01\x00\x00\x00\x11\x22\x33\x44\x55\x66", 10);
    const std::vector<Case> cases = {
        {"sequenced: bytes from 10 on", head + std::string(3, '\0'), head + "\xCE\xF7\xCC"},
        {"ten bytes stay", head, head},
        {"connectionless stays", std::string("\xFF\xFF\xFF\xFF") + "getchallenge", std::string("\xFF\xFF\xFF\xFF") + "getchallenge"},
    };
    for (const Case& c : cases) {
        std::string d = c.in;
        q3_decode(d.data(), static_cast<int>(d.size()));
        EXPECT_EQ(d, c.out) << c.name;
        q3_decode(d.data(), static_cast<int>(d.size()));
        EXPECT_EQ(d, c.in) << c.name;
    }
}

TEST(Udp, AddressTexts)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;  // expected, or the unchanged one
        int port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true, "127.0.0.1", 27500},       // keeps the port already there
        {"127.0.0.2:27910", true, "127.0.0.2", 27910},
        {"127.0.0.3:0", false, "10.0.0.1", 27500},
        {"127.0.0.3:abc", false, "10.0.0.1", 27500},
        {"127.0.0.3:65536", false, "10.0.0.1", 27500},
        {"127.0.0.3:65537", false, "10.0.0.1", 27500},  // never wrapped to port 1
        {"127.0.0.3:70000", false, "10.0.0.1", 27500},
        {"127.0.0.3:-27500", false, "10.0.0.1", 27500},
        {"127.0.0.3:65535", true, "127.0.0.3", 65535},
        {"localhost:5", true, "127.0.0.1", 5},
    };
    for (const Case& c : cases) {
        sockaddr_in a{};
        a.sin_addr.s_addr = inet_addr("10.0.0.1");
        a.sin_port = htons(27500);
        EXPECT_EQ(ip_port_to_addr(&a, c.text, false), c.ok) << c.text;
        EXPECT_EQ(a.sin_addr.s_addr, inet_addr(c.address)) << c.text;
        EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
    }
    // The dotted form reads no names and accepts port 0.
    sockaddr_in a{};
    a.sin_port = htons(9);
    char name[] = "localhost:27500";
    EXPECT_FALSE(read_ip_address(name, &a));
    EXPECT_EQ(ntohs(a.sin_port), 9);
    char dotted[] = "127.0.0.1:0";
    EXPECT_TRUE(read_ip_address(dotted, &a));
    EXPECT_EQ(a.sin_port, 0);
}

namespace {

// The first byte of each datagram waiting for test, until none comes within
// the time.
std::vector<int> first_bytes(Test_Udp& test, int timeout_ms)
{
    std::vector<int> seen;
    std::vector<std::uint8_t> d;
    while (test.receive(d, timeout_ms))
        seen.push_back(d.empty() ? -1 : d[0]);
    return seen;
}

std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int i = first; i < last; ++i)
        v.push_back(i);
    return v;
}

} // namespace

// While sends are held, what goes from a listening socket to a game client
// waits for the flush (or for a full batch), goes out in its order with the
// bytes it had when sent (the buffer is written again at once, as a
// client's packet buffer is), and sends from other sockets are not held.
TEST(Udp, HeldSendsToGameClientsGoOutInTheirOrderWithTheirOwnBytes)
{
    world_ip = htonl(0x7F000001);
    sockaddr_in own{};
    qw_client_socket = get_and_bind_socket(0, &own, 32768);
    ASSERT_NE(qw_client_socket, no_socket);
    sockaddr_in other_addr{};
    const socket_t other = get_and_bind_socket(0, &other_addr, 32768);
    ASSERT_NE(other, no_socket);
    Test_Udp player;
    const sockaddr_in to = loopback(player.port());

    udp_hold_sends(true);
    unsigned char buffer[300];
    for (int i = 0; i < 100; ++i) {
        std::memset(buffer, i, sizeof buffer);
        udp_send(qw_client_socket, &to, buffer, static_cast<u16>(1 + i), false);
        std::memset(buffer, 0xEE, sizeof buffer);
    }
    // Each full batch of 8 went out when the next datagram came.
    EXPECT_EQ(first_bytes(player, 200), range(0, 96));
    buffer[0] = 200;
    udp_send(other, &to, buffer, 1, false);
    EXPECT_EQ(first_bytes(player, 200), std::vector<int>{200});
    udp_flush_sends();
    std::vector<std::uint8_t> d;
    for (int i = 96; i < 100; ++i) {
        ASSERT_TRUE(player.receive(d, 1000)) << i;
        ASSERT_EQ(d, std::vector<std::uint8_t>(static_cast<std::size_t>(1 + i), static_cast<std::uint8_t>(i))) << i;
    }
    // Letting go sends what is held and holds nothing after.
    buffer[0] = 201;
    udp_send(qw_client_socket, &to, buffer, 1, false);
    udp_hold_sends(false);
    buffer[0] = 202;
    udp_send(qw_client_socket, &to, buffer, 1, false);
    EXPECT_EQ(first_bytes(player, 200), (std::vector<int>{201, 202}));

    closesocket(other);
    closesocket(qw_client_socket);
    qw_client_socket = no_socket;
}

// The service threads send while the main loop holds its sends and lets
// them go: their datagrams, even from a listening socket, go out at once
// and in their order, and the main loop's flag is never theirs to read (a
// build with -fsanitize=thread reports a read of it from their thread).
TEST(Udp, ServiceThreadsSendAtOnceWhileTheMainLoopHolds)
{
    world_ip = htonl(0x7F000001);
    sockaddr_in own{};
    qw_client_socket = get_and_bind_socket(0, &own, 32768);
    ASSERT_NE(qw_client_socket, no_socket);
    Test_Udp player;
    const sockaddr_in to = loopback(player.port());
    constexpr int sends = 200;
    std::atomic<bool> done{false};
    std::thread service([&] {
        unsigned char byte = 0;
        for (int i = 0; i < sends; ++i) {
            byte = static_cast<unsigned char>(i);
            udp_send(qw_client_socket, &to, &byte, 1, false);
        }
        done = true;
    });
    // The main loop holds and lets go meanwhile, with nothing of its own.
    while (!done) {
        udp_hold_sends(true);
        udp_hold_sends(false);
    }
    service.join();
    udp_hold_sends(true);
    // Every one of them has gone, none waits for the main loop's flush.
    EXPECT_EQ(first_bytes(player, 500), range(0, sends));
    udp_hold_sends(false);
    closesocket(qw_client_socket);
    qw_client_socket = no_socket;
}

// A client's server socket is fixed to his server: only that server is
// heard on it, and when he goes to another server, only the new one.
TEST(Udp, TheServerSocketHearsOnlyItsServer)
{
    world_ip = htonl(0x7F000001);
    Client_Profile p{};
    p.server_socket = get_and_bind_socket(0, &p.server_socket_addr, 8192);
    ASSERT_NE(p.server_socket, no_socket);
    Test_Udp first, second, forger;
    const int socket_port = ntohs(p.server_socket_addr.sin_port);
    auto heard = [&] {
        std::vector<int> seen;
        char data[64];
        sockaddr_in from{};
        for (int tries = 0; tries < 50; ++tries) {
            int n = socket_receive(p.server_socket, data, sizeof data, &from);
            if (n >= 1)
                seen.push_back(data[0]);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    };
    struct Step {
        const Test_Udp* server;
        std::vector<int> heard;  // the first bytes the socket takes after the send
    };
    const std::vector<Step> steps = {{&first, {1}}, {&second, {2}}};
    for (const Step& step : steps) {
        p.server_addr = loopback(step.server->port());
        char move[] = "m";
        send_to_game_server(&p, move, 1);
        std::vector<std::uint8_t> d;
        Test_Udp& server = step.server == &first ? first : second;
        int from_port = 0;
        ASSERT_TRUE(server.receive(d, 1000, &from_port));
        EXPECT_EQ(from_port, socket_port);
        first.send_to(socket_port, "\x01", 1);
        second.send_to(socket_port, "\x02", 1);
        forger.send_to(socket_port, "\x03", 1);
        EXPECT_EQ(heard(), step.heard) << "server on port " << step.server->port();
    }
    closesocket(p.server_socket);
}
