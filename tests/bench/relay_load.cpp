// The relay under load, end to end: N scripted QuakeWorld clients sign on
// fully and then send a checksummed move 77 times a second against mvdsv
// (one server per 32 clients), once directly, once through a minimal bare
// UDP forwarder written for this measurement, and once through the proxy.
// For each N it prints the CPU each relay needs per relayed datagram (read
// from /proc) and the ratio of the proxy's to the forwarder's, the moves
// that never reached the game server (as mvdsv counts them: its "showdrop"
// lines), the moves left unanswered, the round trip each adds to a direct
// connection (p50 and p99), and the proxy's resident memory per client.
// With --runs R each path runs R times, the three paths taking turns (the
// two relays in swapped order every other run), and every figure is the
// median of the R runs.
//
//   build/tests/wexal2_relay_load [N ...] [--seconds S] [--runs R]
//                                 [--paths direct,forwarder,proxy]
//
// WEXAL2_PROXY_BINARY names another build of the proxy to measure.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/load_support.h"
#include "support/mvdsv.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/qw_client.h"

namespace {

constexpr int clients_per_server = 32;
constexpr int move_interval_ms = 13;  // 77 moves a second

// What the server prints before the count of each gap in a client's moves.
constexpr std::string_view mvdsv_drop_marker = ":Dropped ";

// ---- the clients -------------------------------------------------------------

struct Load_Client {
    std::unique_ptr<Qw_Client> client;
    struct Sent {
        std::uint32_t sequence;
        std::int64_t at_us;
    };
    std::vector<Sent> sent = std::vector<Sent>(64, Sent{0, 0});
    int target_port = 0;  // the game server's port, for a ".connect" through the proxy
    bool started = false; // its sign-on to the game server has begun
};

struct Counts {
    long moves = 0;
    long answers = 0;
    std::vector<double> rtt_ms;
};

// Runs every client until the test holds for all of them or the time is up.
class Driver {
public:
    bool measuring = false;
    Counts counts;
    std::function<void()> idle;

    void add(int port, const std::string& name, int target_port)
    {
        auto lc = std::make_unique<Load_Client>();
        Load_Client* raw = lc.get();
        Qw_Client_Options options;
        options.name = name;
        options.frame_ms = move_interval_ms;
        // A server tells the clients of one address apart by their qport.
        options.qport = 1000 + static_cast<int>(clients.size());
        // A rate the server never chokes at, so every move is answered.
        options.extra_userinfo = "\\rate\\30000";
        options.on_send = [this, raw](std::vector<std::uint8_t>& d) {
            if (d.size() < 4)
                return;
            std::uint32_t seq;
            std::memcpy(&seq, d.data(), 4);
            seq &= 0x7FFFFFFFu;
            raw->sent[seq & 63] = {seq, now_us()};
            if (measuring)
                ++counts.moves;
        };
        options.on_datagram = [this, raw](const std::vector<std::uint8_t>& d) {
            if (d.size() < 8 || !measuring)
                return;
            std::uint32_t seq;
            std::memcpy(&seq, d.data(), 4);
            seq &= 0x7FFFFFFFu;
            ++counts.answers;
            const Load_Client::Sent& s = raw->sent[seq & 63];
            if (s.sequence == seq && s.at_us != 0)
                counts.rtt_ms.push_back(static_cast<double>(now_us() - s.at_us) / 1000.0);
        };
        lc->client = std::make_unique<Qw_Client>(port, options);
        lc->target_port = target_port;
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
        const std::int64_t end = now_us() + static_cast<std::int64_t>(timeout_ms) * 1000;
        std::int64_t next_idle = 0;
        while (true) {
            bool all = true;
            std::int64_t next_move = end;
            for (auto& lc : clients) {
                if (done && !done(*lc))
                    all = false;
            }
            if (done && all)
                return true;
            const std::int64_t now = now_us();
            if (now >= end)
                return !done;
            if (idle && now >= next_idle) {
                idle();
                next_idle = now + 100000;
            }
            for (auto& lc : clients) {
                if (lc->client->next_move_ms() <= now / 1000)
                    lc->client->step();
                next_move = std::min(next_move, lc->client->next_move_ms() * 1000);
            }
            int wait_ms = static_cast<int>((next_move - now_us()) / 1000);
            wait_ms = std::clamp(wait_ms, 0, 5);
            epoll_event events[256];
            int n = epoll_wait(ep_, events, 256, wait_ms);
            for (int k = 0; k < n; ++k)
                clients[events[k].data.u64]->client->step();
        }
    }

    std::vector<std::unique_ptr<Load_Client>> clients;

