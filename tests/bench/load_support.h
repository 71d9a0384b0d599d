// What the end-to-end load measurements share: the clock, a process's CPU
// time and resident memory read from /proc, the bare UDP forwarder that
// stands for the cheapest possible relay, and the order statistics of the
// figures.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

std::int64_t now_us();

// The CPU time of a process in nanoseconds, user and system together: the
// run time the scheduler counts for each of its threads (the first field of
// /proc/PID/task/TID/schedstat). The tick counts of /proc/PID/stat come in
// hundredths of a second, a tenth of what a relay of 8 clients uses in a
// run; the scheduler's count is exact. -1 when the process is gone.
long long cpu_ns(pid_t pid);

long resident_kb(pid_t pid);

// The moves a game server saw missing, from its text between from and to:
// with "showdrop 1" its netchan prints, for each gap in a client's
// sequence numbers, a line with marker and the gap's COUNT behind it
// ("ADDRESS:Dropped COUNT packets at SEQUENCE" in mvdsv, ": dropped " in
// q2pro with "developer 1").
long dropped_moves(const std::string& output, std::string_view marker, std::size_t from, std::size_t to);

// One listening socket per server; every new sender gets a socket of its
// own towards that server. Nothing but recvfrom and sendto of the same
// bytes, in a child process of its own.
struct Forwarder {
    pid_t pid = -1;
    std::vector<int> ports;  // where the clients of each server send

    bool start(const std::vector<int>& server_ports);
    ~Forwarder();
};

// The p-quantile (0..1) of the values, nearest rank below.
double percentile(std::vector<double> v, double p);
double median(std::vector<double> v);

// The command line of a load measurement: [N ...] [--seconds S] [--runs R]
// [--paths direct,forwarder,proxy]; N at most max_clients.
struct Load_Options {
    std::vector<int> counts;
    int seconds = 5;
    int runs = 1;
    bool taken[3] = {true, true, true};  // direct, forwarder, proxy
};
Load_Options read_load_options(int argc, char** argv, int max_clients);

// Runs each taken path (0 direct, 1 forwarder, 2 proxy) `runs` times, the
// direct one first and the two relays in swapped order every other run, so
// that a machine growing faster or slower over the runs favours neither.
void run_in_turns(const Load_Options& options, const std::function<void(int path)>& run_path);

// The single runs behind the medians, forwarder / proxy, which show how far
// the machine spreads them (0 for a run that failed).
void print_each_run(int n, const Load_Options& options, const std::vector<double>& forwarder,
                    const std::vector<double>& proxy);

// The median of one figure over the runs that succeeded (their `ok`); 0
// when none did.
template <class Figures, class Field>
double median_of_field(const std::vector<Figures>& runs, Field field)
{
    std::vector<double> v;
    for (const Figures& f : runs)
        if (f.ok)
            v.push_back(static_cast<double>(field(f)));
    return median(v);
}

// The figures of one path in one run that every load measurement takes.
struct Relay_Figures {
    bool ok = false;
    std::string error;
    double cpu_us_per_datagram = 0;
    double cpu_share = 0;  // of one core over the measured time
    long moves = 0;
    double p50 = 0, p99 = 0;  // round trip, milliseconds
    double rss_kb_per_client = 0;
};

// The figures above as medians of the successful runs, the rest of the
// result left to the caller; the last run (its error) when none succeeded.
template <class Figures>
Figures median_of_common(const std::vector<Figures>& runs)
{
    if (std::none_of(runs.begin(), runs.end(), [](const Figures& f) { return f.ok; }))
        return runs.empty() ? Figures{} : runs.back();
    Figures m;
    m.ok = true;
    m.cpu_us_per_datagram = median_of_field(runs, [](const Figures& f) { return f.cpu_us_per_datagram; });
    m.cpu_share = median_of_field(runs, [](const Figures& f) { return f.cpu_share; });
    m.moves = static_cast<long>(median_of_field(runs, [](const Figures& f) { return f.moves; }));
    m.p50 = median_of_field(runs, [](const Figures& f) { return f.p50; });
    m.p99 = median_of_field(runs, [](const Figures& f) { return f.p99; });
    m.rss_kb_per_client = median_of_field(runs, [](const Figures& f) { return f.rss_kb_per_client; });
    return m;
}

// The figures of one N: a line for each taken path, made by print_row(name,
// medians, direct medians or nullptr when there is nothing to add to), or
// its failure; print_summary(direct, forwarder, proxy) when both relays ran;
// then each run's CPU figures.
template <class Figures, class Median, class Row, class Summary>
void print_medians(int n, const Load_Options& options, const std::vector<Figures> (&all)[3], Median median_of,
                   Row print_row, Summary print_summary)
{
    const Figures m[3] = {median_of(all[0]), median_of(all[1]), median_of(all[2])};
    const char* names[3] = {"direct", "forwarder", "proxy"};
    for (int path = 0; path < 3; ++path) {
        if (!options.taken[path])
            continue;
        if (!m[path].ok)
            std::printf("%5d  %-9s failed: %s\n", n, names[path], m[path].error.c_str());
        else
            print_row(names[path], m[path], path == 0 || !m[0].ok ? nullptr : &m[0]);
    }
    if (m[1].ok && m[2].ok && m[1].cpu_us_per_datagram > 0)
        print_summary(m[0], m[1], m[2]);
    std::vector<double> each[3];
    for (int path = 0; path < 3; ++path)
        for (const Figures& f : all[path])
            each[path].push_back(f.ok ? f.cpu_us_per_datagram : 0.0);
    print_each_run(n, options, each[1], each[2]);
    std::fflush(stdout);
}
