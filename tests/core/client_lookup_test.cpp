// Clients are found by address and by id in constant time: the look-ups
// stay in step with the table through admissions and removals in any
// order, and the receive step reads the server sockets that are ready in
// the order of the table, however many clients there are.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/clients.h"
#include "core/core_fixture.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"
#include "support/process.h"

namespace {

const std::string unreliable("\x05\x00\x00\x00\x01\x00\x00\x00", 8);
const std::string getchallenge = connectionless("getchallenge\n");

} // namespace

TEST(ClientLookup, FollowsTheTableThroughRemovalsInAnyOrder)
{
    struct Case {
        const char* name;
        unsigned seed;  // 0: remove from the front
        int count;
    };
    const std::vector<Case> cases = {
        {"a full table, removed from the front", 0, max_clients_table - 1},
        {"a full table, removed at random", 7, max_clients_table - 1},
        {"a few clients, removed at random", 11, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_all_clients();
        std::vector<Client_Profile*> alive;
        for (int i = 0; i < c.count; ++i) {
            // Ports that share their low bits, so keys crowd the same homes.
            Client_Profile* p = add_test_client(20000 + 512 * (i % 8) + i / 8);
            alive.push_back(p);
        }
        std::mt19937 random(c.seed);
        std::vector<std::pair<sockaddr_in, u32>> gone;
        while (!alive.empty()) {
            for (Client_Profile* p : alive) {
                const int at = static_cast<int>(std::find(clients.begin(), clients.end(), p) - clients.begin());
                ASSERT_EQ(find_client_by_address(p->client_addr), at);
                ASSERT_EQ(find_client_by_id(p->client_id), at);
            }
            for (const auto& [address, id] : gone) {
                ASSERT_EQ(find_client_by_address(address), -1);
                ASSERT_EQ(find_client_by_id(id), -1);
            }
            const std::size_t pick = c.seed == 0 ? 0 : random() % alive.size();
            Client_Profile* p = alive[pick];
            gone.emplace_back(p->client_addr, p->client_id);
            remove_client(find_client_by_id(p->client_id));
            alive.erase(alive.begin() + static_cast<long>(pick));
        }
        EXPECT_EQ(connected_clients, 0);
    }
}

TEST(ClientLookup, ReadyServerSocketsAreReadInTableOrder)
{
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    Test_Udp game_server;
    constexpr int admitted = 40;
    for (int i = 0; i < admitted; ++i) {
        sockaddr_in from = loopback(30000 + i);
        received_game = 0;
        received_cl_message = 512;
        ASSERT_TRUE(game_new_client(&from)) << i;
        clients[static_cast<std::size_t>(i)]->server_addr = loopback(game_server.port());
    }
    // The client at 3 leaves; the later ones move down by one.
    remove_client(3);
    ASSERT_EQ(connected_clients, admitted - 1);
    Test_Udp game_client;
    game_client.send_to(port, getchallenge);
    for (int index : {30, 3, 17, 38})
        game_server.send_to(ntohs(clients[static_cast<std::size_t>(index)]->server_socket_addr.sin_port), unreliable);
    // Let all five arrive before the first wait.
    Test_Udp pause;
    std::string none;
    pause.receive(none, 100);

    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        Receive_Buffer* slot = udp_receive();
        ASSERT_NE(slot, nullptr) << i;
        order.push_back(received_from_server ? received_client : -1);
    }
    EXPECT_EQ(order, (std::vector<int>{3, 17, 30, 38, -1}));
    remove_all_clients();
    proxy_close();
}
