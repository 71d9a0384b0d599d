// The built program's masters under hostile senders on 127.0.0.1: forgers
// who never read what the master sends (other loopback addresses stand for
// other hosts), floods of heartbeats and of list requests, and a banned
// heartbeat; scripted servers that read and answer as real ones do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

using namespace std::string_literals;

namespace {

const std::string ff = "\xff\xff\xff\xff";
// A master asks a new server twice, from two sockets of its own.
constexpr int queries_per_check = 2;

std::string entry(int host, int port)
{
    return "\x7f\x00\x00"s + static_cast<char>(host) + static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF);
}

// The list a browser on this host (127.0.0.1) gets for "c\n".
std::string list_of(int master)
{
    Test_Udp browser;
    browser.send_to(master, "c\n"s);
    std::string answer;
    return browser.receive(answer, 2000) ? answer : "(no answer)";
}

// A game server that reads the master's queries (two, each from a socket
// of its own) and answers each to the socket it came from; true once the
// master has asked twice and been answered.
bool answer_query(Test_Udp& server, int master, const std::string& query_start, const std::string& reply)
{
    for (int i = 0; i < 2; ++i) {
        std::string query;
        int from_port = 0;
        if (!server.receive(query, 300, &from_port) || query.rfind(query_start, 0) != 0)
            return false;
        // The query comes from a socket of its own, not the master's.
        EXPECT_NE(from_port, master);
        server.send_to(from_port, reply);
    }
    return true;
}

struct Program {
    Child_Process p;
    std::string dir;
};

// The program with the masters of the ini lines, each answering lists.
void start_masters(Program& program, const std::string& name, const std::string& ini, const std::vector<int>& ports,
                   const std::string& banip = "")
{
    program.dir = make_test_dir(name);
    write_file(program.dir + "/Wexal2.ini", ini);
    if (!banip.empty())
        write_file(program.dir + "/banip.ini", banip);
    ASSERT_TRUE(program.p.start({WEXAL2_BINARY, "-v", "-n127.0.0.1"}, program.dir));
    for (int port : ports) {
        bool serving = false;
        for (int i = 0; i < 40 && !serving; ++i)
            serving = list_of(port) != "(no answer)";
        ASSERT_TRUE(serving) << port << program.p.output();
    }
}

