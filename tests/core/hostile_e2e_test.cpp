// The built program under hostile senders on 127.0.0.1: a client's flood of
// name look-ups, a proxy out of descriptors, forged handshakes from many
// loopback addresses, forged heartbeats to its master and connects whose
// userinfo or numbers would break the connect the proxy sends a server.
// Each time the proxy keeps serving the real clients and servers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include "commands/dot_e2e.h"
#include "core/config.h"
#include "support/private_net.h"

namespace {

// Entries of a folder of /proc (threads in task, descriptors in fd), and
// the lowest number not among them.
struct Proc_Entries {
    int count = 0;
    int lowest_free = 0;
};

Proc_Entries proc_entries(pid_t pid, const char* folder)
{
    Proc_Entries e;
    const std::string path = "/proc/" + std::to_string(pid) + "/" + folder;
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return e;
    std::vector<bool> taken;
    while (dirent* entry = readdir(d)) {
        if (entry->d_name[0] == '.')
            continue;
        ++e.count;
        const std::size_t n = static_cast<std::size_t>(std::atoi(entry->d_name));
        if (n >= taken.size())
            taken.resize(n + 1);
        taken[n] = true;
    }
    closedir(d);
    while (static_cast<std::size_t>(e.lowest_free) < taken.size() && taken[static_cast<std::size_t>(e.lowest_free)])
        ++e.lowest_free;
    return e;
}

int threads_of(pid_t pid) { return proc_entries(pid, "task").count; }

// Sends one datagram from a fresh socket on 127.0.0.host (another loopback
// address) to a port of 127.0.0.1.
void send_from_loopback(int host, int port, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(host));
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001u);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

std::string quakestat_list(const std::string& dir, int port)
{
    Child_Process q;
    if (!q.start({"/usr/bin/quakestat", "-nocfg", "-qwm,outfile", "127.0.0.1:" + std::to_string(port) + ",-"}, dir))
        return "(quakestat did not start)";
    q.wait_exit(15000);
    return q.output();
}

bool shows_status(Child_Process& p, const std::string& line)
{
    const std::size_t mark = p.output().size();
    p.write_input("s\n");
    return p.wait_for_output(line, 5000, mark);
}

} // namespace

// A client that types ".connect NAME" and ".stopresolve" over and over has
// at most one look-up running, and the player relayed to mvdsv meanwhile
// plays on.
TEST(HostileEndToEnd, LookupFloodKeepsOneLookupPerClient)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("hostile_lookup_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_lookup_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    auto idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client_Options po;
    po.name = "player";
    po.idle = idle;
    Qw_Client player(proxy.port, po);
    ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);
    int before = begins(player);
    player.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(player, before, 10000)) << player.failure() << all_prints(player);

    Qw_Client_Options fo;
    fo.name = "flooder";
    fo.idle = idle;
    Qw_Client flooder(proxy.port, fo);
    ASSERT_TRUE(joins_proxy(flooder)) << flooder.rejection() << all_prints(flooder);

    const pid_t pid = proxy.process.pid();
    const int base = threads_of(pid);
    int most = base;
    for (int i = 0; i < 60; ++i) {
        flooder.send_command("say .c host" + std::to_string(i) + ".invalid");
        flooder.send_command("say .sr");
        flooder.run_for(20);
        player.run_for(10);
        most = std::max(most, threads_of(pid));
    }
    for (int i = 0; i < 20; ++i) {
        player.run_for(50);
        most = std::max(most, threads_of(pid));
    }
    // One look-up thread at most for the only client that looks up.
    EXPECT_LE(most, base + 1);

    // The relayed player is still served: its chat reaches the server.
    const std::size_t mark = server.output().size();
    player.send_command("say still here");
    EXPECT_TRUE(player.run_until([&] { return server.output().find("still here", mark) != std::string::npos; },
                                 5000))
        << server.output().substr(mark);
    EXPECT_FALSE(player.parse_failed()) << player.failure();
    EXPECT_TRUE(proxy.process.running());
}

