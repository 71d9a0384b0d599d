// Nanoseconds per server datagram through the Quake 2 analyser, over a
// stream captured from q2pro, beside a plain copy of the same bytes into the
// client's packet (what a relay without analysis would do).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/q2_q2pro_stream.h"
#include "core/clients.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"

namespace {

// The sequenced datagrams of the stream (the handshake left out).
const std::vector<std::vector<std::uint8_t>>& sequenced()
{
    static const std::vector<std::vector<std::uint8_t>> s = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (const std::vector<std::uint8_t>& d : q2_q2pro_stream)
            if (d.size() > 8 && !(d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF))
                out.push_back(d);
        return out;
    }();
    return s;
}

Client_Profile* relayed_client()
{
    static Client_Profile* p = [] {
        auto* made = new Client_Profile();
        made->game = 1;
        clients[connected_clients++] = made;
        init_client(made);
        made->state = CLIENT_CONNECTED_TO_SERVER;
        made->menu_on = 0;
        client_state = made->state;
        return made;
    }();
    client = p;
    q2 = p->q2_data;
    return p;
}

// Runs one step per datagram of the stream, each on a fresh copy (the
// analyser filters effects in place).
template <typename Step>
void over_stream(benchmark::State& state, Step step)
{
    Client_Profile* p = relayed_client();
    std::vector<std::uint8_t> work(1400);
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& d = sequenced()[i];
        work.assign(d.begin(), d.end());
        step(p, work);
        bytes += d.size();
        i = (i + 1) % sequenced().size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Q2AnalyseServerDatagram(benchmark::State& state)
{
    over_stream(state, [](Client_Profile* p, std::vector<std::uint8_t>& d) {
        std::memcpy(p->packet, d.data(), 8);
        p->packet_length = 8;
        q2_analyse_server_data(d.data(), static_cast<int>(d.size()));
        p->client_queue_length = 0;
        p->server_queue_length = 0;
        benchmark::DoNotOptimize(p->packet_length);
    });
}
BENCHMARK(BM_Q2AnalyseServerDatagram);

void BM_Q2PlainCopyServerDatagram(benchmark::State& state)
{
    over_stream(state, [](Client_Profile* p, std::vector<std::uint8_t>& d) {
        std::memcpy(p->packet, d.data(), d.size());
        p->packet_length = static_cast<u16>(d.size());
        benchmark::DoNotOptimize(p->packet);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Q2PlainCopyServerDatagram);

} // namespace
