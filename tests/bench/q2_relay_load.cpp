// The Quake 2 relay under load, end to end: N scripted Quake 2 clients
// (protocol 34) in one process sign on fully to one q2proded and then send a
// checksummed move 60 times a second, each at its own phase of the period
// and at a random moment within each period, and read every frame the server sends (10 a second). They play once
// directly, once through a minimal bare UDP forwarder written for this
// measurement (epoll, a socket per client, recvfrom and sendto of the same
// bytes), and once through the proxy, where each first meets the proxy
// alone and then types ".connect" to the server. The map is a wide room
// with a spawn point for every player, the server spawns each on the spot
// farthest from the others and lets every player of 127.0.0.1 in.
//
// For each N it prints the CPU each relay needs per relayed datagram (read
// from /proc) and the ratio of the proxy's to the forwarder's, the moves
// the server saw missing (its "showdrop" lines) and the frames the clients
// saw missing (gaps in the sequence numbers), the round trip from a move to
// the first frame that acknowledges it and what each relay adds to it (p50
// and p99), and the proxy's resident memory per client. With --runs R each
// path runs R times, the paths taking turns (the two relays in swapped order
// every other run), and every figure is the median of the R runs.
//
//   build/tests/wexal2_q2_relay_load [N ...] [--seconds S] [--runs R]
//                                    [--paths direct,forwarder,proxy]
//
// WEXAL2_PROXY_BINARY names another build of the proxy to measure;
// WEXAL2_Q2PRO_DIR the folder of q2proded (scripts/build_q2pro.sh DIR).
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/load_support.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2_map.h"
#include "support/q2pro.h"

namespace {

constexpr std::chrono::microseconds move_period{16667};  // 60 moves a second
constexpr int dmflags_spawn_farthest = 512;

// What the server prints before the count of each gap in a client's moves.
constexpr std::string_view q2pro_drop_marker = ": dropped ";

struct Load_Client {
    std::unique_ptr<q2test::Client> client;
    std::array<std::uint32_t, 128> sent_sequence{};
    std::array<std::int64_t, 128> sent_at{};
    std::uint32_t last_acknowledged = 0;
    int game_port = 0;       // the game server's port, for a ".connect" through the proxy
    int serverdata_seen = 0; // the worlds it had before its sign-on to the game server
    bool started = false;    // its sign-on to the game server has begun
};

struct Counts {
    long moves = 0;
    long frames = 0;
    std::vector<double> rtt_ms;
};

// Runs every client until the test holds for all of them or the time is up.
class Driver {
public:
    bool measuring = false;
    Counts counts;
    std::function<void()> idle;
    std::vector<std::unique_ptr<Load_Client>> clients;

    void add(int port, int index, int count, int game_port)
    {
        auto lc = std::make_unique<Load_Client>();
        Load_Client* raw = lc.get();
        q2test::Client_Options options;
        options.userinfo = "\\name\\load" + std::to_string(index) +
                           "\\skin\\male/grunt\\rate\\25000\\msg\\1\\hand\\2\\fov\\90";
        // The server tells the clients of one address apart by their qport.
        options.qport = 1000 + index;
        options.tick_ms = 16;
        options.tick_period = move_period;
        options.first_tick = move_period * index / count;
        options.scatter_ticks = true;
        options.forward = 0;  // each stays on its spawn point
        options.sign_moves = true;
        options.on_move = [this, raw](std::uint32_t sequence) {
            raw->sent_sequence[sequence & 127] = sequence;
            raw->sent_at[sequence & 127] = now_us();
            if (measuring)
                ++counts.moves;
        };
        lc->client = std::make_unique<q2test::Client>(port, options);
        lc->game_port = game_port;
        clients.push_back(std::move(lc));
    }