// Out of descriptors, a new client is refused and the proxy serves on; once
// descriptors are free again, clients are admitted.
TEST(HostileEndToEnd, NoSocketForANewClientRefusesOnlyThatClient)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_descriptors", Proxy_Game::quakeworld)) << proxy.process.output();
    const pid_t pid = proxy.process.pid();
    Qw_Client_Options o;
    o.idle = [&] { proxy.drain(); };
    Qw_Client first(proxy.port, o);
    ASSERT_TRUE(first.connect(5000)) << first.rejection();

    // No descriptor may be opened: the limit is the lowest free number.
    rlimit saved{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(proc_entries(pid, "fd").lowest_free);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

    // The challenge still comes (it needs nothing), the connect is refused.
    Qw_Client refused(proxy.port, o);
    EXPECT_FALSE(refused.connect(5000));
    EXPECT_EQ(refused.rejection(), "\nWexal2: Sorry, no more Clients allowed!\n");
    EXPECT_TRUE(proxy.process.running());
    EXPECT_TRUE(shows_status(proxy.process, "]connected Clients  : 1\n")) << proxy.process.output();

    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
    Qw_Client late(proxy.port, o);
    EXPECT_TRUE(late.connect(5000)) << late.rejection();
    // The first client is still served.
    const int received = first.packets_received();
    first.send_command("say .xyz");
    first.run_for(500);
    EXPECT_GT(first.packets_received(), received);
}

