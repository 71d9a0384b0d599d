// Admission of new senders in the program itself: one address holds at most
// a few slots, whatever number of source ports it sends from, while the
// addresses of this host's loopback net may hold many.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clients.h"
#include "core/config.h"
#include "core/core_fixture.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "support/process.h"

namespace {

struct Admission_Test : ::testing::Test {
    void SetUp() override
    {
        reset_config();
        // The client's own server sockets are bound on 127.0.0.1; no
        // listening socket is open, so no refusal leaves this host.
        world_ip = htonl(0x7F000001);
        received_game = 0;
        received_cl_message = 514;
    }
    void TearDown() override
    {
        remove_all_clients();
        world_ip = 0;
    }
};

// Connects from as many source ports of ip, from *port on: how many were
// admitted.
int admit_from(const char* ip, int connects, int* port)
{
    int admitted = 0;
    for (int i = 0; i < connects; ++i) {
        const sockaddr_in from = ipv4_address(ip, (*port)++);
        admitted += game_new_client(&from) ? 1 : 0;
    }
    return admitted;
}

} // namespace

TEST_F(Admission_Test, OneAddressHoldsAFewSlotsLoopbackMany)
{
    struct Step {
        const char* what;
        const char* ip;
        int connects;   // from as many source ports
        int admitted;   // of those
        int held;       // slots of the address afterwards
    };
    const std::vector<Step> steps = {
        {"one host up to its limit", "10.0.0.1", max_slots_per_address, max_slots_per_address, max_slots_per_address},
        {"one port more is refused", "10.0.0.1", 3, 0, max_slots_per_address},
        {"the next address of its net has slots of its own", "10.0.0.2", 1, 1, 1},
        {"a public address the same", "203.0.113.7", max_slots_per_address + 1, max_slots_per_address,
         max_slots_per_address},
        {"127.0.0.1 is not limited", "127.0.0.1", 3 * max_slots_per_address, 3 * max_slots_per_address,
         3 * max_slots_per_address},
        {"nor is the rest of the loopback net", "127.1.2.3", max_slots_per_address + 2, max_slots_per_address + 2,
         max_slots_per_address + 2},
    };
    int port = 20000;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(admit_from(s.ip, s.connects, &port), s.admitted);
        EXPECT_EQ(slots_of_address(inet_addr(s.ip)), s.held);
    }
    // A slot that is given back can be taken again, by another port.
    const int first = find_client_by_address(ipv4_address("10.0.0.1", 20000));
    ASSERT_GE(first, 0);
    remove_client(first);
    EXPECT_EQ(slots_of_address(inet_addr("10.0.0.1")), max_slots_per_address - 1);
    EXPECT_TRUE(address_may_take_slot(inet_addr("10.0.0.1")));
    const sockaddr_in again = ipv4_address("10.0.0.1", 40000);
    EXPECT_TRUE(game_new_client(&again));
    EXPECT_FALSE(address_may_take_slot(inet_addr("10.0.0.1")));
    EXPECT_TRUE(address_may_take_slot(inet_addr("10.0.0.3")));
}

// One /24 network holds at most its share of the table, a quarter of the
// client limit and never less than one address's slots; another network,
// and the loopback net, are not held to it.
TEST_F(Admission_Test, OneNetworkHoldsItsShareOfTheSlots)
{
    struct Step {
        const char* what;
        const char* ip;
        int connects;  // from as many source ports
        int admitted;  // of those
        int network;   // slots of the address's /24 afterwards
    };
    struct Limit {
        int max_clients;
        int share;
        std::vector<Step> steps;
    };
    const std::vector<Limit> limits = {
        {40, 10,
         {{"one address takes its eight", "10.1.1.1", 8, 8, 8},
          {"a second address of the net takes the two left", "10.1.1.2", 3, 2, 10},
          {"the net's last address is refused", "10.1.1.255", 1, 0, 10},
          {"the next /24 has a share of its own", "10.1.2.1", 1, 1, 1},
          {"so has a /24 of another /16", "10.2.1.1", 1, 1, 1},
          {"the loopback net is not held to it", "127.0.0.5", 12, 12, 12}}},
        {255, 63,
         {{"eight addresses of one net", "192.0.2.1", 8, 8, 8},
          {"", "192.0.2.2", 8, 8, 16},
          {"", "192.0.2.3", 8, 8, 24},
          {"", "192.0.2.4", 8, 8, 32},
          {"", "192.0.2.5", 8, 8, 40},
          {"", "192.0.2.6", 8, 8, 48},
          {"", "192.0.2.7", 8, 8, 56},
          {"the eighth takes the net's last seven", "192.0.2.8", 8, 7, 63},
          {"then nobody of the net", "192.0.2.9", 1, 0, 63}}},
        // A quarter of 20 is less than one address may hold: the share is
        // eight.
        {20, 8,
         {{"one address of the net", "198.51.100.1", 5, 5, 5},
          {"another takes the three left", "198.51.100.2", 5, 3, 8},
          {"a third gets none", "198.51.100.3", 1, 0, 8}}},
    };
    int port = 20000;
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.max_clients);
        remove_all_clients();
        PROXY_MAX_CLIENTS = static_cast<u8>(limit.max_clients);
        EXPECT_EQ(network_slot_share(), limit.share);
        for (const Step& s : limit.steps) {
            SCOPED_TRACE(s.ip);
            EXPECT_EQ(admit_from(s.ip, s.connects, &port), s.admitted) << s.what;
            EXPECT_EQ(slots_of_network(inet_addr(s.ip)), s.network) << s.what;
        }
    }
    // A slot given back by the full net can be taken again by any of its
    // addresses.
    const int first = find_client_by_address(ipv4_address("198.51.100.1", port - 9));
    ASSERT_GE(first, 0);
    EXPECT_FALSE(network_may_take_slot(inet_addr("198.51.100.77")));
    remove_client(first);
    EXPECT_TRUE(network_may_take_slot(inet_addr("198.51.100.77")));
    const sockaddr_in again = ipv4_address("198.51.100.77", 40000);
    EXPECT_TRUE(game_new_client(&again));
    EXPECT_FALSE(network_may_take_slot(inet_addr("198.51.100.3")));
}

