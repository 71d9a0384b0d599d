// Masters running in this process on 127.0.0.1, with real peers: an
// OpenArena server sending Quake 3 heartbeats and quakestat reading the
// lists. quakestat is asked only for the list ("outfile" to standard
// output), so it queries no listed server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/startup.h"
#include "core/udp.h"
#include "services/masters.h"
#include "support/mvdsv.h"
#include "support/process.h"

using namespace std::string_literals;

namespace {

const char* const quakestat = "/usr/bin/quakestat";
const char* const openarena = "/usr/games/openarena-server";

u32 loopback() { return htonl(INADDR_LOOPBACK); }

// One master thread on a free port of 127.0.0.1, ended when the test ends.
class Running_Master {
public:
    Running_Master(Master_Game game, const std::string& list_request) : m_(master_rules(game))
    {
        // An earlier master of this process ended with the shut-down flag.
        wexal_shutdown = 0;
        world_ip = loopback();
        local_host_ip = loopback();
        if (host_ip == 0)
            host_ip = loopback();
        port_ = free_udp_port();
        *m_.port = static_cast<u16>(port_);
        *m_.enabled = 1;
        *m_.thread = std::thread(master_server, std::cref(m_));
        // Serving once the list request is answered.
        Test_Udp probe;
        std::string answer;
        for (int i = 0; i < 50 && !serving_; ++i) {
            probe.send_to(port_, list_request);
            serving_ = probe.receive(answer, 100);
        }
    }
    ~Running_Master()
    {
        wexal_shutdown = 1;
        if (m_.thread->joinable())
            m_.thread->join();
        // The flag ended this master only: later cases start a program
        // that is not shutting down.
        wexal_shutdown = 0;
    }
    int port() const { return port_; }
    bool serving() const { return serving_; }

private:
    const Master_Rules& m_;
    int port_ = 0;
    bool serving_ = false;
};

// The server list quakestat reads from a master ("qws 1.2.3.4:27500" lines).
std::string quakestat_list(const std::string& master_option, int port)
{
    std::string dir = make_test_dir("quakestat");
    Child_Process q;
    // (With -timeout given, this quakestat prints no list.)
    if (!q.start({quakestat, "-nocfg", master_option + ",outfile", "127.0.0.1:" + std::to_string(port) + ",-"}, dir))
        return "(quakestat did not start)";
    q.wait_exit(15000);
    return q.output();
}

// A scripted server's side of the master's check: each of the master's
// queries (one from each of its own sockets, never the master's port)
// gets the answer reply gives for it, sent back to the port it came from.
// The number of queries answered.
int answer_queries(Test_Udp& server, int master_port, const std::function<std::string(const std::string&)>& reply)
{
    int answered = 0;
    std::string query;
    int from_port = 0;
    for (int i = 0; i < master_check_queries && server.receive(query, 5000, &from_port); ++i) {
        EXPECT_NE(from_port, master_port);
        server.send_to(from_port, reply(query));
        ++answered;
    }
    return answered;
}

// Sets a value for one test and puts the old one back at its end, so that
// the cases after it in the same process run with the default.
template <typename T>
class Scoped_Value {
public:
    Scoped_Value(T& place, T value) : place_(place), saved_(place) { place_ = value; }
    ~Scoped_Value() { place_ = saved_; }
    Scoped_Value(const Scoped_Value&) = delete;
    Scoped_Value& operator=(const Scoped_Value&) = delete;

private:
    T& place_;
    T saved_;
};

bool eventually(const std::function<bool()>& condition, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

} // namespace

// A real Quake 3 protocol server's heartbeat is registered, quakestat lists
// it, and once the server stays silent past the time-out it is left out.
TEST(MastersPeers, OpenArenaHeartbeatListedByQuakestatUntilTimeOut)
{
    if (!file_exists(openarena) || !file_exists(quakestat))
        GTEST_SKIP() << "openarena-server or qstat is not installed";
    const Scoped_Value<u32> timeout(PROXY_MASTER_TIMEOUT, 2);
    Running_Master master(Master_Game::q3, "\xff\xff\xff\xffgetservers 71");
    ASSERT_TRUE(master.serving());

    std::string dir = make_test_dir("openarena");
    int server_port = free_udp_port();
    std::string master_addr = "127.0.0.1:" + std::to_string(master.port());
    Child_Process oa;
    ASSERT_TRUE(oa.start({openarena, "+set", "dedicated", "2", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                          std::to_string(server_port), "+set", "sv_master1", master_addr, "+set", "sv_master2", "",
                          "+set", "sv_master3", "", "+set", "sv_master4", "", "+set", "sv_master5", "", "+set",
                          "fs_homepath", dir, "+map", "oa_dm1"},
                         dir));
    ASSERT_TRUE(oa.wait_for_output("Sending heartbeat", 60000)) << oa.output();
    // The server's console command sends one more heartbeat at once.
    ASSERT_TRUE(eventually(
        [&] {
            if (q3_registered_servers > 0)
                return true;
            oa.write_input("heartbeat\n");
            return false;
        },
        20000))
        << oa.output();

    const std::string listed = "q3s 127.0.0.1:" + std::to_string(server_port);
    oa.write_input("heartbeat\n");
    std::string list = quakestat_list("-q3m", master.port());
    EXPECT_NE(list.find(listed), std::string::npos) << list;
    EXPECT_GE(q3_served_requests, 2);

    // No more heartbeats: out of the list after the time-out, row kept.
    EXPECT_TRUE(eventually([&] { return quakestat_list("-q3m", master.port()).find(listed) == std::string::npos; },
                           15000));
    EXPECT_EQ(q3_registered_servers, 1);
    oa.kill_now();
}

// A real QuakeWorld server told "setmaster" registers with its heartbeat,
// quakestat lists it, and its shutdown packet at "quit" frees its row.
TEST(MastersPeers, MvdsvHeartbeatListedUntilItQuits)
{
    if (!Mvdsv_Server::available() || !file_exists(quakestat))
        GTEST_SKIP() << "mvdsv, ktx or qstat is not installed";
    Running_Master master(Master_Game::qw, "c\n");
    ASSERT_TRUE(master.serving());
    Mvdsv_Server server;
    Mvdsv_Options options;
    options.config_lines.push_back("setmaster 127.0.0.1:" + std::to_string(master.port()));
    ASSERT_TRUE(server.start("masters_mvdsv", options)) << server.output();
    ASSERT_TRUE(eventually(
        [&] {
            server.pump();
            if (qw_registered_servers > 0)
                return true;
            server.command("heartbeat");
            return false;
        },
        20000))
        << server.output();
    const std::string listed = "qws 127.0.0.1:" + std::to_string(server.port());
    std::string list = quakestat_list("-qwm", master.port());
    EXPECT_NE(list.find(listed), std::string::npos) << list;

    server.stop();
    EXPECT_TRUE(eventually([&] { return quakestat_list("-qwm", master.port()).find(listed) == std::string::npos; },
                           10000));
    EXPECT_EQ(qw_registered_servers, 1);
}

// The Tribes master, which no ini key enables, switched on directly: a
// scripted server that answers the master's info request is listed by
// quakestat behind the fixed entries.
TEST(MastersPeers, TribesListReadByQuakestat)
{
    if (!file_exists(quakestat))
        GTEST_SKIP() << "qstat is not installed";
    Running_Master master(Master_Game::t, "\x10\x03\xff\xff\x00\x00"s);
    ASSERT_TRUE(master.serving());
    Test_Udp server;
    server.send_to(master.port(), "\x10\x05\x00\x00"s);
    // The master asks for the server's info from sockets of its own, with a
    // key the answer echoes.
    EXPECT_EQ(answer_queries(server, master.port(),
                             [](const std::string& query) {
                                 EXPECT_EQ(query.size(), 3u);
                                 EXPECT_EQ(query.substr(0, 1), "`");
                                 return "a"s + query.substr(1, 2) + "b";
                             }),
              master_check_queries);
    ASSERT_TRUE(eventually([] { return t_registered_servers > 0; }, 5000));
    std::string list = quakestat_list("-tbm", master.port());
    EXPECT_NE(list.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << list;
}

// A heartbeat from 127.0.0.1 is stored under the host's own address; the
// answer still goes back to the socket that asked.
TEST(MastersPeers, LoopbackSenderListedAsHostAddress)
{
    host_ip = htonl(0x7F000002);  // 127.0.0.2
    Running_Master master(Master_Game::qw, "c\n");
    ASSERT_TRUE(master.serving());
    Test_Udp server;
    server.send_to(master.port(), "a\n"s);
    // The master asks the new server for its status before it lists it,
    // from sockets of its own, where the answers go.
    EXPECT_EQ(answer_queries(server, master.port(),
                             [](const std::string& query) {
                                 EXPECT_EQ(query, "\xff\xff\xff\xffstatus\n"s);
                                 return "\xff\xff\xff\xffn\\hostname\\test\n"s;
                             }),
              master_check_queries);
    ASSERT_TRUE(eventually([] { return qw_registered_servers > 0; }, 5000));
    Test_Udp browser;
    browser.send_to(master.port(), "c\n"s);
    std::string answer;
    ASSERT_TRUE(browser.receive(answer, 5000));
    const u16 port = static_cast<u16>(server.port());
    std::string expected = "\xff\xff\xff\xff"s + "d\n" + "\x7f\x00\x00\x02"s;
    expected += static_cast<char>(port >> 8);
    expected += static_cast<char>(port & 0xFF);
    EXPECT_EQ(answer, expected);
}

// A list request is answered even when no server is listed: the bare
// Quake 3 list of no servers is an empty datagram, so the browser learns
// that the list is empty instead of waiting for an answer that never comes.
TEST(MastersPeers, EmptyBareQuake3ListIsAnswered)
{
    Running_Master master(Master_Game::q3, "c\n");
    EXPECT_TRUE(master.serving());
    EXPECT_GT(q3_served_requests, 0);
}

// Shut-down waits for the QuakeWorld, Quake 2, Kingpin, Quake 3 and
// Half-Life masters and lets the Unreal and Tribes masters end on their own.
TEST(MastersPeers, ShutdownWaitsForFiveMastersNotUnrealOrTribes)
{
    world_ip = loopback();
    host_ip = loopback();
    time_control_down = 1;
    // Flags of Unreal and Tribes that never clear do not hold shut-down up.
    u_master = 1;
    t_master = 1;
    auto unheld = std::async(std::launch::async, wait_for_service_threads);
    ASSERT_EQ(unheld.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(u_master, 1);
    EXPECT_EQ(t_master, 1);

    // A running master's flag does, until the thread ends.
    std::atomic<bool> cleared{false};
    qw_master = 1;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cleared = true;
        qw_master = 0;
    });
    auto held = std::async(std::launch::async, wait_for_service_threads);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(cleared);
    late.join();

    // Real threads: the Half-Life one is joined, the Unreal one let go.
    for (Master_Game g : {Master_Game::hl, Master_Game::u}) {
        const Master_Rules& m = master_rules(g);
        *m.port = static_cast<u16>(free_udp_port());
        *m.enabled = 1;
        *m.thread = std::thread(master_server, std::cref(m));
    }
    wexal_shutdown = 1;
    auto ended = std::async(std::launch::async, wait_for_service_threads);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(hl_master_server_pid.joinable());
    EXPECT_EQ(hl_master, 0);
    EXPECT_FALSE(u_master_server_pid.joinable());
    // The detached Unreal master still ends by itself.
    EXPECT_TRUE(eventually([] { return u_master == 0; }, 10000));
}
