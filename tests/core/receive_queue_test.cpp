// The receive queue: which datagram is handed out next, and to which client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/q2_connection.h"
#include "core/qw_connection.h"
#include "core/rate_limit.h"
#include "core_fixture.h"
#include "support/process.h"

namespace {

// A client's sequenced datagram: sequence, acknowledge 1 and qport.
std::string move(u32 sequence, u16 qport = 4711)
{
    std::string s(10, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    s[4] = 1;
    s[8] = static_cast<char>(qport & 0xFF);
    s[9] = static_cast<char>(qport >> 8);
    return s;
}

const std::string unreliable = move(5);
const std::string reliable = move(6 | 0x80000000u);
const std::string getchallenge = connectionless("getchallenge\n");
const std::string runt("\x07\x00", 2);
const std::string no_qport("\x07\x00\x00\x00\x01\x00\x00\x00", 8);  // sequence 7, nothing behind

struct Slot {
    int sender;  // index of the test client (0 A, 1 B), 2 a stranger
    std::string bytes;
    bool from_server = false;
};

struct Coalescing_Case {
    const char* name;
    std::vector<Slot> slots;
    std::vector<int> handed_out;  // slot numbers in hand-out order, overloaded
};

} // namespace

TEST(ReceiveQueue, CoalescesAClientsUnreliableDatagrams)
{
    const std::vector<Coalescing_Case> cases = {
        {"later unreliable replaces earlier", {{0, unreliable}, {0, move(6)}}, {1}},
        {"a run of moves leaves the last", {{0, move(5)}, {0, move(6)}, {0, move(9)}}, {2}},
        {"reliable stops the scan", {{0, unreliable}, {0, reliable}, {0, move(7)}}, {1, 2}},
        {"other clients keep their order", {{0, unreliable}, {1, unreliable}, {0, move(6)}}, {2, 1}},
        {"connectionless is never replaced", {{0, getchallenge}, {0, unreliable}}, {0, 1}},
        {"connectionless replaces nothing", {{0, unreliable}, {0, getchallenge}}, {0, 1}},
        {"server datagrams are never coalesced", {{0, unreliable, true}, {0, move(6), true}}, {0, 1}},
        {"a stranger's datagrams are not coalesced", {{2, unreliable}, {2, move(6)}}, {0, 1}},
        {"a runt is not coalesced", {{0, runt}, {0, unreliable}}, {0, 1}},
        {"a runt does not replace", {{0, unreliable}, {0, runt}, {0, move(7)}}, {0, 1, 2}},
        {"a datagram without a qport does not replace", {{0, unreliable}, {0, no_qport}}, {0, 1}},
        // From the player's address, as a sender who knows only that writes:
        // another qport, or a number not ahead of his move.
        {"another qport does not replace", {{0, unreliable}, {0, move(6, 4712)}, {0, move(7)}}, {0, 1, 2}},
        {"the same number does not replace", {{0, unreliable}, {0, move(5)}}, {0, 1}},
        {"a number behind does not replace", {{0, unreliable}, {0, move(4)}}, {0, 1}},
        {"a number half the space ahead does not replace", {{0, unreliable}, {0, move(5 + 0x40000000u)}}, {0, 1}},
        {"the next move across the wrap replaces", {{0, move(0x7FFFFFFFu)}, {0, move(0)}}, {1}},
        {"a move a whole refill ahead replaces", {{0, unreliable}, {0, move(5 + 64)}}, {1}},
        {"a move further ahead does not replace", {{0, unreliable}, {0, move(5 + 65)}}, {0, 1}},
        {"a far move between his moves replaces none", {{0, move(5)}, {0, move(5 + 1000)}, {0, move(6)}}, {0, 1, 2}},
    };
    // A proxy that keeps up hands out every datagram in its order; only an
    // overloaded one drops what a later datagram has made useless.
    for (bool overloaded : {true, false})
    for (const Coalescing_Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(overloaded ? "overloaded" : "keeping up");
        clear_receive_buffers();
        receive_overloaded = overloaded;
        remove_all_clients();
        Client_Profile* a = add_test_client(40001);
        Client_Profile* b = add_test_client(40002);
        a->server_addr = loopback(50001);
        b->server_addr = loopback(50002);
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            const Slot& s = c.slots[i];
            Client_Profile* owner = s.sender == 0 ? a : s.sender == 1 ? b : nullptr;
            sockaddr_in from = s.from_server ? owner->server_addr
                                             : (owner != nullptr ? owner->client_addr : loopback(40009));
            put_slot(static_cast<int>(i), from, s.bytes, s.from_server, owner != nullptr ? owner->client_id : 0);
        }
        std::vector<int> got;
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            bool any = false;
            for (const Receive_Buffer& s : receive_buffers)
                any = any || s.full;
            if (!any)
                break;
            Receive_Buffer* slot = udp_receive();
            ASSERT_NE(slot, nullptr);
            got.push_back(static_cast<int>(slot - receive_buffers.data()));
            EXPECT_EQ(received_data, slot->data);
            EXPECT_EQ(received_bytes, slot->length);
            EXPECT_EQ(received_data[received_bytes], 0);
        }
        std::vector<int> in_order;
        for (std::size_t i = 0; i < c.slots.size(); ++i)
            in_order.push_back(static_cast<int>(i));
        EXPECT_EQ(got, overloaded ? c.handed_out : in_order);
    }
    receive_overloaded = false;
    remove_all_clients();
}

