#include "bench/load_support.h"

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
#include <map>
#include <string>

#include "support/process.h"

std::int64_t now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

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

long dropped_moves(const std::string& output, std::string_view marker, std::size_t from, std::size_t to)
{
    long total = 0;
    std::string_view text(output);
    text = text.substr(0, std::min(to, text.size()));
    for (std::size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1))
        total += std::atol(text.data() + at + marker.size());
    return total;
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

namespace {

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

} // namespace

bool Forwarder::start(const std::vector<int>& server_ports)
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

Forwarder::~Forwarder()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Load_Options read_load_options(int argc, char** argv, int max_clients)
{
    Load_Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            o.seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--paths") == 0 && i + 1 < argc) {
            const std::string list = std::string(",") + argv[++i] + ",";
            const char* names[3] = {"direct", "forwarder", "proxy"};
            for (int k = 0; k < 3; ++k)
                o.taken[k] = list.find(std::string(",") + names[k] + ",") != std::string::npos;
        } else
            o.counts.push_back(std::clamp(std::atoi(argv[i]), 1, max_clients));
    }
    if (o.counts.empty())
        o.counts = {8, 32, 64, 128, std::min(255, max_clients)};
    return o;
}

void run_in_turns(const Load_Options& options, const std::function<void(int path)>& run_path)
{
    for (int r = 0; r < options.runs; ++r) {
        const int order[2][3] = {{0, 1, 2}, {0, 2, 1}};
        for (int path : order[r % 2])
            if (options.taken[path])
                run_path(path);
    }
}

void print_each_run(int n, const Load_Options& options, const std::vector<double>& forwarder,
                    const std::vector<double>& proxy)
{
    if (options.runs <= 1 || !(options.taken[1] || options.taken[2]))
        return;
    std::printf("%5d  each run's us/dgram, forwarder / proxy:", n);
    auto one = [](const std::vector<double>& v, int r) {
        return r < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(r)] : 0.0;
    };
    for (int r = 0; r < options.runs; ++r)
        std::printf(" %.2f/%.2f", one(forwarder, r), one(proxy, r));
    std::printf("\n");
}
