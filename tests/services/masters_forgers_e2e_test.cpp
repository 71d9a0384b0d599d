// The built program's masters and public answers against blind forgers, in
// a network of the test's own: 10.x addresses stand for hosts elsewhere,
// forged datagrams leave a raw socket and their answers are never read;
// scripted servers and browsers on 10.x addresses read and answer as real
// ones do, and quakestat asks from one of them.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/private_net.h"
#include "support/process.h"

using namespace std::string_literals;

namespace {

const std::string ff = "\xff\xff\xff\xff";

// A list entry: address and port in network order.
std::string entry(std::uint32_t ip, int port)
{
    std::string e(reinterpret_cast<const char*>(&ip), 4);
    e += static_cast<char>(port >> 8);
    e += static_cast<char>(port & 0xFF);
    return e;
}

// The list a browser on this host (127.0.0.1, whole budgets) gets.
std::string list_of(int master)
{
    Test_Udp browser;
    browser.send_to(master, "c\n"s);
    std::string answer;
    return browser.receive(answer, 1000) ? answer : "(no answer)";
}

bool listed(int master, std::uint32_t ip, int port) { return list_of(master).find(entry(ip, port)) != std::string::npos; }

struct Program {
    Child_Process p;
    std::string dir;
    ~Program()
    {
        if (p.running()) {
            p.write_input("q\n");
            p.wait_exit(15000);
        }
    }
};

// The program in the private network with the ini lines; ready once each
// of the ports answers wait_port's request.
void start_program(Program& program, const std::string& name, const std::string& ini, int wait_port,
                   const std::string& request)
{
    program.dir = make_test_dir(name);
    write_file(program.dir + "/Wexal2.ini", ini);
    // Without -v: a flood would fill the log pipe nobody reads meanwhile.
    ASSERT_TRUE(program.p.start({WEXAL2_BINARY, "-n127.0.0.1"}, program.dir));
    bool serving = false;
    for (int i = 0; i < 50 && !serving; ++i) {
        Test_Udp probe;
        probe.send_to(wait_port, request);
        std::string answer;
        serving = probe.receive(answer, 200);
    }
    ASSERT_TRUE(serving) << program.p.output();
}

// A game server elsewhere: it beats and answers each query of the master
// to the socket it came from, while answering is on.
struct Real_Server {
    Private_Udp udp;
    std::string beat;
    std::string reply;
    bool answering = true;
    Real_Server(std::uint32_t ip, std::string heartbeat, std::string answer)
        : udp(ip), beat(std::move(heartbeat)), reply(std::move(answer))
    {
    }
    // Reads what came within the time and answers the queries.
    void serve(int timeout_ms)
    {
        std::string query;
        int from_port = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (!udp.receive(query, static_cast<int>(left.count()) + 1, &from_port))
                continue;
            if (answering)
                udp.send_to(from_port, reply);
        }
    }
};

// Beats once a second (answering the queries meanwhile) until the master
// lists the server: the try at which it was listed, 0 when not in tries.
int beat_until_listed(Real_Server& s, int master, int tries)
{
    for (int t = 1; t <= tries; ++t) {
        s.udp.send_to(master, s.beat);
        s.serve(400);
        if (listed(master, s.udp.ip(), s.udp.port()))
            return t;
        s.serve(600);
    }
    return 0;
}

std::string masters_ini(int qw, int q2)
{
    return "QW_MASTER=yes\nQ2_MASTER=yes\nQW_MASTERPORT=" + std::to_string(qw) + "\nQ2_MASTERPORT=" +
           std::to_string(q2) + "\n";
}

// The range the system picks ports from for port-0 binds.
std::pair<int, int> ephemeral_ports()
{
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    f >> low >> high;
    return {low, high};
}