TEST(ReceiveQueue, ResolvesTheOwnerWhenHandedOut)
{
    Client_Profile* a = add_test_client(40001);
    Client_Profile* b = add_test_client(40002, 1);
    b->server_addr = loopback(50002);
    a->server_addr = loopback(50001);
    put_slot(0, b->server_addr, unreliable, true, b->client_id);
    put_slot(1, a->server_addr, unreliable, true, a->client_id);
    put_slot(2, b->client_addr, unreliable, false, 0);
    put_slot(3, loopback(50666), unreliable, true, b->client_id);  // not b's server
    // a leaves between the refill and the hand-out: b moves to index 0.
    remove_client(0);
    ASSERT_NE(udp_receive(), nullptr);
    EXPECT_EQ(received_client, 0);
    EXPECT_EQ(received_game, 1);
    EXPECT_EQ(received_from_server, 1);
    // a's server datagram is dropped, b's client datagram goes to index 0.
    ASSERT_NE(udp_receive(), nullptr);
    EXPECT_EQ(received_client, 0);
    EXPECT_EQ(received_from_server, 0);
    // A datagram on b's server socket from another sender is dropped.
    EXPECT_EQ(udp_receive(), nullptr);
    remove_all_clients();
}

TEST(ReceiveQueue, RealSocketsServerSideFirstFullLengthAndOneClientPerSender)
{
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    // The count below is of this case's datagrams alone.
    proxy_packets_received = 0;
    Test_Udp game_server;
    Test_Udp sender;
    // A client admitted earlier whose server socket has three datagrams
    // waiting: each round reads the server side first, one datagram of
    // each server socket, then the game clients' socket empty; the rest of
    // the server's come in the rounds after, in their order.
    sockaddr_in from = loopback(sender.port());
    received_game = 0;
    received_cl_message = 512;
    ASSERT_TRUE(game_new_client(&from));
    Client_Profile* admitted = clients[0];
    admitted->server_addr = loopback(game_server.port());

    Test_Udp newcomer;
    std::string big(4096, 'x');
    big.replace(0, 4, "\x01\x00\x00\x80", 4);
    newcomer.send_to(port, qw_connect_request(newcomer.port()));
    newcomer.send_to(port, qw_connect_request(newcomer.port()));
    sender.send_to(port, big);
    for (int i = 0; i < 3; ++i) {
        std::string numbered = unreliable;
        numbered[0] = static_cast<char>(i + 1);
        game_server.send_to(ntohs(admitted->server_socket_addr.sin_port), numbered);
    }

    std::vector<int> sides;
    std::vector<u8> server_order;
    for (int i = 0; i < 6; ++i) {
        Receive_Buffer* slot = udp_receive();
        ASSERT_NE(slot, nullptr) << i;
        sides.push_back(received_from_server);
        if (received_from_server)
            server_order.push_back(static_cast<u8>(received_data[0]));
        if (received_bytes == 4096) {
            EXPECT_EQ(received_data[4096], 0);
            EXPECT_EQ(received_client, 0);
        }
        proxy_handle_datagram(slot);
    }
    EXPECT_EQ(sides, (std::vector<int>{1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(server_order, (std::vector<u8>{1, 2, 3}));
    // Both connect datagrams of the newcomer made one client.
    EXPECT_EQ(connected_clients, 2);
    EXPECT_EQ(proxy_packets_received, 6u);
    remove_all_clients();
    proxy_close();
}

// What waits on the listening socket while the proxy does not read (another
// process has its core): a burst of moves as a full table of players sends
// them within a few milliseconds, and empty datagrams among real ones.
TEST(ReceiveQueue, RealSocketsTakeWhatWaitedWhole)
{
    struct Burst_Case {
        const char* name;
        std::vector<std::string> sent;
        bool from_client = false;  // the sender is an admitted client
    };
    std::vector<std::string> burst;
    for (int i = 0; i < 400; ++i) {
        std::string move = unreliable;
        move[0] = static_cast<char>(i & 0xFF);
        move[1] = static_cast<char>(i >> 8);
        burst.push_back(move + "move");
    }
    const std::vector<Burst_Case> cases = {
        {"400 moves", burst},
        {"an empty datagram takes no slot", {"first", "", "second", "", "", "third"}},
        {"an empty datagram first", {"", "only"}},
        // Read late but not overloaded: the server gets every move.
        {"a client's moves read late", {unreliable + "a", unreliable + "b", unreliable + "c"}, true},
    };
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    for (const Burst_Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_receive_buffers();
        Test_Udp stranger;
        if (c.from_client) {
            sockaddr_in from = loopback(stranger.port());
            received_game = 0;
            received_cl_message = 512;
            ASSERT_TRUE(game_new_client(&from));
        }
        for (const std::string& d : c.sent)
            stranger.send_to(port, d);
        std::vector<std::string> want;
        for (const std::string& d : c.sent)
            if (!d.empty())
                want.push_back(d);
        std::vector<std::string> got;
        while (got.size() < want.size()) {
            Receive_Buffer* slot = udp_receive();
            if (slot == nullptr)
                break;
            got.emplace_back(received_data, received_bytes);
            EXPECT_EQ(received_client, c.from_client ? 0 : -1);
            EXPECT_EQ(received_data[received_bytes], 0);
        }
        EXPECT_EQ(got, want);
        remove_all_clients();
    }
    proxy_close();
}

// Game servers that keep sending get one read per round: a backlog on the
// server side larger than the queue holds up no game client's move, and
// every server's datagrams come whole and in their order.
TEST(ReceiveQueue, RealSocketsServersThatKeepSendingHoldUpNoMove)
{
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    constexpr int players = 5;
    constexpr int each = 13;  // 65 in all: more than the queue holds
    std::vector<std::unique_ptr<Test_Udp>> player, server;
    for (int i = 0; i < players; ++i) {
        player.push_back(std::make_unique<Test_Udp>());
        server.push_back(std::make_unique<Test_Udp>());
        sockaddr_in from = loopback(player.back()->port());
        received_game = 0;
        received_cl_message = 512;
        ASSERT_TRUE(game_new_client(&from));
        clients[i]->server_addr = loopback(server.back()->port());
    }
    auto server_sends = [&](int i, int first) {
        for (int k = 0; k < each; ++k) {
            std::string numbered = unreliable;
            numbered[0] = static_cast<char>(first + k);
            server[i]->send_to(ntohs(clients[i]->server_socket_addr.sin_port), numbered);
        }
    };
    for (int i = 0; i < players; ++i)
        server_sends(i, 0);
    player[0]->send_to(port, reliable);
    // The first round: one datagram of each server, then the move.
    for (int i = 0; i < players; ++i) {
        ASSERT_NE(udp_receive(), nullptr) << i;
        ASSERT_EQ(received_from_server, 1) << i;
    }
    ASSERT_NE(udp_receive(), nullptr);
    EXPECT_EQ(received_from_server, 0);
    EXPECT_EQ(received_client, 0);
    // The first server goes on sending while the proxy relays; a move sent
    // now comes within a round, before the servers' backlog is read.
    server_sends(0, each);
    player[1]->send_to(port, reliable);
    std::vector<std::vector<int>> order(players);
    bool move_seen = false;
    int read_before_move = 0;
    for (int got = 0; got < players * (each - 1) + each + 1; ++got) {
        ASSERT_NE(udp_receive(), nullptr) << "after " << got << " of the backlog";
        if (!received_from_server) {
            EXPECT_EQ(received_client, 1);
            move_seen = true;
            continue;
        }
        if (!move_seen)
            ++read_before_move;
        order[static_cast<std::size_t>(received_client)].push_back(static_cast<u8>(received_data[0]));
    }
    EXPECT_TRUE(move_seen);
    EXPECT_LE(read_before_move, players);
    for (int i = 0; i < players; ++i) {
        std::vector<int> want;
        for (int k = 1; k < (i == 0 ? 2 * each : each); ++k)
            want.push_back(k);
        EXPECT_EQ(order[static_cast<std::size_t>(i)], want) << i;
    }
    EXPECT_EQ(udp_receive(), nullptr);
    clear_receive_buffers();
    remove_all_clients();
    proxy_close();
}

// Nothing comes in for a second: the call gives nothing after its one
// wait, and the "now" it leaves is the second before that wait, as for the
// datagrams a wait finds (the timeouts and the once-a-second work count
// from it).
TEST(ReceiveQueue, RealSocketsAWaitThatFindsNothingKeepsTheSecondBeforeIt)
{
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    clear_receive_buffers();
    const u32 before = monotonic_seconds();
    EXPECT_EQ(udp_receive(), nullptr);
    const u32 after = monotonic_seconds();
    // The wait lasts a second at least, so the second after it is a later
    // one than the second before it.
    EXPECT_GE(received_packet_time, before);
    EXPECT_LT(received_packet_time, after);
    proxy_close();
}

// A datagram that comes while the proxy waits: the millisecond its round
// hands out is read after the wait, so a stream's jump counts the time its
// sender was silent.
TEST(ReceiveQueue, RealSocketsADatagramThatComesDuringTheWaitHasTheMillisecondAfterIt)
{
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    clear_receive_buffers();
    Test_Udp sender;
    std::atomic<u64> sent_ms{0};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sent_ms = monotonic_ms();
        sender.send_to(port, getchallenge);
    });
    Receive_Buffer* slot = nullptr;
    for (int wait = 0; wait < 5 && slot == nullptr; ++wait)
        slot = udp_receive();
    later.join();
    ASSERT_NE(slot, nullptr);
    EXPECT_GE(received_packet_ms, sent_ms.load());
    clear_receive_buffers();
    proxy_close();
}

// An overloaded proxy merges a whole refill of one player's moves into his
// last: its number is a queue's worth ahead of his move taken just before,
// in the same round, and his stream still takes it.
TEST(ReceiveQueue, AMergedRefillOfOnePlayersMovesIsTakenByHisStream)
{
    for (u8 game : {u8{0}, u8{1}}) {
        SCOPED_TRACE(game == 0 ? "QuakeWorld" : "Quake 2");
        clear_receive_buffers();
        remove_all_clients();
        receive_overloaded = true;
        received_packet_ms = 7'000'000;
        Client_Profile* a = add_test_client(40001, game);
        a->state = CLIENT_CONNECTED;
        a->qport = 4711;
        a->qw_client_sequence = a->q2_client_sequence = 100;
        a->qw_client_ms = a->q2_client_ms = received_packet_ms;
        for (int i = 0; i < receive_slots; ++i)
            put_slot(i, a->client_addr, move(static_cast<u32>(101 + i)), false, 0, game);
        Receive_Buffer* slot = udp_receive();
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot - receive_buffers.data(), receive_slots - 1);
        ASSERT_EQ(received_client, 0);
        client = a;
        received_cl_message = -1;
        const u32 sequence = 100 + receive_slots;
        EXPECT_TRUE(game == 0 ? qw_client_datagram_is_its_own(*a, sequence, 4711) : q2_client_datagram_is_its_own());
    }
    receive_overloaded = false;
    clear_receive_buffers();
    remove_all_clients();
}