// Each game's refusal in its own connectionless form: QuakeWorld clients
// print an 'n' answer as a full game server sends it, without a NUL;
// Quake 2 and Quake 3 clients a "print" one with its NUL.
TEST_F(Admission_Test, RefusalsComeInEachGamesOwnForm)
{
    const std::string ff = "\xff\xff\xff\xff";
    struct Case {
        int game;
        const char* text;
        std::string datagram;
    };
    const std::vector<Case> cases = {
        {0, refusal_full, ff + "n\nWexal2: Sorry, no more Clients allowed!\n"},
        {0, refusal_banned, ff + "n\nWexal2: Sorry you are banned!\n"},
        {0, refusal_network_full, ff + "n\nWexal2: Sorry, no more Clients allowed from your network!\n"},
        {1, refusal_full, ff + "print\nWexal2: Sorry, no more Clients allowed!\n" + '\0'},
        {1, refusal_address_full, ff + "print\nWexal2: Sorry, no more Clients allowed from your address!\n" + '\0'},
        {2, refusal_banned, ff + "print\nWexal2: Sorry you are banned!\n" + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        char out[256];
        const int n = build_refusal(c.game, c.text, out, sizeof out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.datagram);
        // One byte short of its room: nothing is built.
        EXPECT_EQ(build_refusal(c.game, c.text, out, c.datagram.size() - 1), 0);
    }
}

// A refusal longer than the datagram it answers is sent within the
// address's budget, so a flood of requests forged from one source gets a
// few answers; a request as long as the refusal is answered every time.
TEST_F(Admission_Test, RefusalsLongerThanTheRequestStayWithinTheBudget)
{
    sockaddr_in bound{};
    qw_client_socket = get_and_bind_socket(0, &bound, 32768);
    ASSERT_NE(qw_client_socket, no_socket);
    char refusal[256];
    const int length = build_refusal(0, refusal_full, refusal, sizeof refusal);
    struct Case {
        const char* what;
        int loopback_host;  // the refused sender: 127.0.0.N
        u16 request_bytes;
        int most;           // answers to 100 requests, at most
        int least;
    };
    const int burst = static_cast<int>(refusal_address_burst) / length;
    const std::vector<Case> cases = {
        {"a short getchallenge, again and again", 71, 17, burst + 1, burst},
        {"a request as long as its refusal", 72, static_cast<u16>(length), 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Test_Udp sender(0, c.loopback_host);
        const sockaddr_in to = ipv4_address(("127.0.0." + std::to_string(c.loopback_host)).c_str(), sender.port());
        received_bytes = c.request_bytes;
        for (int i = 0; i < 100; ++i)
            send_refusal(0, &to, refusal_full);
        int answers = 0;
        std::string got;
        while (sender.receive(got, 200)) {
            EXPECT_EQ(got, std::string(refusal, static_cast<std::size_t>(length)));
            ++answers;
        }
        EXPECT_LE(answers, c.most);
        EXPECT_GE(answers, c.least);
    }
    closesocket(qw_client_socket);
    qw_client_socket = no_socket;
    received_bytes = 0;
}