    bool run_until(const std::function<bool(Load_Client&)>& done, int timeout_ms)
    {
        if (ep_ < 0)
            ep_ = epoll_create1(0);
        for (std::size_t i = registered_; i < clients.size(); ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(ep_, EPOLL_CTL_ADD, clients[i]->client->socket(), &e);
        }
        registered_ = clients.size();
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        Clock::time_point next_idle{};
        while (true) {
            if (done) {
                bool all = true;
                for (auto& lc : clients)
                    if (!done(*lc)) {
                        all = false;
                        break;
                    }
                if (all)
                    return true;
            }
            Clock::time_point now = Clock::now();
            if (now >= end)
                return !done;
            if (idle && now >= next_idle) {
                idle();
                next_idle = now + std::chrono::milliseconds(100);
            }
            Clock::time_point next_move = end;
            for (auto& lc : clients) {
                if (lc->client->next_tick() <= now)
                    step(*lc);
                next_move = std::min(next_move, lc->client->next_tick());
            }
            // Waits to the microsecond: a wait in whole milliseconds would
            // spin through the last one before each move.
            const long long wait_ns = std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(next_move - Clock::now()).count(), 0, 5000000);
            const timespec wait{0, static_cast<long>(wait_ns)};
            epoll_event events[256];
            const int n = epoll_pwait2(ep_, events, 256, &wait, nullptr);
            for (int k = 0; k < n; ++k)
                step(*clients[events[k].data.u64]);
        }
    }

    ~Driver()
    {
        if (ep_ >= 0)
            close(ep_);
    }

private:
    // Every datagram that waits, and the move when it is due.
    void step(Load_Client& lc)
    {
        q2test::Client& c = *lc.client;
        for (int k = 0; k < 64; ++k) {
            const long before = c.datagrams;
            c.step(0);
            if (c.datagrams == before)
                break;
            if (!measuring || c.netchan() == nullptr)
                continue;
            ++counts.frames;
            // The first frame that acknowledges a move ends its round trip.
            const std::uint32_t ack = c.netchan()->incoming_acknowledged();
            if (ack != lc.last_acknowledged && lc.sent_sequence[ack & 127] == ack && lc.sent_at[ack & 127] != 0)
                counts.rtt_ms.push_back(static_cast<double>(now_us() - lc.sent_at[ack & 127]) / 1000.0);
            lc.last_acknowledged = ack;
        }
    }

    int ep_ = -1;
    std::size_t registered_ = 0;
};

struct Figures : Relay_Figures {
    long frames = 0;
    long moves_lost = 0;   // as the server counts them
    long frames_lost = 0;  // as the clients count them
};

enum class Path { direct, forwarder, proxy };

long frames_lost(const Driver& d)
{
    long total = 0;
    for (const auto& lc : d.clients)
        if (lc->client->netchan() != nullptr)
            total += lc->client->netchan()->total_dropped();
    return total;
}

// The players leave, so that the server frees their slots before the next
// path's players come, also after a run that failed.
struct Leave_At_End {
    Driver& d;
    ~Leave_At_End()
    {
        for (auto& lc : d.clients)
            lc->client->disconnect();
        d.run_until(nullptr, 300);
    }
};

