// The servers players dropped a moment ago: a new handshake from the same
// address and port within the window finds its server, once; anything else
// finds none.
#include <gtest/gtest.h>

#include <vector>

#include "core/rejoin.h"

namespace {

sockaddr_in endpoint(u32 host, u16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return a;
}

struct Ask {
    sockaddr_in player;
    u32 time;
    bool found;
    u16 server_port;  // of the server found
};

struct Rejoin_Case {
    const char* name;
    std::vector<Ask> asks;  // after player 127.0.0.1:27001 dropped server port 27500 at time 100
};

const sockaddr_in player = endpoint(0x7F000001, 27001);

} // namespace

TEST(Rejoin, TheServerLeftIsFoundOnceFromTheSameAddressAndPortWithinTheWindow)
{
    const std::vector<Rejoin_Case> cases = {
        {"at once", {{player, 100, true, 27500}}},
        {"at the window's end", {{player, 100 + rejoin_window, true, 27500}}},
        {"after the window", {{player, 101 + rejoin_window, false, 0}}},
        {"only once", {{player, 101, true, 27500}, {player, 102, false, 0}}},
        {"another port", {{endpoint(0x7F000001, 27002), 101, false, 0}, {player, 101, true, 27500}}},
        {"another address", {{endpoint(0x7F000002, 27001), 101, false, 0}, {player, 101, true, 27500}}},
    };
    for (const Rejoin_Case& c : cases) {
        forget_servers_left();
        note_server_left(player, endpoint(0x7F000001, 27500), 100);
        for (const Ask& a : c.asks) {
            sockaddr_in server{};
            u32 left_at = 0;
            EXPECT_EQ(take_server_left(a.player, a.time, &server, &left_at), a.found) << c.name;
            if (a.found) {
                EXPECT_EQ(ntohs(server.sin_port), a.server_port) << c.name;
                EXPECT_EQ(left_at, 100u) << c.name;
            }
        }
    }
}

// Many players dropping at once: each finds his own server, and a new
// drop of the same player replaces his note.
TEST(Rejoin, EveryPlayerFindsHisOwnServer)
{
    forget_servers_left();
    for (u16 i = 0; i < 20; ++i)
        note_server_left(endpoint(0x7F000001, static_cast<u16>(27001 + i)), endpoint(0x7F000001, 28000 + i), 100);
    note_server_left(endpoint(0x7F000001, 27020), endpoint(0x7F000001, 29000), 101);
    sockaddr_in server{};
    u32 left_at = 0;
    ASSERT_TRUE(take_server_left(endpoint(0x7F000001, 27020), 101, &server, &left_at));
    EXPECT_EQ(ntohs(server.sin_port), 29000);
    EXPECT_EQ(left_at, 101u);
    ASSERT_TRUE(take_server_left(endpoint(0x7F000001, 27019), 101, &server, &left_at));
    EXPECT_EQ(ntohs(server.sin_port), 28018);
    forget_servers_left();
}