// The forwarding proxy out of descriptors: a new sender is refused, the
// sender it relays already is served on, and once descriptors are free
// again new senders are relayed.
TEST(HostileEndToEnd, NoSocketForAForwardedSenderRefusesOnlyThatSender)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("hostile_fw_descriptors_server")) << server.output();
    std::string dir = make_test_dir("hostile_fw_descriptors");
    const int port = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=no\nQ2_PROXY=no\nPUBLIC=no\nFW_PROXY=yes\nFW_LISTENPORT=" +
                                       std::to_string(port) + "\nFW_IPADDRESS=127.0.0.1:" +
                                       std::to_string(server.port()) + "\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    ASSERT_TRUE(p.wait_for_output("FW Proxy - initialised on Port " + std::to_string(port), 10000)) << p.output();
    auto status_through = [&](Test_Udp& sock) {
        for (int i = 0; i < 3; ++i) {
            sock.send_to(port, connectionless("status\n"));
            std::string got;
            server.pump();
            if (sock.receive(got, 1000))
                return got;
        }
        return std::string();
    };
    Test_Udp first, second, third;
    ASSERT_NE(status_through(first), "");

    rlimit saved{};
    ASSERT_EQ(prlimit(p.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(proc_entries(p.pid(), "fd").lowest_free);
    ASSERT_EQ(prlimit(p.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    EXPECT_EQ(status_through(second), "");
    EXPECT_NE(status_through(first), "");
    EXPECT_TRUE(p.running());

    ASSERT_EQ(prlimit(p.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
    EXPECT_NE(status_through(third), "");
    EXPECT_NE(status_through(first), "");
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0) << p.output();
}

// Challenge requests, pings and connects with made-up challenges from a
// hundred loopback addresses leave every place free for the real clients.
TEST(HostileEndToEnd, ForgedHandshakesHoldNoPlace)
{
    std::string dir = make_test_dir("hostile_forged");
    const int port = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=yes\r\nQW_PROXYPORT=" + std::to_string(port) +
                                       "\r\nMAXCLIENTS=2\r\nPUBLIC=no\r\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    ASSERT_TRUE(p.wait_for_output("QW Proxy - initialised on Port " + std::to_string(port) + "\n\n", 10000))
        << p.output();
    for (int host = 2; host < 102; ++host) {
        send_from_loopback(host, port, connectionless("getchallenge\n"));
        send_from_loopback(host, port, connectionless("ping"));
        send_from_loopback(host, port, connectionless("connect 28 1 123456 \"\\name\\forged\"\n"));
    }
    // The proxy answers a ping once the flood is through (a datagram of
    // the flood's moment may be dropped, so it is asked again).
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i)
        answered = connectionless_query(port, "ping", "a", 1000) == "ck";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(shows_status(p, "]connected Clients  : 0\n")) << p.output();

    Qw_Client_Options o;
    o.idle = [&] { p.wait_for_output("\x01\x02never", 0, p.output().size()); };
    Qw_Client a(port, o), b(port, o);
    EXPECT_TRUE(a.connect(5000)) << a.rejection();
    EXPECT_TRUE(b.connect(5000)) << b.rejection();
    EXPECT_TRUE(shows_status(p, "]connected Clients  : 2\n")) << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
}

// Forged heartbeats from many loopback addresses and ports fill no row of
// the QuakeWorld master; a real mvdsv told "setmaster" is listed.
TEST(HostileEndToEnd, ForgedHeartbeatsLeaveRoomForARealServer)
{
    REQUIRE_MVDSV();
    if (!file_exists("/usr/bin/quakestat"))
        GTEST_SKIP() << "qstat is not installed";
    std::string dir = make_test_dir("hostile_master");
    const int master = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=no\r\nQW_MASTER=yes\r\nQW_MASTERPORT=" + std::to_string(master) +
                                       "\r\nPUBLIC=no\r\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    ASSERT_TRUE(p.wait_for_output("QW Master - initialised on Port " + std::to_string(master), 10000)) << p.output();
    // The master binds in its own thread: wait until it answers a list request.
    Test_Udp browser;
    bool answering = false;
    for (int i = 0; i < 20 && !answering; ++i) {
        browser.send_to(master, std::string("c\n"));
        std::string list;
        answering = browser.receive(list, 250);
    }
    ASSERT_TRUE(answering);
    for (int round = 0; round < 4; ++round)
        for (int host = 2; host < 202; ++host)
            send_from_loopback(host, master, std::string("a\n", 2));
    ASSERT_TRUE(shows_status(p, "]registered Servers : 0,")) << p.output();

    Mvdsv_Server server;
    Mvdsv_Options options;
    options.config_lines.push_back("setmaster 127.0.0.1:" + std::to_string(master));
    ASSERT_TRUE(server.start("hostile_master_mvdsv", options)) << server.output();
    const std::string listed = "qws 127.0.0.1:" + std::to_string(server.port());
    bool seen = false;
    for (int i = 0; i < 20 && !seen; ++i) {
        server.pump();
        seen = quakestat_list(dir, master).find(listed) != std::string::npos;
        if (!seen) {
            server.command("heartbeat");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    EXPECT_TRUE(seen) << quakestat_list(dir, master) << server.output();
    EXPECT_TRUE(shows_status(p, "]registered Servers : 1,")) << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
}

namespace {

// The qport a scripted client writes in its connect.
constexpr int hostile_qport = 4711;

// A client's connect as the proxy passes it on: the userinfo of a client
// with the extra pairs, and the numbers written the client's way.
struct Connect_Case {
    const char* what;
    std::string extra_userinfo;
    // The numbers of the client's connect from its challenge; null: the
    // usual "28 QPORT CHALLENGE ".
    std::string (*numbers)(const std::string& challenge);
    // The pairs the server gets behind the client's usual ones (before the
    // marker pair).
    std::string expected_pairs;
    // A key of them the real server must show.
    const char* server_key = "team";
};

std::string signed_numbers(const std::string& c) { return "+28 +" + std::to_string(hostile_qport) + " +" + c + " "; }
std::string blank_numbers(const std::string& c)
{
    return "  28  \t" + std::to_string(hostile_qport) + "   " + c + "  ";
}
std::string padded_numbers(const std::string& c)
{
    return "028 0" + std::to_string(hostile_qport) + " 0" + c + " ";
}

// Three pairs of 62 characters each.
std::string pads()
{
    std::string out;
    for (const char* key : {"p1", "p2", "p3"})
        out += "\\" + std::string(key) + "\\" + std::string(58, 'x');
    return out;
}

const std::vector<Connect_Case>& connect_cases()
{
    static const std::vector<Connect_Case> cases = {
        {"a quote in a key", "\\na\"me\\x\\team\\y", nullptr, "\\team\\y"},
        {"a line end in a value", "\\note\\a\nconnect\\team\\y", nullptr, "\\team\\y"},
        {"a carriage return, a tab, a control byte, a delete", "\\a\\1\r\\b\\2\t\\c\x01\\3\\d\\4\x7f\\team\\y",
         nullptr, "\\team\\y"},
        {"the game's highlighted characters stay", "\\clan\\\xd7\xe5\\team\\y", nullptr, "\\clan\\\xd7\xe5\\team\\y"},
        {"the game's gold brackets and digits stay", "\\clan\\\x10\x12\x11\\team\\y", nullptr,
         "\\clan\\\x10\x12\x11\\team\\y"},
        {"signs before the numbers", "\\team\\y", &signed_numbers, "\\team\\y"},
        {"blanks before and between the numbers", "\\team\\y", &blank_numbers, "\\team\\y"},
        {"leading zeros", "\\team\\y", &padded_numbers, "\\team\\y"},
        // The usual pairs take 55 characters and the marker pair 13: three
        // pads of 62 fill the 254 between the quotes once the refused pair
        // has made room, and the pair behind them is cut.
        {"the refused pair makes room up to the limit", "\\b\"ad\\1" + pads() + "\\team\\y", nullptr, pads(),
         "p3"},
    };
    return cases;
}

Qw_Client_Options connect_case_options(const Connect_Case& c, const std::function<void()>& idle)
{
    Qw_Client_Options o;
    o.name = "hostile";
    o.qport = hostile_qport;
    o.extra_userinfo = c.extra_userinfo;
    if (c.numbers != nullptr)
        o.connect_numbers = c.numbers;
    o.idle = idle;
    return o;
}

} // namespace

// What the proxy sends a server for a client whose userinfo holds quotes,
// line ends or control bytes, or whose numbers have signs, blanks or
// leading zeros: one quoted userinfo of clean pairs that ends in the marker
// pair, and the numbers in plain decimal.
TEST(HostileEndToEnd, ServerConnectHoldsCleanPairsAndPlainNumbers)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_connect_text", Proxy_Game::quakeworld)) << proxy.process.output();
    Test_Udp server;
    std::string connect;
    auto idle = [&] {
        std::string d;
        int from = 0;
        while (server.receive(d, 0, &from)) {
            if (d.find("getchallenge") != std::string::npos)
                server.send_to(from, connectionless("c4242"));
            else if (d.rfind("\xff\xff\xff\xff" "connect ", 0) == 0)
                connect = d.substr(4);
        }
        proxy.drain();
    };
    const std::string usual = "\\name\\hostile\\topcolor\\0\\bottomcolor\\0\\rate\\25000\\msg\\1";
    // Every case's client is one more connection of the proxy to the same
    // server, the earlier ones still in its table: each goes by a qport of
    // its own there, in plain decimal, the first by the client's own.
    std::vector<std::string> qports_used;
    for (const Connect_Case& c : connect_cases()) {
        SCOPED_TRACE(c.what);
        Qw_Client client(proxy.port, connect_case_options(c, idle));
        ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
        connect.clear();
        client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        EXPECT_TRUE(client.run_until([&] { return !connect.empty(); }, 5000)) << all_prints(client);
        const std::size_t qport_end = connect.find(' ', 11);
        ASSERT_NE(qport_end, std::string::npos) << connect;
        const std::string qport = connect.substr(11, qport_end - 11);
        EXPECT_EQ(qport, std::to_string(std::atoi(qport.c_str()))) << connect;
        if (qports_used.empty()) {
            EXPECT_EQ(qport, std::to_string(hostile_qport));
        }
        EXPECT_EQ(std::count(qports_used.begin(), qports_used.end(), qport), 0) << connect;
        qports_used.push_back(qport);
        EXPECT_EQ(connect, "connect 28 " + qport + " 4242 \"" + usual + c.expected_pairs + "\\" + Proxy_Ident + "\\" +
                               Proxy_Version + "\"\n");
        client.disconnect();
    }
}

// The same clients before a real mvdsv: each enters the world, and the
// server's userinfo of the player holds the pair behind the hostile one
// and the marker pair.
TEST(HostileEndToEnd, HostileConnectsReachMvdsvWhole)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("hostile_connect_mvdsv")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_connect_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    auto idle = [&] {
        server.pump();
        proxy.drain();
    };
    for (const Connect_Case& c : connect_cases()) {
        SCOPED_TRACE(c.what);
        Qw_Client client(proxy.port, connect_case_options(c, idle));
        ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
        const int before = begins(client);
        client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << all_prints(client);
        const std::string status = server.query_status(1000);
        const std::size_t row = status.rfind('\n', status.find("\"hostile\""));
        ASSERT_NE(row, std::string::npos) << status;
        const std::size_t mark = server.output().size();
        server.command("user " + std::to_string(std::atoi(status.c_str() + row + 1)));
        ASSERT_TRUE(server.wait_for_output(Proxy_Ident, 3000, mark)) << server.output().substr(mark);
        client.run_for(300);
        const std::string user = server.output().substr(mark);
        EXPECT_NE(user.find(std::string("] ") + c.server_key + " "), std::string::npos) << user;
        EXPECT_EQ(user.find("note"), std::string::npos) << user;
        client.disconnect();
        EXPECT_TRUE(client.run_until([&] { return !server_has_player(server, "hostile"); }, 8000));
    }
}

namespace {

// Sends per_round queries from each socket, rounds times, taking the
// answers in between; the answers' count and bytes.
struct Flood_Result {
    int answers = 0;
    std::size_t bytes = 0;
    double seconds = 0;
};
Flood_Result flood_queries(std::vector<std::unique_ptr<Test_Udp>>& sockets, int port, const std::string& query,
                           int rounds, int per_round)
{
    Flood_Result r;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round <= rounds; ++round) {
        if (round < rounds)
            for (auto& s : sockets)
                for (int i = 0; i < per_round; ++i)
                    s->send_to(port, query);
        std::this_thread::sleep_for(std::chrono::milliseconds(round < rounds ? 20 : 300));
        std::string got;
        for (auto& s : sockets)
            while (s->receive(got, 0)) {
                ++r.answers;
                r.bytes += got.size();
            }
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::string le32_bytes(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A sequenced client datagram: sequence, acknowledge, qport, messages.
std::string sequenced_datagram(std::uint32_t sequence, std::uint32_t acknowledge, int qport,
                               const std::string& messages)
{
    return le32_bytes(sequence) + le32_bytes(acknowledge) + static_cast<char>(qport & 0xFF) +
           static_cast<char>((qport >> 8) & 0xFF) + messages;
}

} // namespace

// The proxy's own status and info answers, ten to twenty times the query,
// go to one address only within its budget of bytes and to all together
// within one more: a flood from one address or from forty is not answered
// in full, and a tool asking now and then from another address still is.
TEST(HostileEndToEnd, StatusAnswersAreBudgeted)
{
    std::string dir = make_test_dir("hostile_status");
    const int qw = free_udp_port(), q2 = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=yes\r\nQW_PROXYPORT=" + std::to_string(qw) + "\r\nQ2_PROXY=yes\r\n" +
                                       "Q2_PROXYPORT=" + std::to_string(q2) + "\r\nPUBLIC=yes\r\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    ASSERT_TRUE(p.wait_for_output("Q2 Proxy - initialised on Port " + std::to_string(q2), 10000)) << p.output();
    struct Case {
        int port;
        std::string query;
        std::string reply_start;
    };
    const Case cases[] = {
        {qw, connectionless("status\n"), connectionless("n")},
        {q2, connectionless("status"), connectionless("print\n")},
        {q2, connectionless("info 34"), connectionless("info\n")},
    };
    int host = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::unique_ptr<Test_Udp>> one;
        one.push_back(std::make_unique<Test_Udp>(0, host++));
        const Flood_Result r = flood_queries(one, c.port, c.query, 20, 10);
        EXPECT_GE(r.answers, 1);
        EXPECT_LT(r.answers, 200);
        EXPECT_LE(static_cast<double>(r.bytes), 2048 + 256 * (r.seconds + 1)) << r.answers;
        // A tool on another address asking once is answered.
        Test_Udp tool(0, host++);
        tool.send_to(c.port, c.query);
        std::string got;
        ASSERT_TRUE(tool.receive(got, 2000));
        EXPECT_EQ(got.rfind(c.reply_start, 0), 0u);
    }
    // Forty addresses, twenty queries each: all answers together stay
    // within the proxy's budget.
    std::vector<std::unique_ptr<Test_Udp>> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back(std::make_unique<Test_Udp>(0, 0x200 + i));
    const Flood_Result all = flood_queries(forty, qw, connectionless("status\n"), 20, 1);
    EXPECT_LT(all.answers, 40 * 20);
    EXPECT_LE(static_cast<double>(all.bytes), 16384 + 8192 * (all.seconds + 1));
    // Once the flood is over, a browser asking now and then is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Test_Udp browser(0, 0x300);
    browser.send_to(qw, connectionless("status\n"));
    std::string got;
    EXPECT_TRUE(browser.receive(got, 2000));
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
}

namespace {

// A player of qport 4711 who runs the proxy's console dry as he plays.
Qw_Client_Options player_4711(Proxy_Process& proxy)
{
    Qw_Client_Options o;
    o.name = "player";
    o.qport = 4711;
    o.idle = [&proxy] { proxy.drain(); };
    return o;
}

// The proxy answers every packet of a client with it alone: the player
// runs for the time and gets an answer to at least half of his packets.
void expect_answers_alone(Qw_Client& player, int ms)
{
    const std::uint32_t sent_before = player.outgoing_sequence();
    const int answers_before = player.packets_received();
    player.run_for(ms);
    const int sent = static_cast<int>(player.outgoing_sequence() - sent_before);
    const int answers = player.packets_received() - answers_before;
    EXPECT_GE(answers * 2, sent) << answers << " answers to " << sent << " packets";
}

} // namespace

// Datagrams from the player's own address and port with another qport, as
// a sender who knows only the address writes them: one numbered far ahead
// of the player's packets (which would have the proxy drop all of his as
// old), one with his next number carrying "drop". The player with the
// proxy alone keeps his answers and his place, and his commands run.
TEST(HostileEndToEnd, ForgedSequencedDatagramsFromThePlayersAddressChangeNothing)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_sequence", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client player(proxy.port, player_4711(proxy));
    ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);

    player.send_raw(sequenced_datagram(0x80000000u | 0x7FFFFFF0u, 0, 4712, std::string("\x01", 1)));
    player.send_raw(sequenced_datagram(player.outgoing_sequence(), 0, 4712, std::string("\x04" "drop\0", 6)));
    EXPECT_TRUE(listed(player, list_row("player", 1, "Connected   P"))) << all_prints(player);
    expect_answers_alone(player, 500);
    // A new handshake of his own gets its challenge.
    const int challenges = player.challenges_received();
    player.send_raw(connectionless("getchallenge\n"));
    EXPECT_TRUE(player.run_until([&] { return player.challenges_received() > challenges; }, 3000));
    EXPECT_FALSE(player.parse_failed()) << player.failure();
}

// A client's answer to mvdsv's "cmd pext" that lists extensions behind a
// tab, a blank or another byte below it, or with its name in quotes: mvdsv
// splits it into words and takes the extensions (directly, its serverdata comes in the extended
// form, which a protocol 28 reader cannot read). Through the proxy mvdsv
// hears "pext" alone and the player enters its world in protocol 28.
TEST(HostileEndToEnd, ExtensionAnswersWithOtherBlanksReachMvdsvWithoutExtensions)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("hostile_pext_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_pext_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    auto idle = [&] {
        server.pump();
        proxy.drain();
    };
    const std::string extensions = "0x58455446\t0xffffffff";
    Qw_Client_Options direct_options;
    direct_options.name = "direct";
    direct_options.pext_answer = "pext\t" + extensions;
    direct_options.idle = idle;
    Qw_Client direct(server.port(), direct_options);
    ASSERT_TRUE(direct.connect(5000)) << direct.rejection();
    direct.run_until([&] { return direct.parse_failed() || direct.in_game(); }, 10000);
    // The control: directly the extensions are taken.
    EXPECT_TRUE(direct.parse_failed()) << "direct client entered the world";
    direct.disconnect();

    for (const std::string& answer : {"pext\t" + extensions, " pext " + extensions, "\tpext\r" + extensions,
                                      "\"pext\" " + extensions, "\"pext\"" + extensions}) {
        SCOPED_TRACE(answer);
        Qw_Client_Options o;
        o.name = "relayed";
        o.pext_answer = answer;
        o.idle = idle;
        Qw_Client client(proxy.port, o);
        ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
        const int before = begins(client);
        client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        EXPECT_TRUE(enters_world(client, before, 10000)) << client.failure() << all_prints(client);
        EXPECT_NE(std::find(client.commands_sent().begin(), client.commands_sent().end(), answer),
                  client.commands_sent().end());
        client.disconnect();
        EXPECT_TRUE(client.run_until([&] { return !server_has_player(server, "relayed"); }, 8000));
    }
}

// A player whose ".connect" went to an address where no server answers
// shakes hands anew from the same port (the game started again, or its own
// reconnect): his getchallenge is answered, and his connect takes him back
// into the proxy's world as a new client, the dead connect ended with the
// old profile. Before that, a connect from his address with a challenge
// that sender could not read changes nothing.
TEST(HostileEndToEnd, NewHandshakeWhileConnectingToADeadServerStartsAfresh)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hostile_new_handshake", Proxy_Game::quakeworld)) << proxy.process.output();
    Test_Udp dead;  // takes every datagram and answers none
    Qw_Client_Options o;
    o.name = "player";
    o.qport = 4711;
    o.idle = [&] {
        std::string d;
        while (dead.receive(d, 0)) {
        }
        proxy.drain();
    };
    Qw_Client player(proxy.port, o);
    ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);
    const std::size_t from = player.prints().size();
    const std::string dead_address = "127.0.0.1:" + std::to_string(dead.port());
    player.send_command("say .connect " + dead_address);
    ASSERT_TRUE(player.wait_for_print(coloured("connecting Server " + dead_address + "\n"), 5000, from))
        << all_prints(player);

    // A connect with a made-up challenge from his address and port.
    player.send_raw(connectionless("connect 28 4711 12345 \"\\name\\forged\"\n"));
    EXPECT_TRUE(listed(player, list_row("player", 1, "Connecting  S"))) << all_prints(player);

    ASSERT_TRUE(player.restart(5000)) << player.rejection();
    EXPECT_TRUE(player.wait_for_print("connected Clients", 3000, from)) << all_prints(player);
    EXPECT_TRUE(listed(player, list_row("player", 2, "Connected   P"))) << all_prints(player);
    EXPECT_TRUE(shows_status(proxy.process, "]connected Clients  : 1\n")) << proxy.process.output();
    EXPECT_FALSE(player.parse_failed()) << player.failure();
}