Figures run(Path path, int n, q2test::Q2pro_Server& server, int seconds)
{
    Figures f;
    Driver d;
    Forwarder forwarder;
    Proxy_Process proxy;
    pid_t relay = -1;
    long rss_before = 0;
    if (path == Path::forwarder) {
        if (!forwarder.start({server.port()})) {
            f.error = "forwarder did not start";
            return f;
        }
        relay = forwarder.pid;
    } else if (path == Path::proxy) {
        // Menu off (-m): the relay itself is measured, not the menu texts.
        if (!proxy.start("q2_relay_load_" + std::to_string(getpid()) + "_proxy", Proxy_Game::quake2, {"-m"})) {
            f.error = "proxy did not start: " + proxy.process.output();
            return f;
        }
        relay = proxy.process.pid();
        rss_before = resident_kb(relay);
    }
    d.idle = [&] {
        server.pump();
        if (path == Path::proxy)
            proxy.drain();
    };
    const int port = path == Path::direct ? server.port() : path == Path::forwarder ? forwarder.ports[0] : proxy.port;
    for (int i = 0; i < n; ++i)
        d.add(port, i, n, server.port());
    const Leave_At_End leave{d};
    auto signed_on = [](Load_Client& c) {
        return !c.started || (c.client->has_world() && c.client->serverdata_count > c.serverdata_seen);
    };
    if (path == Path::proxy) {
        // With the proxy alone first: its own world, then the player's
        // ".connect".
        for (auto& lc : d.clients)
            lc->client->connect();
        if (!d.run_until([](Load_Client& c) { return c.client->stage() == q2test::Client_Stage::connected; }, 20000)) {
            const q2test::Client& c = *d.clients.front()->client;
            f.error = "not every client got the proxy's world (the first: stage " +
                      std::to_string(static_cast<int>(c.stage())) + ", " + std::to_string(c.datagrams) +
                      " datagrams, " + std::to_string(c.frames.size()) + " frames)";
            return f;
        }
    }
    // A few sign on at a time while those already in go on moving.
    constexpr std::size_t batch = 8;
    for (std::size_t first = 0; first < d.clients.size(); first += batch) {
        const std::size_t last = std::min(first + batch, d.clients.size());
        for (std::size_t i = first; i < last; ++i) {
            Load_Client& lc = *d.clients[i];
            lc.serverdata_seen = lc.client->serverdata_count;
            if (path == Path::proxy)
                lc.client->say(".connect 127.0.0.1:" + std::to_string(lc.game_port));
            else
                lc.client->connect();
            lc.started = true;
        }
        if (std::getenv("RELAY_LOAD_DEBUG") != nullptr)
            std::fprintf(stderr, "signing on %zu..%zu at %.1f s\n", first, last, static_cast<double>(now_us()) / 1e6);
        // A player whose sign-on stalls connects again, as a real one would.
        bool all_in = d.run_until(signed_on, 10000);
        for (int again = 0; !all_in && path != Path::proxy && again < 2; ++again) {
            for (std::size_t i = first; i < last; ++i)
                if (!signed_on(*d.clients[i]))
                    d.clients[i]->client->connect();
            all_in = d.run_until(signed_on, 10000);
        }
        if (!all_in) {
            int in_game = 0;
            for (auto& lc : d.clients)
                in_game += lc->started && signed_on(*lc);
            const q2test::Client& c = *d.clients[last - 1]->client;
            if (std::getenv("RELAY_LOAD_DEBUG") != nullptr)
                std::fprintf(stderr, "--- server\n%s\n", server.output().c_str());
            f.error = "not every client signed on (" + std::to_string(in_game) + " of " + std::to_string(last) +
                      "; the last started received " + std::to_string(c.datagrams) + " datagrams, sent " +
                      std::to_string(c.sent_commands.size()) + " commands, last " +
                      (c.sent_commands.empty() ? std::string("none") : c.sent_commands.back()) + ")";
            return f;
        }
    }
    d.run_until(nullptr, 1000);  // settle
    for (auto& lc : d.clients)
        if (!lc->client->parse_failures.empty()) {
            f.error = "a client could not read a server message";
            return f;
        }
    const long rss_after = relay > 0 ? resident_kb(relay) : 0;
    const long long cpu_before = relay > 0 ? cpu_ns(relay) : 0;
    server.pump();
    const std::size_t output_from = server.output().size();
    const long frames_lost_before = frames_lost(d);
    const std::int64_t t0 = now_us();
    d.measuring = true;
    d.run_until(nullptr, seconds * 1000);
    d.measuring = false;
    const double elapsed_s = static_cast<double>(now_us() - t0) / 1e6;
    const long long cpu_after = relay > 0 ? cpu_ns(relay) : 0;
    // The server's last lines about the measured moves come within its
    // next frame.
    d.run_until(nullptr, 200);
    server.pump();
    const double cpu_s = static_cast<double>(cpu_after - cpu_before) / 1e9;
    f.moves = d.counts.moves;
    f.frames = d.counts.frames;
    f.moves_lost = dropped_moves(server.output(), q2pro_drop_marker, output_from, server.output().size());
    f.frames_lost = frames_lost(d) - frames_lost_before;
    const long relayed = f.moves + f.frames;
    f.cpu_us_per_datagram = relayed > 0 ? cpu_s * 1e6 / static_cast<double>(relayed) : 0;
    f.cpu_share = cpu_s / elapsed_s;
    f.p50 = percentile(d.counts.rtt_ms, 0.50);
    f.p99 = percentile(d.counts.rtt_ms, 0.99);
    if (path == Path::proxy)
        f.rss_kb_per_client = static_cast<double>(rss_after - rss_before) / n;
    f.ok = true;
    return f;
}

