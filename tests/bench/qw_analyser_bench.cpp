// Nanoseconds per server datagram through the QuakeWorld analyser, over a
// stream captured from mvdsv, beside a plain copy of the same bytes into the
// client's packet (what a relay without analysis would do).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/qw_mvdsv_stream.h"
#include "core/clients.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"
#include "quakeworld/game_data.h"
#include "quakeworld/server_messages.h"

namespace {

Client_Profile* relayed_client()
{
    static Client_Profile* p = [] {
        auto* made = new Client_Profile();
        made->game = 0;
        add_client_to_table(made);
        init_client(made);
        made->state = CLIENT_CONNECTED_TO_SERVER;
        client_state = made->state;
        client = made;
        qw = made->qw_data;
        qw_init_game_data(made);
        return made;
    }();
    client = p;
    qw = p->qw_data;
    return p;
}

void BM_QwAnalyseServerDatagram(benchmark::State& state)
{
    Client_Profile* p = relayed_client();
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& d = qw_mvdsv_stream[i];
        std::memcpy(p->packet, d.data(), 8);
        p->packet_length = 8;
        qw_analyse_server_data(d.data(), d.size());
        p->client_queue_length = 0;
        p->server_queue_length = 0;
        benchmark::DoNotOptimize(p->packet_length);
        bytes += d.size();
        i = (i + 1) % qw_mvdsv_stream.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_QwAnalyseServerDatagram);

void BM_PlainCopyServerDatagram(benchmark::State& state)
{
    Client_Profile* p = relayed_client();
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& d = qw_mvdsv_stream[i];
        std::memcpy(p->packet, d.data(), d.size());
        p->packet_length = static_cast<u16>(d.size());
        benchmark::DoNotOptimize(p->packet);
        benchmark::ClobberMemory();
        bytes += d.size();
        i = (i + 1) % qw_mvdsv_stream.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlainCopyServerDatagram);

} // namespace