namespace {

constexpr std::uint32_t loopback_ip = 0x7F000001u;

// Whether any print the client got holds the text.
bool printed(const Qw_Client& c, const std::string& text)
{
    for (const Qw_Print& p : c.prints())
        if (p.text.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A player relayed to mvdsv, under a blind spoofer's datagrams in a network
// of the test's own: a sweep of qports around his from his address and
// port with numbers behind his, carrying "drop" and then ".connect BAIT";
// one datagram with his qport a few thousand ahead of his numbers, and one
// a few hundred ahead right behind one of his moves; one forged server
// datagram from mvdsv's address and port to every UDP port, numbered far
// ahead and carrying a print. After each his next few moves are answered,
// he is still on mvdsv, his chat reaches it, his client takes the server's
// packets in order and never sees the forger's text, and BAIT is never
// asked.
TEST(HostileEndToEnd, ForgedDatagramsOfARelayedPlayersStreamsChangeNothing)
{
    REQUIRE_MVDSV();
    const bool ran = run_in_private_network([] {
        Udp_Forger forger;
        ASSERT_TRUE(forger.ready());
        Mvdsv_Server server;
        ASSERT_TRUE(server.start("spoofed_relay_server")) << server.output();
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("spoofed_relay_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
        Test_Udp bait;
        int bait_datagrams = 0;
        auto idle = [&] {
            server.pump();
            proxy.drain();
            std::string d;
            while (bait.receive(d, 0))
                ++bait_datagrams;
        };
        constexpr int qport = 4711;
        // What the spoofer sends, given the player's port and his client.
        using Send = std::function<void(int player_port, const Qw_Client& player)>;
        auto from_player = [&](int player_port, std::uint32_t sequence, int q, const std::string& messages) {
            forger.send(loopback_ip, player_port, loopback_ip, proxy.port, sequenced_datagram(sequence, 0, q, messages));
        };
        auto qport_sweep_behind = [&](const std::string& messages) -> Send {
            return [&, messages](int player_port, const Qw_Client& player) {
                for (int q = qport - 128; q < qport + 128; ++q)
                    from_player(player_port, player.outgoing_sequence() - 2 - static_cast<std::uint32_t>(q & 15), q,
                                messages);
            };
        };
        struct Attack {
            const char* what;
            Send send;
        };
        const std::vector<Attack> attacks = {
            {"qports behind his numbers carrying drop", qport_sweep_behind(std::string("\x04" "drop\0", 6))},
            {"qports behind his numbers carrying .connect BAIT",
             qport_sweep_behind("\x04say .connect 127.0.0.1:" + std::to_string(bait.port()) + '\0')},
            {"his qport 3000 ahead",
             [&](int player_port, const Qw_Client& player) {
                 from_player(player_port, player.outgoing_sequence() + 3000, qport, std::string("\x01", 1));
             }},
            {"his qport 200 ahead, right behind his last move",
             [&](int player_port, const Qw_Client& player) {
                 from_player(player_port, player.outgoing_sequence() + 200, qport, std::string("\x01", 1));
             }},
            {"a server datagram to every port, far ahead",
             [&](int player_port, const Qw_Client&) {
                 const std::string forged = le32_bytes(0x40000000u) + le32_bytes(0) + std::string("\x08\x02", 2) +
                                            "FORGED by a spoofer\n" + '\0';
                 for (int port : udp_ports_in_use())
                     if (port != server.port() && port != proxy.port && port != player_port && port != bait.port())
                         forger.send(loopback_ip, server.port(), loopback_ip, port, forged);
             }},
        };
        // A player of his own for each, so that each shows alone.
        for (std::size_t i = 0; i < attacks.size(); ++i) {
            const Attack& a = attacks[i];
            SCOPED_TRACE(a.what);
            Qw_Client_Options o;
            o.name = "player" + std::to_string(i);
            o.qport = qport;
            o.idle = idle;
            Qw_Client player(proxy.port, o);
            ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);
            const int before = begins(player);
            player.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
            ASSERT_TRUE(enters_world(player, before, 10000)) << player.failure() << all_prints(player);
            player.run_for(500);
            const int answered = player.packets_received();
            a.send(local_port(player.socket()), player);
            // His next few moves are answered as before.
            const std::uint32_t next = player.outgoing_sequence();
            player.run_until(
                [&] { return player.packets_received() >= answered + 5 || player.outgoing_sequence() >= next + 40; }, 5000);
            EXPECT_GE(player.packets_received(), answered + 5)
                << "answers to his next " << player.outgoing_sequence() - next << " moves";
            const int out_of_order = player.out_of_order_packets();
            const int received = player.packets_received();
            player.run_for(1000);
            EXPECT_TRUE(chat_reaches_server(player, server, "still here " + std::to_string(i)))
                << all_prints(player);
            EXPECT_TRUE(server_has_player(server, o.name));
            EXPECT_GT(player.packets_received(), received + 10);
            EXPECT_LE(player.out_of_order_packets(), out_of_order + 2);
            EXPECT_FALSE(printed(player, "FORGED")) << all_prints(player);
            EXPECT_EQ(bait_datagrams, 0);
            EXPECT_FALSE(player.parse_failed()) << player.failure();
            player.disconnect();
            player.run_for(300);
        }
    });
    if (!ran)
        GTEST_SKIP() << "no network namespace of the test's own";
}

// With the proxy alone, a sweep of qports around the player's from his
// address and port, numbered far ahead (2^30 and 2^30 + 1, a far packet and
// one that goes on from it): nothing of it is taken, and every packet of
// his own is still answered and read.
TEST(HostileEndToEnd, FarNumbersFromThePlayersAddressDoNotLockHimOut)
{
    const bool ran = run_in_private_network([] {
        Udp_Forger forger;
        ASSERT_TRUE(forger.ready());
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("spoofed_alone_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
        const Qw_Client_Options o = player_4711(proxy);
        Qw_Client player(proxy.port, o);
        ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);
        const int player_port = local_port(player.socket());
        for (int qport = o.qport - 128; qport < o.qport + 128; ++qport)
            for (std::uint32_t sequence : {0x40000000u, 0x40000001u})
                forger.send(loopback_ip, player_port, loopback_ip, proxy.port,
                            sequenced_datagram(sequence, 0, qport, std::string("\x01", 1)));
        expect_answers_alone(player, 1000);
        EXPECT_TRUE(listed(player, list_row("player", 1, "Connected   P"))) << all_prints(player);
        EXPECT_FALSE(player.parse_failed()) << player.failure();
    });
    if (!ran)
        GTEST_SKIP() << "no network namespace of the test's own";
}