// Each figure of the runs on its own: the median of the successful ones.
Figures median_of(const std::vector<Figures>& runs)
{
    Figures m = median_of_common(runs);
    if (!m.ok)
        return m;
    m.frames = static_cast<long>(median_of_field(runs, [](const Figures& f) { return f.frames; }));
    m.moves_lost = static_cast<long>(median_of_field(runs, [](const Figures& f) { return f.moves_lost; }));
    m.frames_lost = static_cast<long>(median_of_field(runs, [](const Figures& f) { return f.frames_lost; }));
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    const Load_Options options = read_load_options(argc, argv, 255);
    if (!q2test::Q2pro_Server::available()) {
        std::printf("q2proded is not built (scripts/build_q2pro.sh DIR, then WEXAL2_Q2PRO_DIR=DIR)\n");
        return 1;
    }
    if (options.runs > 1)
        std::printf("each figure: the median of %d runs\n", options.runs);
    std::printf("%5s  %-9s %9s %6s %8s %8s %10s %11s %8s %8s %9s %9s %9s\n", "N", "path", "us/dgram", "cpu", "moves",
                "frames", "moves lost", "frames lost", "rtt p50", "rtt p99", "added p50", "added p99", "KB/client");
    for (int n : options.counts) {
        q2test::Q2pro_Server server;
        server.use_room(build_q2_arena_map(std::max(n, 8)));
        const std::vector<std::string> settings = {
            "+set", "maxclients", std::to_string(std::max(n, 8)), "+set", "sv_iplimit", "0", "+set", "dmflags",
            std::to_string(dmflags_spawn_farthest), "+set", "developer", "1", "+set", "showdrop", "1", "+set",
            "timeout", "60"};
        if (!server.start(settings)) {
            std::printf("q2proded did not start:\n%s\n", server.output().c_str());
            return 1;
        }
        std::vector<Figures> all[3];
        run_in_turns(options, [&](int path) {
            all[path].push_back(run(static_cast<Path>(path), n, server, options.seconds));
        });
        print_medians(
            n, options, all, median_of,
            [&](const char* name, const Figures& f, const Figures* direct) {
                std::printf("%5d  %-9s %9.2f %5.0f%% %8ld %8ld %10ld %11ld %6.2fms %6.2fms %7.2fms %7.2fms %9.0f\n", n,
                            name, f.cpu_us_per_datagram, 100 * f.cpu_share, f.moves, f.frames, f.moves_lost,
                            f.frames_lost, f.p50, f.p99, direct ? f.p50 - direct->p50 : 0.0,
                            direct ? f.p99 - direct->p99 : 0.0, f.rss_kb_per_client);
            },
            [&](const Figures& direct, const Figures& forwarded, const Figures& proxied) {
                std::printf("%5d  proxy/forwarder: CPU per datagram %.2fx; lost moves %ld / %ld, frames %ld / %ld; "
                            "added p99 %.2fms / %.2fms\n",
                            n, proxied.cpu_us_per_datagram / forwarded.cpu_us_per_datagram, proxied.moves_lost,
                            forwarded.moves_lost, proxied.frames_lost, forwarded.frames_lost,
                            direct.ok ? proxied.p99 - direct.p99 : 0.0, direct.ok ? forwarded.p99 - direct.p99 : 0.0);
            });
    }
    return 0;
}