int drain(Test_Udp& socket, const std::string& start)
{
    int n = 0;
    std::string got;
    while (socket.receive(got, 0))
        n += got.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace

// A blind forger's heartbeat and status answer list no address in any
// game; a server that reads the query and answers it is listed. A flood of
// heartbeats brings one query per waiting server, from two addresses of one
// /24 as from a hundred.
TEST(MastersHostile, BlindForgersAreNotListedRealServersAre)
{
    const int qw = free_udp_port(), q2 = free_udp_port(), kp = free_udp_port(), hl = free_udp_port(),
              u = free_udp_port();
    Program program;
    start_masters(program, "masters_forged",
                  "QW_MASTER=yes\nQ2_MASTER=yes\nKP_MASTER=yes\nHL_MASTER=yes\nU_MASTER=yes\nQW_MASTERPORT=" +
                      std::to_string(qw) + "\nQ2_MASTERPORT=" + std::to_string(q2) + "\nKP_MASTERPORT=" +
                      std::to_string(kp) + "\nHL_MASTERPORT=" + std::to_string(hl) +
                      "\nU_MASTERPORT=" + std::to_string(u) + "\n",
                  {qw, q2, kp, hl, u});
    if (HasFatalFailure())
        return;

    struct Game {
        const char* name;
        int master;
        std::string heartbeat;  // "%d": the server's own port (Unreal names its query port)
        std::string forged;     // what a blind forger sends as the status answer
        std::string query;      // how the master's query begins
        std::string reply;      // the real server's answer
    };
    const Game games[] = {
        {"qw", qw, "a\n", ff + "n\\hostname\\forged\n", ff + "status\n", ff + "n\\hostname\\real\n"},
        {"q2", q2, ff + "heartbeat\n\\hostname\\x\n", ff + "print\n\\hostname\\forged\n", ff + "status\n",
         ff + "print\n\\hostname\\real\n"},
        {"kp", kp, ff + "heartbeat\n", ff + "print\n\\hostname\\forged\n", ff + "status\n",
         ff + "print\n\\hostname\\real\n"},
        {"hl", hl, "q\x01", ff + "I\x30x\0"s, ff + "TSource Engine Query", ff + "I\x30real\0"s},
        {"unreal", u, "\\heartbeat\\%d\\gamename\\unreal\\", "\\gamename\\unreal\\", "\\status\\",
         "\\gamename\\unreal\\hostname\\real\\final\\"},
    };
    for (const Game& g : games) {
        SCOPED_TRACE(g.name);
        {
            // Twenty forgers on other hosts: heartbeat, then the answer the
            // master would wait for, sent blind to the master's port.
            std::vector<std::unique_ptr<Test_Udp>> forgers;
            for (int host = 10; host < 30; ++host) {
                forgers.push_back(std::make_unique<Test_Udp>(0, host));
                std::string beat = g.heartbeat;
                if (const std::size_t at = beat.find("%d"); at != std::string::npos)
                    beat.replace(at, 2, std::to_string(forgers.back()->port()));
                forgers.back()->send_to(g.master, beat);
                forgers.back()->send_to(g.master, g.forged);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (auto& f : forgers)
                f->send_to(g.master, g.forged);
        }
        Test_Udp server(0, 2);
        std::string beat = g.heartbeat;
        if (const std::size_t at = beat.find("%d"); at != std::string::npos)
            beat.replace(at, 2, std::to_string(server.port()));
        bool answered = false;
        for (int i = 0; i < 20 && !answered; ++i) {
            server.send_to(g.master, beat);
            answered = answer_query(server, g.master, g.query, g.reply);
        }
        EXPECT_TRUE(answered);
        // Only the real server is listed.
        std::string list;
        for (int i = 0; i < 20 && list != ff + "d\n" + entry(2, server.port()); ++i) {
            list = list_of(g.master);
            if (list != ff + "d\n" + entry(2, server.port()))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(list, ff + "d\n" + entry(2, server.port())) << testing::PrintToString(list);
    }

    // A forger whose heartbeat names 127.0.0.30 learns where the queries
    // came from (as a sweep would) and answers them from another address:
    // only answers from the address asked count, so 127.0.0.30 is not
    // listed, and a server that answers them itself is.
    for (const bool own_answer : {false, true}) {
        SCOPED_TRACE(own_answer);
        Test_Udp named(0, own_answer ? 32 : 30), elsewhere(0, 31);
        std::vector<int> ports;
        for (int i = 0; i < 20 && ports.empty(); ++i) {
            named.send_to(qw, "a\n"s);
            std::string query;
            int from_port = 0;
            while (named.receive(query, 300, &from_port))
                ports.push_back(from_port);
        }
        ASSERT_EQ(ports.size(), static_cast<std::size_t>(queries_per_check));
        for (int port : ports)
            (own_answer ? named : elsewhere).send_to(port, ff + "n\\hostname\\forged\n");
        const std::string named_entry = entry(own_answer ? 32 : 30, named.port());
        std::string list;
        for (int i = 0; i < 10; ++i) {
            list = list_of(qw);
            if ((list.find(named_entry) != std::string::npos) == own_answer)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(list.find(named_entry) != std::string::npos, own_answer) << testing::PrintToString(list);
    }

    // 1,000 heartbeats from two addresses of one /24 that read: one check
    // (its two queries) each while it waits.
    {
        Test_Udp a(0, 40), b(0, 41);
        for (int i = 0; i < 500; ++i) {
            a.send_to(qw, "a\n"s);
            b.send_to(qw, "a\n"s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int from_a = drain(a, ff + "status\n"), from_b = drain(b, ff + "status\n");
        EXPECT_GE(from_a + from_b, 1);
        EXPECT_LE(from_a, queries_per_check);
        EXPECT_LE(from_b, queries_per_check);
    }
    // From a hundred addresses, ten heartbeats each: at most one check each.
    {
        std::vector<std::unique_ptr<Test_Udp>> senders;
        for (int host = 0; host < 100; ++host)
            senders.push_back(std::make_unique<Test_Udp>(0, 0x100 + host));
        for (int round = 0; round < 10; ++round)
            for (auto& s : senders)
                s->send_to(qw, "a\n"s);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        int queries = 0, most = 0;
        for (auto& s : senders) {
            const int n = drain(*s, ff + "status\n");
            queries += n;
            most = std::max(most, n);
        }
        EXPECT_GE(queries, 1);
        EXPECT_LE(most, queries_per_check);
        EXPECT_LE(queries, 100 * queries_per_check);
    }
    program.p.write_input("q\n");
    EXPECT_EQ(program.p.wait_exit(15000), 0);
}

// List answers: a source that has not shown it receives gets no more than
// two lists a minute; a flood of requests from this host is answered only
// within its budget of bytes while a listed server's address still gets the
// list; a banned heartbeat gets no text back.
TEST(MastersHostile, ListAnswersAreBudgeted)
{
    const int qw = free_udp_port();
    Program program;
    start_masters(program, "masters_lists",
                  "QW_MASTER=yes\nMASTERFIREWALL=yes\nQW_MASTERPORT=" + std::to_string(qw) + "\n", {qw},
                  "127.0.0.9\n");
    if (HasFatalFailure())
        return;
    // Four servers on 127.0.0.2 that answer the master's query.
    std::vector<std::unique_ptr<Test_Udp>> servers;
    std::string full = ff + "d\n";
    for (int i = 0; i < 4; ++i) {
        servers.push_back(std::make_unique<Test_Udp>(0, 2));
        bool answered = false;
        for (int t = 0; t < 20 && !answered; ++t) {
            servers.back()->send_to(qw, "a\n"s);
            answered = answer_query(*servers.back(), qw, ff + "status\n", ff + "n\\hostname\\real\n");
        }
        ASSERT_TRUE(answered) << i;
        full += entry(2, servers.back()->port());
    }
    std::string list;
    for (int i = 0; i < 20 && list != full; ++i)
        list = list_of(qw);
    ASSERT_EQ(list, full);

    // Another host that has not shown it receives gets the list, but its
    // address no more than two full answers (8 KiB) a minute however many
    // requests name it.
    Test_Udp stranger(0, 5);
    int stranger_answers = 0;
    std::size_t stranger_bytes = 0;
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 50; ++i)
            stranger.send_to(qw, "c\n"s);
        std::string got_list;
        while (stranger.receive(got_list, round == 7 ? 500 : 50)) {
            EXPECT_EQ(got_list, full);
            ++stranger_answers;
            stranger_bytes += got_list.size();
        }
    }
    EXPECT_GE(stranger_answers, 1);
    EXPECT_LT(stranger_answers, 400);
    EXPECT_LE(stranger_bytes, 8192u + 8192u / 60 * 3) << stranger_answers;

    // A thousand requests from this host in paced rounds: answered within
    // its budget of 16 KiB and 1 KiB a second, not in full.
    Test_Udp flood;
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    int answers = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 50; ++i)
            flood.send_to(qw, "c\n"s);
        std::string got;
        while (flood.receive(got, 100)) {
            bytes += got.size();
            ++answers;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(answers, 1000);
    EXPECT_LE(static_cast<double>(bytes), 16384 + 1024 * (seconds + 1)) << answers;
    // A listed server's address has a budget of its own.
    std::string own;
    servers.front()->send_to(qw, "c\n"s);
    ASSERT_TRUE(servers.front()->receive(own, 2000));
    EXPECT_EQ(own, full);

    // A banned heartbeat: no text back, no row.
    Test_Udp banned(0, 9);
    banned.send_to(qw, "a\n"s);
    std::string refusal;
    EXPECT_FALSE(banned.receive(refusal, 1000)) << testing::PrintToString(refusal);
    servers.front()->send_to(qw, "c\n"s);
    ASSERT_TRUE(servers.front()->receive(own, 2000));
    EXPECT_EQ(own, full);
    program.p.write_input("q\n");
    EXPECT_EQ(program.p.wait_exit(15000), 0);
}