    ~Driver()
    {
        if (ep_ >= 0)
            close(ep_);
    }

private:
    int ep_ = -1;
    std::size_t registered_ = 0;
};

struct Figures : Relay_Figures {
    long answers = 0;
    long lost = 0;  // moves that did not reach the server, by mvdsv's count
    double unanswered = 0;  // percent of the moves
};

enum class Path { direct, forwarder, proxy };

Figures run(Path path, int n, const std::vector<Mvdsv_Server*>& servers, int seconds)
{
    Figures f;
    Driver d;
    std::vector<int> server_ports;
    for (Mvdsv_Server* s : servers)
        server_ports.push_back(s->port());
    Forwarder forwarder;
    Proxy_Process proxy;
    pid_t relay = -1;
    long rss_before = 0;
    if (path == Path::forwarder) {
        if (!forwarder.start(server_ports)) {
            f.error = "forwarder did not start";
            return f;
        }
        relay = forwarder.pid;
    } else if (path == Path::proxy) {
        // Menu off (-m): the relay itself is measured, not the menu texts.
        if (!proxy.start("relay_load_" + std::to_string(getpid()) + "_proxy", Proxy_Game::quakeworld, {"-m"})) {
            f.error = "proxy did not start: " + proxy.process.output();
            return f;
        }
        relay = proxy.process.pid();
        rss_before = resident_kb(relay);
    }
    d.idle = [&] {
        for (Mvdsv_Server* s : servers)
            s->pump();
        if (path == Path::proxy)
            proxy.drain();
    };
    for (int i = 0; i < n; ++i) {
        const std::size_t server = static_cast<std::size_t>(i / clients_per_server);
        const int port = path == Path::direct      ? server_ports[server]
                         : path == Path::forwarder ? forwarder.ports[server]
                                                   : proxy.port;
        d.add(port, "load" + std::to_string(i), server_ports[server]);
    }
    // mvdsv ends with an overflow when many players enter at once, so they
    // sign on a few at a time while those already in go on moving.
    constexpr std::size_t batch = 4;
    if (path == Path::proxy) {
        // With the proxy alone first: its welcome, then the player's ".connect".
        for (auto& lc : d.clients)
            if (!lc->client->connect(5000)) {
                f.error = "the proxy refused a client: " + lc->client->rejection();
                return f;
            }
        if (!d.run_until([](Load_Client& c) { return c.client->wait_for_print("connected Clients", 0); }, 20000)) {
            f.error = "no welcome from the proxy";
            return f;
        }
    }
    for (std::size_t first = 0; first < d.clients.size(); first += batch) {
        const std::size_t last = std::min(first + batch, d.clients.size());
        for (std::size_t i = first; i < last; ++i) {
            Load_Client& lc = *d.clients[i];
            if (path == Path::proxy)
                lc.client->send_command("say .connect 127.0.0.1:" + std::to_string(lc.target_port));
            else if (!lc.client->connect(5000)) {
                f.error = "a client was refused: " + lc.client->rejection();
                return f;
            }
            lc.started = true;
        }
        if (!d.run_until([](Load_Client& c) { return !c.started || c.client->in_game() || c.client->parse_failed(); },
                         20000)) {
            int in_game = 0;
            for (auto& lc : d.clients)
                in_game += lc->client->in_game();
            const Qw_Client& c = *d.clients[last - 1]->client;
            if (std::getenv("RELAY_LOAD_DEBUG") != nullptr)
                for (Mvdsv_Server* sv : servers)
                    std::fprintf(stderr, "--- server\n%s\n", sv->output().c_str());
            f.error = "not every client signed on (" + std::to_string(in_game) + " of " + std::to_string(n) +
                      "; the last started received " + std::to_string(c.packets_received()) + " packets, sent " +
                      std::to_string(c.commands_sent().size()) + " commands, last " +
                      (c.commands_sent().empty() ? std::string("none") : c.commands_sent().back()) + ")";
            return f;
        }
    }
    for (auto& lc : d.clients)
        if (lc->client->parse_failed()) {
            f.error = "parse failure: " + lc->client->failure();
            return f;
        }
    d.run_until(nullptr, 1000);  // settle
    const long rss_after = relay > 0 ? resident_kb(relay) : 0;
    const long long cpu_before = relay > 0 ? cpu_ns(relay) : 0;
    std::vector<std::size_t> output_from;
    for (Mvdsv_Server* s : servers) {
        s->pump();
        output_from.push_back(s->output().size());
    }
    const std::int64_t t0 = now_us();
    d.measuring = true;
    d.run_until(nullptr, seconds * 1000);
    d.measuring = false;
    std::vector<std::size_t> output_to;
    for (Mvdsv_Server* s : servers) {
        s->pump();
        output_to.push_back(s->output().size());
    }
    const double elapsed_s = static_cast<double>(now_us() - t0) / 1e6;
    const long long cpu_after = relay > 0 ? cpu_ns(relay) : 0;
    const double cpu_s = static_cast<double>(cpu_after - cpu_before) / 1e9;
    f.moves = d.counts.moves;
    f.answers = d.counts.answers;
    for (std::size_t i = 0; i < servers.size(); ++i)
        f.lost += dropped_moves(servers[i]->output(), mvdsv_drop_marker, output_from[i], output_to[i]);
    const long relayed = f.moves + f.answers;
    f.cpu_us_per_datagram = relayed > 0 ? cpu_s * 1e6 / static_cast<double>(relayed) : 0;
    f.cpu_share = cpu_s / elapsed_s;
    f.p50 = percentile(d.counts.rtt_ms, 0.50);
    f.p99 = percentile(d.counts.rtt_ms, 0.99);
    if (path == Path::proxy)
        f.rss_kb_per_client = static_cast<double>(rss_after - rss_before) / n;
    for (auto& lc : d.clients)
        lc->client->disconnect();
    f.unanswered = f.moves > 0 ? 100.0 * static_cast<double>(f.moves - f.answers) / static_cast<double>(f.moves) : 0;
    f.ok = true;
    return f;
}

// Each figure of the runs on its own: the median of the successful ones.
Figures median_of(const std::vector<Figures>& runs)
{
    Figures m = median_of_common(runs);
    if (!m.ok)
        return m;
    m.answers = static_cast<long>(median_of_field(runs, [](const Figures& f) { return f.answers; }));
    m.lost = static_cast<long>(median_of_field(runs, [](const Figures& f) { return f.lost; }));
    m.unanswered = median_of_field(runs, [](const Figures& f) { return f.unanswered; });
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    const Load_Options options = read_load_options(argc, argv, 4096);
    if (!Mvdsv_Server::available()) {
        std::printf("mvdsv or ktx is not installed\n");
        return 1;
    }
    if (options.runs > 1)
        std::printf("each figure: the median of %d runs\n", options.runs);
    std::printf("%5s  %-9s %9s %6s %8s %7s %8s %8s %8s %9s %9s %9s\n", "N", "path", "us/dgram", "cpu", "moves",
                "lost", "unanswd", "rtt p50", "rtt p99", "added p50", "added p99", "KB/client");
    for (int n : options.counts) {
        const int server_count = (n + clients_per_server - 1) / clients_per_server;
        std::vector<std::unique_ptr<Mvdsv_Server>> servers;
        std::vector<Mvdsv_Server*> raw;
        for (int i = 0; i < server_count; ++i) {
            servers.push_back(std::make_unique<Mvdsv_Server>());
            Mvdsv_Options options;
            options.arguments = {"+maxclients", "32"};
            // showdrop: the server prints every gap in a client's moves.
            options.config_lines = {"sv_timeout 60", "showdrop 1"};
            // The process number in the names of the servers' and the proxy's
            // folders lets two benchmarks run side by side.
            const std::string name = "relay_load_" + std::to_string(getpid()) + "_server" + std::to_string(i);
            if (!servers.back()->start(name, options)) {
                std::printf("mvdsv did not start\n");
                return 1;
            }
            raw.push_back(servers.back().get());
        }
        std::vector<Figures> all[3];
        run_in_turns(options, [&](int path) {
            all[path].push_back(run(static_cast<Path>(path), n, raw, options.seconds));
        });
        print_medians(
            n, options, all, median_of,
            [&](const char* name, const Figures& f, const Figures* direct) {
                std::printf("%5d  %-9s %9.2f %5.0f%% %8ld %7ld %7.2f%% %6.2fms %6.2fms %7.2fms %7.2fms %9.0f\n", n,
                            name, f.cpu_us_per_datagram, 100 * f.cpu_share, f.moves, f.lost, f.unanswered, f.p50,
                            f.p99, direct ? f.p50 - direct->p50 : 0.0, direct ? f.p99 - direct->p99 : 0.0,
                            f.rss_kb_per_client);
            },
            [&](const Figures& direct, const Figures& forwarded, const Figures& proxied) {
                std::printf("%5d  proxy/forwarder: CPU per datagram %.2fx; moves lost %ld / %ld; added p99 %.2fms / "
                            "%.2fms\n",
                            n, proxied.cpu_us_per_datagram / forwarded.cpu_us_per_datagram, proxied.lost,
                            forwarded.lost, direct.ok ? proxied.p99 - direct.p99 : 0.0,
                            direct.ok ? forwarded.p99 - direct.p99 : 0.0);
            });
    }
    return 0;
}
