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

// One server datagram through the analyser into the client's packet, which
// starts with the datagram's header as the relay writes it; what the
// analyser queues for either side is thrown away.
void analyse(Client_Profile* p, const std::vector<std::uint8_t>& d)
{
    std::memcpy(p->packet, d.data(), 8);
    p->packet_length = 8;
    qw_analyse_server_data(d.data(), d.size());
    p->client_queue_length = 0;
    p->server_queue_length = 0;
    benchmark::DoNotOptimize(p->packet_length);
}

void BM_QwAnalyseServerDatagram(benchmark::State& state)
{
    Client_Profile* p = relayed_client();
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t>& d = qw_mvdsv_stream[i];
        analyse(p, d);
        bytes += d.size();
        i = (i + 1) % qw_mvdsv_stream.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_QwAnalyseServerDatagram);

// A game frame of a full server as mvdsv writes it to one of its 32
// players: a record for each of the other 31 (the msec byte and the move,
// no velocity), then an empty entity list. The relay's load is mostly such
// packets, which the captured sign-on above hardly has.
std::vector<std::uint8_t> full_server_frame(std::uint32_t sequence)
{
    std::vector<std::uint8_t> d;
    auto byte = [&d](int v) { d.push_back(static_cast<std::uint8_t>(v)); };
    auto word = [&byte](int v) {
        byte(v & 0xFF);
        byte((v >> 8) & 0xFF);
    };
    word(static_cast<int>(sequence & 0xFFFF));
    word(static_cast<int>(sequence >> 16));
    word(static_cast<int>(sequence & 0xFFFF));
    word(static_cast<int>(sequence >> 16));
    for (int slot = 1; slot < 32; ++slot) {
        byte(42);  // svc_playerinfo
        byte(slot);
        word(0x03);  // the msec byte and a move
        word(slot * 64);
        word(-slot * 32);
        word(24);
        byte(slot % 6);
        byte(13);  // msec
        // A move: angles 1 and 2 only, or with the forward speed too.
        const int move_flags = slot % 3 == 0 ? 0x85 : 0x81;
        byte(move_flags);
        word(slot * 100);
        if (move_flags & 0x04)
            word(320);
        word(slot * 50);
        byte(13);
    }
    byte(47);  // svc_packetentities
    word(0);
    return d;
}

void BM_QwAnalyseFullServerFrame(benchmark::State& state)
{
    Client_Profile* p = relayed_client();
    p->player_num = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint32_t s = 1; s <= 64; ++s)
        frames.push_back(full_server_frame(s));
    std::size_t i = 0;
    // The frame passes whole: a record the analyser stopped at would make
    // the figure a measure of less work.
    analyse(p, frames[0]);
    if (p->packet_length != frames[0].size()) {
        state.SkipWithError("the analyser did not pass the frame whole");
        return;
    }
    for (auto _ : state) {
        const std::vector<std::uint8_t>& d = frames[i];
        analyse(p, d);
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 31);
}
BENCHMARK(BM_QwAnalyseFullServerFrame);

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
