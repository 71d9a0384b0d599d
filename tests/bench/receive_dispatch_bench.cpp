// The road of a datagram from the receive queue to its handler: 64 queued
// datagrams from 8 clients handed out and dispatched.
// The counting operator new below allocates with malloc and its operator
// delete frees with free; gcc cannot see that they pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/clients.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"
#include "core/udp.h"

// Counts every allocation of the process, so the benchmark can show that
// the road of a datagram allocates nothing.
std::atomic<long> allocations{0};

void* operator new(std::size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int bench_clients = 8;

// The game clients' addresses are real sockets on 127.0.0.1, and the
// proxy's answers leave on a real listening socket, so every answer costs
// the sendto it costs in the running program (nobody reads them; the kernel
// drops what overflows a receive buffer).
std::array<socket_t, bench_clients> game_clients{};
std::array<sockaddr_in, bench_clients> game_client_addresses{};

void open_sockets()
{
    world_ip = htonl(0x7F000001);
    if (qw_client_socket == no_socket) {
        sockaddr_in a{};
        qw_client_socket = get_and_bind_socket(0, &a, 65536);
    }
    for (int i = 0; i < bench_clients; ++i)
        if (game_clients[static_cast<std::size_t>(i)] == 0)
            game_clients[static_cast<std::size_t>(i)] =
                get_and_bind_socket(0, &game_client_addresses[static_cast<std::size_t>(i)], 65536);
}

void setup_clients()
{
    open_sockets();
    while (connected_clients > 0)
        remove_client(0);
    for (int i = 0; i < bench_clients; ++i) {
        auto* p = new Client_Profile();
        p->client_addr = game_client_addresses[static_cast<std::size_t>(i)];
        p->client_id = proxy_client_id++;
        add_client_to_table(p);
        init_client(p);
        p->state = CLIENT_CONNECTED;
    }
}

// Fills the queue as a refill would: client datagrams with the reliable bit
// (none is coalesced away) interleaved over the clients.
void fill_queue(const u8* payload, int length)
{
    for (int i = 0; i < receive_slots; ++i) {
        Receive_Buffer& s = receive_buffers[i];
        s.from = clients[i % bench_clients]->client_addr;
        std::memcpy(s.data, payload, static_cast<std::size_t>(length));
        s.length = length;
        s.full = 1;
        s.from_server = 0;
        s.client = -1;
        s.client_id = 0;
        s.game = 0;
        queue_receive_slot(i);
    }
}

void BM_HandOutAndDispatch64(benchmark::State& state)
{
    setup_clients();
    u8 payload[64] = {0x01, 0x00, 0x00, 0x80, 0x05, 0x00, 0x00, 0x00};
    long before = allocations;
    for (auto _ : state) {
        fill_queue(payload, sizeof payload);
        // Every datagram carries the reliable bit, so none is coalesced
        // away and the queue is empty after exactly 64.
        int handled = 0;
        for (; handled < receive_slots; ++handled) {
            Receive_Buffer* slot = udp_receive();
            if (slot == nullptr)
                break;
            proxy_handle_datagram(slot);
        }
        benchmark::DoNotOptimize(handled);
    }
    state.counters["allocations_per_datagram"] =
        static_cast<double>(allocations - before) / static_cast<double>(state.iterations() * receive_slots);
    state.SetItemsProcessed(state.iterations() * receive_slots);
    while (connected_clients > 0)
        remove_client(0);
}
BENCHMARK(BM_HandOutAndDispatch64);

} // namespace
