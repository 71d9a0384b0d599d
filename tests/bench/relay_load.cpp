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

#include "support/mvdsv.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/qw_client.h"

namespace {

constexpr int clients_per_server = 32;
constexpr int move_interval_ms = 13;  // 77 moves a second

std::int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The CPU time of a process in nanoseconds, user and system together: the
// run time the scheduler counts for each of its threads (the first field of
// /proc/PID/task/TID/schedstat). The tick counts of /proc/PID/stat come in
// hundredths of a second, a tenth of what a relay of 8 clients uses in a
// run; the scheduler's count is exact.
long long cpu_ns(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    bool any = false;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            long long ns = 0;
            if (in >> ns) {
                total += ns;
                any = true;
            }
        }
        closedir(dir);
    }
    return any ? total : -1;
}

long resident_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The moves mvdsv saw missing in the text: with "showdrop 1" its netchan
// prints "ADDRESS:Dropped COUNT packets at SEQUENCE" for each gap in a
// client's sequence numbers.
long dropped_moves(const std::string& output, std::size_t from, std::size_t to)
{
    static constexpr std::string_view marker = ":Dropped ";
    long total = 0;
    std::string_view text(output);
    text = text.substr(0, std::min(to, text.size()));
    for (std::size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1))
        total += std::atol(text.data() + at + marker.size());
    return total;
}

// ---- the bare forwarder ----------------------------------------------------