// Forged datagrams from ever new sources (10.sub.x.y) at about per_second,
// in a thread of its own until stopped.
class Flood {
public:
    Flood(int sub, int port, std::string payload, int per_second)
        : thread_([this, sub, port, payload, per_second] {
              Forger forger;
              std::uint32_t n = 0;
              while (!stop_) {
                  for (int i = 0; i < per_second / 100; ++i, ++n)
                      forger.send(private_ip(sub, static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)),
                                  static_cast<int>(1024 + n % 60000), port, payload);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

class MastersForgers : public testing::Test {
protected:
    void SetUp() override
    {
        if (!enter_private_network() || !Forger().ready())
            GTEST_SKIP() << "no network namespace or raw socket here";
    }
    // The program with the QuakeWorld and Quake 2 masters, on qw and q2.
    void start_masters(const std::string& name)
    {
        start_program(program, name, masters_ini(qw, q2), qw, "c\n");
    }
    const int qw = free_udp_port(), q2 = free_udp_port();
    Program program;
};

// A QuakeWorld shutdown forged with a listed server's address: the server
// is asked and keeps its row while it answers; a server that has really
// gone (it no longer answers) is freed after the same shutdown.
TEST_F(MastersForgers, ShutdownFromElsewhereFreesOnlyASilentServer)
{
    start_masters("masters_forged_shutdown");
    if (HasFatalFailure())
        return;
    Real_Server running(private_ip(0, 0, 2), "a\n", ff + "n\\hostname\\running\n");
    Real_Server gone(private_ip(0, 0, 3), "a\n", ff + "n\\hostname\\gone\n");
    ASSERT_GT(beat_until_listed(running, qw, 10), 0);
    ASSERT_GT(beat_until_listed(gone, qw, 10), 0);
    gone.answering = false;
    Forger forger;
    forger.send(running.udp.ip(), running.udp.port(), qw, "C\n");
    forger.send(gone.udp.ip(), gone.udp.port(), qw, "C\n");
    // The master's checks last a few seconds.
    for (int i = 0; i < 6; ++i) {
        running.serve(500);
        gone.serve(500);
    }
    EXPECT_TRUE(listed(qw, running.udp.ip(), running.udp.port())) << testing::PrintToString(list_of(qw));
    EXPECT_FALSE(listed(qw, gone.udp.ip(), gone.udp.port())) << testing::PrintToString(list_of(qw));
}

// A forged heartbeat followed by the status answer from the same forged
// source to every port the system may have picked for the master's query:
// the forger is not listed (QuakeWorld and Quake 2), and a real server
// beating afterwards still is.
TEST_F(MastersForgers, PortSweepListsNoForger)
{
    start_masters("masters_port_sweep");
    if (HasFatalFailure())
        return;
    struct Game {
        const char* name;
        int master;
        std::string heartbeat;
        std::string answer;
    };
    const Game games[] = {
        {"qw", qw, "a\n", ff + "n\\hostname\\forged\n"},
        {"q2", q2, ff + "heartbeat\n\\hostname\\forged\n", ff + "print\n\\hostname\\forged\n"},
    };
    const auto [low, high] = ephemeral_ports();
    Forger forger;
    int host = 50;
    for (const Game& g : games) {
        SCOPED_TRACE(g.name);
        const std::uint32_t ip = private_ip(0, 0, host++);
        forger.send(ip, 27500, g.master, g.heartbeat);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int port = low; port <= high; ++port)
            forger.send(ip, 27500, port, g.answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(listed(g.master, ip, 27500)) << testing::PrintToString(list_of(g.master));
        Real_Server real(private_ip(0, 0, host++), g.heartbeat, g.answer);
        EXPECT_GT(beat_until_listed(real, g.master, 10), 0);
    }
}

// Heartbeats forged from 63 other ports of a server's address: the server
// at its own port is still asked and listed at once.
TEST_F(MastersForgers, ForgedHeartbeatsFromOtherPortsDoNotKeepAServerOff)
{
    start_masters("masters_other_ports");
    if (HasFatalFailure())
        return;
    Real_Server server(private_ip(0, 0, 6), "a\n", ff + "n\\hostname\\real\n");
    Forger forger;
    for (int port = 1000; port < 1063; ++port)
        forger.send(server.udp.ip(), port, qw, "a\n");
    server.serve(200);
    const int at = beat_until_listed(server, qw, 5);
    EXPECT_GT(at, 0);
    EXPECT_LE(at, 2);
}

// Floods from ever new forged sources, heartbeats and list requests at
// about a thousand a second each: real servers elsewhere that beat once a
// second are listed by their second heartbeat or so, and a browser
// elsewhere is answered at its first or second request every time.
TEST_F(MastersForgers, FloodsOfNewSourcesLeaveReturningOnesServed)
{
    start_masters("masters_floods");
    if (HasFatalFailure())
        return;
    Flood heartbeats(1, qw, "a\n", 1000);
    Flood lists(2, qw, "c\n", 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<std::unique_ptr<Real_Server>> servers;
    for (int i = 0; i < 8; ++i)
        servers.push_back(std::make_unique<Real_Server>(private_ip(0, 0, 10 + i), "a\n", ff + "n\\hostname\\x\n"));
    // All beat once a second and answer; each is listed within a few tries.
    int listed_servers = 0;
    std::vector<bool> done(servers.size());
    for (int round = 0; round < 6 && listed_servers < static_cast<int>(servers.size()); ++round) {
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (!done[i])
                servers[i]->udp.send_to(qw, servers[i]->beat);
        for (int wait = 0; wait < 10; ++wait)
            for (auto& s : servers)
                s->serve(10);
        const std::string list = list_of(qw);
        for (std::size_t i = 0; i < servers.size(); ++i)
            if (!done[i] && list.find(entry(servers[i]->udp.ip(), servers[i]->udp.port())) != std::string::npos) {
                done[i] = true;
                ++listed_servers;
            }
    }
    EXPECT_EQ(listed_servers, static_cast<int>(servers.size()));

    // A browser elsewhere, eight times: answered at once or when it asks again.
    Private_Udp browser(private_ip(0, 0, 30));
    int answered = 0;
    for (int round = 0; round < 8; ++round) {
        bool got = false;
        for (int attempt = 0; attempt < 2 && !got; ++attempt) {
            browser.send_to(qw, "c\n"s);
            std::string answer;
            got = browser.receive(answer, 500) && answer.rfind(ff + "d\n", 0) == 0;
        }
        answered += got ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(answered, 8);
}

// The proxy's own answers: a flood of status queries from ever new forged
// sources leaves quakestat elsewhere answered each time, and the rcon
// refusal, longer than its request, is bounded like the status answers.
TEST_F(MastersForgers, ProxyStatusAndRconRefusalWithinTheBudgets)
{
    const int port = qw;
    start_program(program, "proxy_status_flood",
                  "QW_PROXY=yes\nQW_PROXYPORT=" + std::to_string(port) + "\nPUBLIC=yes\n", port,
                  ff + "status\n");
    if (HasFatalFailure())
        return;

    // 200 rcon queries of a stranger, in rounds: bounded, then still
    // answered for another.
    Private_Udp stranger(private_ip(0, 0, 40));
    int refusals = 0;
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 10; ++i)
            stranger.send_to(port, ff + "rcon secret status");
        std::string got;
        while (stranger.receive(got, round == 19 ? 300 : 20)) {
            EXPECT_EQ(got, ff + "nBad rcon_password.\n" + '\0');
            ++refusals;
            bytes += got.size();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(refusals, 1);
    EXPECT_LT(refusals, 200);
    EXPECT_LE(static_cast<double>(bytes), 2048 + 256 * (seconds + 1)) << refusals;
    Private_Udp other(private_ip(0, 0, 41));
    other.send_to(port, ff + "rcon secret status");
    std::string got;
    EXPECT_TRUE(other.receive(got, 2000));

    if (!file_exists("/usr/bin/quakestat"))
        return;
    Flood status(3, port, ff + "status\n", 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int shown = 0;
    for (int round = 0; round < 8; ++round) {
        Child_Process q;
        ASSERT_TRUE(q.start({"/usr/bin/quakestat", "-nocfg", "-srcip", "10.0.0.42", "-retry", "3", "-interval", "1",
                             "-qws", "127.0.0.1:" + std::to_string(port)},
                            program.dir));
        q.wait_exit(15000);
        shown += q.output().find("Wexal2") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(shown, 8);
}
