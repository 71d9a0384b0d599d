// The clients' blocks from their regions: every block starts as new T()
// gives it, a place given back is taken again lowest first, and more blocks
// than places come from the heap and go back there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/client_blocks.h"
#include "core/clients.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

namespace {

bool all_zero(const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// Whether a block holds what a block of new T() holds.
template <typename T>
bool same_as_new(const void* block)
{
    const auto fresh = std::make_unique<T>();
    return std::memcmp(block, fresh.get(), sizeof(T)) == 0;
}

} // namespace

TEST(ClientBlocks, ReusedPlacesStartCleanAndOverflowGoesToTheHeap)
{
    const Client_Block_Places before = client_block_places();

    // A profile written all over and given back: the next one in its place
    // starts as a new one does.
    Client_Profile* first = new_client_profile();
    ASSERT_NE(first, nullptr);
    // Builds that check memory take every block from the heap.
    const bool in_region = client_block_places().profiles == before.profiles + 1;
    EXPECT_EQ(first->server_socket, no_socket);
    std::memset(first->client_queue, 0x5A, sizeof first->client_queue);
    first->packet = nullptr;
    first->state = 7;
    first->packet_length = 99;
    delete_client_profile(first);
    Client_Profile* again = new_client_profile();
    ASSERT_NE(again, nullptr);
    if (in_region) {
        EXPECT_EQ(again, first) << "the lowest free place is taken first";
    }
    EXPECT_EQ(again->state, 0);
    EXPECT_EQ(again->packet_length, 0);
    EXPECT_EQ(again->server_socket, no_socket);
    EXPECT_TRUE(all_zero(again->client_queue, sizeof again->client_queue));
    EXPECT_EQ(again->packet, packet_room) << "every profile builds its datagrams in the shared room";
    delete_client_profile(again);

    struct Kind {
        const char* name;
        void* (*take)();
        void (*give_back)(void*);
        bool (*fresh)(const void*);
        int Client_Block_Places::*taken;
    };
    const Kind kinds[] = {
        {"profile", [] { return static_cast<void*>(new_client_profile()); },
         [](void* p) { delete_client_profile(static_cast<Client_Profile*>(p)); }, same_as_new<Client_Profile>,
         &Client_Block_Places::profiles},
        {"qw", [] { return static_cast<void*>(new_qw_game_data()); },
         [](void* p) { delete_qw_game_data(static_cast<QW_Game_Data*>(p)); }, same_as_new<QW_Game_Data>,
         &Client_Block_Places::qw},
        {"q2", [] { return static_cast<void*>(new_q2_game_data()); },
         [](void* p) { delete_q2_game_data(static_cast<Q2_Game_Data*>(p)); }, same_as_new<Q2_Game_Data>,
         &Client_Block_Places::q2},
    };
    for (const Kind& k : kinds) {
        // More blocks than the table has clients, twice: each one is its
        // own, each starts as a new one, and all of them go back.
        for (int round = 0; round < 2; ++round) {
            std::vector<void*> blocks;
            for (int i = 0; i < max_clients_table + 8; ++i) {
                void* b = k.take();
                ASSERT_NE(b, nullptr) << k.name << " " << i;
                // A block as new gives it, though the place held an earlier
                // one whose bytes were overwritten.
                ASSERT_TRUE(k.fresh(b)) << k.name << " " << i;
                std::memset(static_cast<char*>(b) + 64, 0x33, 64);
                blocks.push_back(b);
            }
            std::vector<void*> sorted = blocks;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << k.name;
            const int taken = client_block_places().*k.taken;
            EXPECT_LE(taken, max_clients_table) << k.name;
            for (void* b : blocks)
                k.give_back(b);
            EXPECT_EQ(client_block_places().*k.taken, before.*k.taken) << k.name;
        }
        k.give_back(nullptr);
    }
}
