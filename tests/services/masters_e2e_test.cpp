// The built program with its masters enabled by the ini file: start-up
// lines, scripted heartbeats listed by quakestat, the query forms of the
// masters quakestat has no list for, the console status and the shut-down.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/process.h"

using namespace std::string_literals;

namespace {

std::string quakestat_list(const std::string& dir, const std::string& master_option, int port)
{
    Child_Process q;
    if (!q.start({"/usr/bin/quakestat", "-nocfg", master_option + ",outfile",
                  "127.0.0.1:" + std::to_string(port) + ",-"},
                 dir))
        return "(quakestat did not start)";
    q.wait_exit(15000);
    return q.output();
}

std::string port_bytes(int port)
{
    return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

} // namespace

TEST(MastersProgram, SixMastersStartServeReportAndShutDown)
{
    std::string dir = make_test_dir("masters_program");
    const int qw = free_udp_port(), q2 = free_udp_port(), kp = free_udp_port(), q3 = free_udp_port(),
              hl = free_udp_port(), u = free_udp_port();
    write_file(dir + "/Wexal2.ini", "QW_MASTER=yes\nQ2_MASTER=yes\nKP_MASTER=yes\nQ3_MASTER=yes\nHL_MASTER=yes\n"
                                    "U_MASTER=yes\nQW_MASTERPORT=" + std::to_string(qw) + "\nQ2_MASTERPORT=" +
                                        std::to_string(q2) + "\nKP_MASTERPORT=" + std::to_string(kp) +
                                        "\nQ3_MASTERPORT=" + std::to_string(q3) + "\nHL_MASTERPORT=" +
                                        std::to_string(hl) + "\nU_MASTERPORT=" + std::to_string(u) + "\n");
    Child_Process p;
    // Bound to 127.0.0.1, which is then also the host's address in the lists.
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-v", "-n127.0.0.1"}, dir));
    const std::string started = "QW Master - initialised on Port " + std::to_string(qw) +
                                "\nQ2 Master - initialised on Port " + std::to_string(q2) +
                                "\nQ3 Master - initialised on Port " + std::to_string(q3) +
                                "\nKP Master - initialised on Port " + std::to_string(kp) +
                                "\nUR Master - initialised on Port " + std::to_string(u) +
                                "\nHL Master - initialised on Port " + std::to_string(hl) + "\n\n";
    ASSERT_TRUE(p.wait_for_output(started, 10000)) << p.output();

    // Game servers' heartbeats; each master answers its list request once it
    // has the server.
    Test_Udp server;
    const std::string server_entry = "\x7f\x00\x00\x01"s + port_bytes(server.port());
    struct Heartbeat {
        int port;
        std::string packet;
        std::string log;
        std::string query;   // how the master's query about a new server begins
        std::string status;  // the server's answer to it
    };
    const std::string ff = "\xff\xff\xff\xff";
    const Heartbeat heartbeats[] = {
        {qw, "a\n\x00\x01"s, "QW Heartbeat (new)\n", ff + "status\n", ff + "n\\hostname\\test\n"},
        {q2, ff + "heartbeat\n\\hostname\\test\n", "Q2 Heartbeat (new)\n", ff + "status\n",
         ff + "print\n\\hostname\\test\n"},
        {kp, ff + "heartbeat\n", "KP Heartbeat (new)\n", ff + "status\n", ff + "print\n\\hostname\\test\n"},
        {hl, "q\x01", "HL Heartbeat (new)\n", ff + "TSource Engine Query\0"s, ff + "I\x30test\0"s},
        // The heartbeat names the server's query port: here its own.
        {u, "\\heartbeat\\" + std::to_string(server.port()) + "\\gamename\\unreal\\", "Unreal Heartbeat (new)\n",
         "\\status\\", "\\gamename\\unreal\\final\\"},
    };
    // A master binds its socket in its own thread, after its line is out:
    // the first heartbeat is sent again until it is logged.
    for (const Heartbeat& h : heartbeats) {
        const std::string logged = "127.0.0.1       : " + std::to_string(server.port()) + " : " + h.log;
        bool seen = false;
        for (int i = 0; i < 20 && !seen; ++i) {
            server.send_to(h.port, h.packet);
            // The master asks from a socket of its own; the answer goes there.
            std::string query;
            int from_port = 0;
            if (server.receive(query, 250, &from_port) && query == h.query)
                server.send_to(from_port, h.status);
            seen = p.wait_for_output(logged, 250);
        }
        EXPECT_TRUE(seen) << h.log;
    }

    // quakestat reads the QuakeWorld and Quake 2 lists.
    const std::string listed = " 127.0.0.1:" + std::to_string(server.port());
    std::string qw_list = quakestat_list(dir, "-qwm", qw);
    EXPECT_NE(qw_list.find("qws" + listed), std::string::npos) << qw_list;
    std::string q2_list = quakestat_list(dir, "-q2m", q2);
    EXPECT_NE(q2_list.find("q2s" + listed), std::string::npos) << q2_list;

    // Kingpin, Half-Life and Unreal: the "query" form.
    Test_Udp browser;
    for (int port : {kp, hl, u}) {
        browser.send_to(port, "query"s);
        std::string answer;
        ASSERT_TRUE(browser.receive(answer, 5000)) << port;
        EXPECT_EQ(answer, "\xff\xff\xff\xffservers "s + server_entry) << port;
    }
    // Pings of Quake 2 and Unreal servers.
    browser.send_to(q2, "\xff\xff\xff\xffping"s);
    std::string ack;
    ASSERT_TRUE(browser.receive(ack, 5000));
    EXPECT_EQ(ack, "\xff\xff\xff\xff"s + "ack");

    p.write_input("s\n");
    // quakestat may have asked twice; the other counts are exact.
    const std::string status =
        "\n]QW Master  Port    : " + std::to_string(qw) + "\n]registered Servers : 1, served Requests    : ";
    ASSERT_TRUE(p.wait_for_output(status, 5000)) << p.output();
    const std::string rest =
        "\n]Q2 Master Port     : " + std::to_string(q2) + "\n]registered Servers : 1, served Requests    : ";
    const std::string exact =
        "\n]KP Master Port     : " + std::to_string(kp) + "\n]registered Servers : 1, served Requests    : 1\n" +
        "\n]Q3 Master  Port    : " + std::to_string(q3) + "\n]registered Servers : 0, served Requests    : 0\n" +
        "\n]HL Master  Port    : " + std::to_string(hl) + "\n]registered Servers : 1, served Requests    : 1\n\n";
    EXPECT_TRUE(p.wait_for_output(exact, 5000)) << p.output();
    EXPECT_NE(p.output().find(rest), std::string::npos) << p.output();

    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(15000), 0);
    const std::string& out = p.output();
    std::size_t thanx = out.find("\nthanx for using Wexal2!\n");
    ASSERT_NE(thanx, std::string::npos) << out;
    // The waited-for masters have ended before the last line.
    for (const char* line : {"QW Master shutdown\n", "Q2 Master shutdown\n", "KP Master shutdown\n",
                             "Q3 Master shutdown\n", "HL Master shutdown\n"}) {
        std::size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_LT(at, thanx) << line;
    }
}

