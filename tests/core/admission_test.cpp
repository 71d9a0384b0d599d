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
        int admitted = 0;
        for (int i = 0; i < s.connects; ++i) {
            const sockaddr_in from = ipv4_address(s.ip, port++);
            admitted += game_new_client(&from) ? 1 : 0;
        }
        EXPECT_EQ(admitted, s.admitted);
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