// One listening socket per server; every new sender gets a socket of its
// own towards that server. Nothing but recvfrom and sendto of the same bytes.
[[noreturn]] void run_forwarder(const std::vector<int>& listen_fds, const std::vector<int>& server_ports)
{
    int ep = epoll_create1(0);
    for (std::size_t i = 0; i < listen_fds.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, listen_fds[i], &e);
    }
    struct Route {
        int upstream;
        std::size_t server;
        sockaddr_in sender;
    };
    std::map<std::uint64_t, std::size_t> by_sender;
    std::vector<Route> routes;
    char buffer[8192];
    constexpr std::uint64_t upstream_tag = 1ull << 32;
    while (true) {
        epoll_event events[64];
        int n = epoll_wait(ep, events, 64, 1000);
        for (int k = 0; k < n; ++k) {
            const std::uint64_t tag = events[k].data.u64;
            if (tag & upstream_tag) {
                Route& r = routes[tag & 0xFFFFFFFFu];
                ssize_t got;
                while ((got = recv(r.upstream, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
                    sendto(listen_fds[r.server], buffer, static_cast<std::size_t>(got), 0,
                           reinterpret_cast<sockaddr*>(&r.sender), sizeof r.sender);
                continue;
            }
            const std::size_t server = tag;
            while (true) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t got = recvfrom(listen_fds[server], buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
                if (got < 0)
                    break;
                const std::uint64_t key = (std::uint64_t{from.sin_addr.s_addr} << 16) | from.sin_port;
                auto it = by_sender.find(key);
                if (it == by_sender.end()) {
                    int up = socket(AF_INET, SOCK_DGRAM, 0);
                    sockaddr_in any{};
                    any.sin_family = AF_INET;
                    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    bind(up, reinterpret_cast<sockaddr*>(&any), sizeof any);
                    routes.push_back({up, server, from});
                    epoll_event e{};
                    e.events = EPOLLIN;
                    e.data.u64 = upstream_tag | (routes.size() - 1);
                    epoll_ctl(ep, EPOLL_CTL_ADD, up, &e);
                    it = by_sender.emplace(key, routes.size() - 1).first;
                }
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(static_cast<std::uint16_t>(server_ports[server]));
                sendto(routes[it->second].upstream, buffer, static_cast<std::size_t>(got), 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        }
    }
}

struct Forwarder {
    pid_t pid = -1;
    std::vector<int> ports;

    bool start(const std::vector<int>& server_ports)
    {
        std::vector<int> fds;
        for (std::size_t i = 0; i < server_ports.size(); ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int port = free_udp_port();
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return false;
            fds.push_back(fd);
            ports.push_back(port);
        }
        pid = fork();
        if (pid == 0)
            run_forwarder(fds, server_ports);
        for (int fd : fds)
            close(fd);
        return pid > 0;
    }
    ~Forwarder()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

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

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Figures {
    bool ok = false;
    std::string error;
    double cpu_us_per_datagram = 0;
    double cpu_share = 0;  // of one core over the measured time
    long moves = 0;
    long answers = 0;
    long lost = 0;  // moves that did not reach the server, by mvdsv's count
    double p50 = 0, p99 = 0;
    double rss_kb_per_client = 0;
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
        f.lost += dropped_moves(servers[i]->output(), output_from[i], output_to[i]);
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
    std::vector<const Figures*> ok;
    for (const Figures& f : runs)
        if (f.ok)
            ok.push_back(&f);
    if (ok.empty())
        return runs.empty() ? Figures{} : runs.back();
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const Figures* f : ok)
            v.push_back(static_cast<double>(field(*f)));
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    Figures m;
    m.ok = true;
    m.cpu_us_per_datagram = median([](const Figures& f) { return f.cpu_us_per_datagram; });
    m.cpu_share = median([](const Figures& f) { return f.cpu_share; });
    m.moves = static_cast<long>(median([](const Figures& f) { return f.moves; }));
    m.answers = static_cast<long>(median([](const Figures& f) { return f.answers; }));
    m.lost = static_cast<long>(median([](const Figures& f) { return f.lost; }));
    m.p50 = median([](const Figures& f) { return f.p50; });
    m.p99 = median([](const Figures& f) { return f.p99; });
    m.rss_kb_per_client = median([](const Figures& f) { return f.rss_kb_per_client; });
    m.unanswered = median([](const Figures& f) { return f.unanswered; });
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    int seconds = 5;
    int runs = 1;
    bool taken[3] = {true, true, true};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--paths") == 0 && i + 1 < argc) {
            const std::string list = std::string(",") + argv[++i] + ",";
            const char* names[3] = {"direct", "forwarder", "proxy"};
            for (int k = 0; k < 3; ++k)
                taken[k] = list.find(std::string(",") + names[k] + ",") != std::string::npos;
        } else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {8, 32, 64, 128, 255};
    if (!Mvdsv_Server::available()) {
        std::printf("mvdsv or ktx is not installed\n");
        return 1;
    }
    if (runs > 1)
        std::printf("each figure: the median of %d runs\n", runs);
    std::printf("%5s  %-9s %9s %6s %8s %7s %8s %8s %8s %9s %9s %9s\n", "N", "path", "us/dgram", "cpu", "moves",
                "lost", "unanswd", "rtt p50", "rtt p99", "added p50", "added p99", "KB/client");
    for (int n : counts) {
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
        // The two relays swap places from one run to the next, so that a
        // machine growing faster or slower over the runs favours neither.
        for (int r = 0; r < runs; ++r) {
            const Path order[2][3] = {{Path::direct, Path::forwarder, Path::proxy},
                                      {Path::direct, Path::proxy, Path::forwarder}};
            for (Path path : order[r % 2])
                if (taken[static_cast<int>(path)])
                    all[static_cast<int>(path)].push_back(run(path, n, raw, seconds));
        }
        const Figures direct = median_of(all[0]);
        const Figures forwarded = median_of(all[1]);
        const Figures proxied = median_of(all[2]);
        const struct {
            const char* name;
            const Figures& f;
        } rows[] = {{"direct", direct}, {"forwarder", forwarded}, {"proxy", proxied}};
        for (const auto& row : rows) {
            if (!taken[&row - rows])
                continue;
            if (!row.f.ok) {
                std::printf("%5d  %-9s failed: %s\n", n, row.name, row.f.error.c_str());
                continue;
            }
            // Without the direct path nothing is added to: the added
            // columns then show 0.
            const bool is_direct = &row.f == &direct || !direct.ok;
            std::printf("%5d  %-9s %9.2f %5.0f%% %8ld %7ld %7.2f%% %6.2fms %6.2fms %7.2fms %7.2fms %9.0f\n", n,
                        row.name, row.f.cpu_us_per_datagram, 100 * row.f.cpu_share, row.f.moves, row.f.lost,
                        row.f.unanswered, row.f.p50, row.f.p99, is_direct ? 0.0 : row.f.p50 - direct.p50,
                        is_direct ? 0.0 : row.f.p99 - direct.p99, row.f.rss_kb_per_client);
        }
        if (forwarded.ok && proxied.ok && forwarded.cpu_us_per_datagram > 0)
            std::printf("%5d  proxy/forwarder: CPU per datagram %.2fx; moves lost %ld / %ld; added p99 %.2fms / "
                        "%.2fms\n",
                        n, proxied.cpu_us_per_datagram / forwarded.cpu_us_per_datagram, proxied.lost, forwarded.lost,
                        direct.ok ? proxied.p99 - direct.p99 : 0.0, direct.ok ? forwarded.p99 - direct.p99 : 0.0);
        // The single runs behind the medians show how far the machine
        // spreads them.
        if (runs > 1 && (taken[1] || taken[2])) {
            std::printf("%5d  each run's us/dgram, forwarder / proxy:", n);
            for (int r = 0; r < runs; ++r) {
                auto one = [&](int path) {
                    const std::vector<Figures>& v = all[path];
                    return r < static_cast<int>(v.size()) && v[static_cast<std::size_t>(r)].ok
                               ? v[static_cast<std::size_t>(r)].cpu_us_per_datagram
                               : 0.0;
                };
                std::printf(" %.2f/%.2f", one(1), one(2));
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