// The blank line behind the masters' lines comes only with one of the
// QuakeWorld, Quake 2, Quake 3, Kingpin or Half-Life masters.
TEST(MastersProgram, UnrealAloneHasNoBlankLine)
{
    std::string dir = make_test_dir("masters_unreal");
    const int u = free_udp_port();
    write_file(dir + "/Wexal2.ini", "U_MASTER=yes\nU_MASTERPORT=" + std::to_string(u) + "\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-n127.0.0.1"}, dir));
    ASSERT_TRUE(p.wait_for_output("UR Master - initialised on Port " + std::to_string(u) + "\n", 10000))
        << p.output();
    p.write_input("s\n");
    // The status report shows no Unreal master.
    ASSERT_TRUE(p.wait_for_output("started on ", 5000));
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(15000), 0);
    const std::string& out = p.output();
    std::size_t line = out.find("UR Master - initialised on Port " + std::to_string(u) + "\n");
    ASSERT_NE(line, std::string::npos);
    std::size_t behind = line + ("UR Master - initialised on Port " + std::to_string(u) + "\n").size();
    // Next comes the status report's own first newline, not a blank line.
    EXPECT_EQ(out.substr(behind, 3), "\n]W") << out;
    EXPECT_EQ(out.find("UR Master  Port"), std::string::npos);
    EXPECT_EQ(out.find("Master Port"), std::string::npos);
}
