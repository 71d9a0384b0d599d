// Runs the built program with an ini file and checks what a person sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

TEST(Startup, BannerInitLinesAndOrderlyShutdown)
{
    std::string dir = make_test_dir("startup_banner");
    write_file(dir + "/proxy.ini", "PUBLIC=no\r\nMAXCLIENTS=4\r\n");
    write_file(dir + "/banip.ini", "10.1.*\n300.1.1.1\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini"}, dir));
    ASSERT_TRUE(p.wait_for_output("Init - broadcast ip", 10000)) << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
    const std::string& out = p.output();
    EXPECT_EQ(out.rfind("\n\nWexal2 V0.50\n============\n\n", 0), 0u) << out;
    EXPECT_NE(out.find("Init - skipped line 2 of 'banip.ini': '300.1.1.1'\n"
                       "Init - 1 ips imported from 'banip.ini'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Init - file not found 'allowip.ini'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Init - reading initialisation file 'proxy.ini'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Init - local host name '"), std::string::npos) << out;
    EXPECT_NE(out.find("\n========== shutting down ==========\n\n"), std::string::npos) << out;
    EXPECT_GE(out.size(), 25u);
    EXPECT_EQ(out.substr(out.size() - 25), "\nthanx for using Wexal2!\n") << out;
}

TEST(Startup, ErrorExitsAndHelp)
{
    std::string dir = make_test_dir("startup_errors");
    write_file(dir + "/bad.ini", "FW_IPADDRESS=127.0.0.1:0\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown", {"-y"}, 1, "ERROR: unknown parameter (y)\n\n"},
        // With the console channel off, the fatal line still appears.
        {"unknown_quiet", {"-q", "-y"}, 1, "ERROR: unknown parameter (y)\n\n"},
        {"help", {"-h"}, 0, "\nhave a look at the Wexal2.htm for help on commandline switches!\n\n"},
        {"debug_file", {"-dno/such/dir/x.txt"}, 1, "error: can't open file (no/such/dir/x.txt) for write!"},
        {"ini_address", {"-ibad.ini"}, 1, "Init - reading initialisation file 'bad.ini'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {WEXAL2_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child_Process p;
        ASSERT_TRUE(p.start(argv, dir));
        EXPECT_EQ(p.wait_exit(10000), c.code);
        EXPECT_NE(p.output().find(c.expected), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("thanx"), std::string::npos);
    }
}

TEST(Startup, DuplicateIpListEntryStopsWithCodeZero)
{
    std::string dir = make_test_dir("startup_duplicate_ip");
    write_file(dir + "/banip.ini", "10.1.2.3\n");
    write_file(dir + "/allowip.ini", "10.1.2.3\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY}, dir));
    EXPECT_EQ(p.wait_exit(10000), 0);
    EXPECT_NE(p.output().find("ERROR: identic ips found in allow and ban list\n"), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find("Init - reading initialisation file"), std::string::npos);
}

TEST(Startup, AdminPasswordIsNeverShown)
{
    std::string dir = make_test_dir("startup_password");
    write_file(dir + "/Wexal2.ini", "ADMIN_PASSWORD=hunter2secret\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-v"}, dir));
    ASSERT_TRUE(p.wait_for_output("Init - broadcast ip", 10000)) << p.output();
    p.write_input("s\nq\n");
    EXPECT_EQ(p.wait_exit(15000), 0);
    EXPECT_NE(p.output().find("started on"), std::string::npos);
    EXPECT_EQ(p.output().find("hunter2secret"), std::string::npos) << p.output();
}

// FW_PROXY=yes in the ini file: the forwarding proxy's thread clears its
// flag when it sees the shut-down, so "q" ends the program in order.
TEST(Startup, ForwardingProxyKeyDoesNotStallTheShutdown)
{
    std::string dir = make_test_dir("startup_fw_proxy");
    write_file(dir + "/Wexal2.ini", "FW_PROXY=yes\nFW_LISTENPORT=0\n");
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-n127.0.0.1"}, dir));
    ASSERT_TRUE(p.wait_for_output("Init - broadcast ip", 10000)) << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0) << p.output();
    EXPECT_NE(p.output().find("FW Proxy shutdown\n"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("\nthanx for using Wexal2!\n"), std::string::npos) << p.output();
}

// Each game proxy binds its listening socket, then loads and announces its
// model and statistics tables and its port; a port that cannot be bound
// announces nothing for its game and stops the start-up.
TEST(Startup, EachGameIsAnnouncedAfterItsSocketIsBound)
{
    // The console lines of the two game proxies, in their order.
    auto proxy_lines = [](const std::string& out) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; (at = out.find("Proxy - ", at)) != std::string::npos; at += 8) {
            if (at < 3)
                continue;
            const std::string game = out.substr(at - 3, 3);
            if (game == "QW " || game == "Q2 " || game == "Q3 ")
                lines.push_back(out.substr(at - 3, out.find('\n', at) - (at - 3)));
        }
        return lines;
    };
    struct Case {
        const char* what;
        bool qw_taken;
        bool q2_taken;
    };
    const Case cases[] = {{"both bound", false, false}, {"QuakeWorld port taken", true, false},
                          {"Quake 2 port taken", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_test_dir(std::string("startup_announce_") + (c.qw_taken ? "qw" : c.q2_taken ? "q2" : "none"));
        Test_Udp qw_holder, q2_holder;
        const int qw_port = c.qw_taken ? qw_holder.port() : free_udp_port();
        int q2_port = c.q2_taken ? q2_holder.port() : free_udp_port();
        while (q2_port == qw_port)
            q2_port = free_udp_port();
        write_file(dir + "/proxy.ini", "PUBLIC=no\r\nQ3_PROXY=no\r\nQW_PROXY=yes\r\nQW_PROXYPORT=" + std::to_string(qw_port)
                                           + "\r\nQ2_PROXY=yes\r\nQ2_PROXYPORT=" + std::to_string(q2_port) + "\r\n");
        Child_Process p;
        ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
        const std::string qw_ready = "QW Proxy - initialised on Port " + std::to_string(qw_port) + "\n\n";
        const std::string q2_ready = "Q2 Proxy - initialised on Port " + std::to_string(q2_port) + "\n\n";
        if (!c.qw_taken && !c.q2_taken) {
            ASSERT_TRUE(p.wait_for_output(q2_ready, 10000)) << p.output();
            p.write_input("q\n");
        }
        p.wait_exit(10000);
        const std::string qw_init = "QW Proxy - initialised on Port " + std::to_string(qw_port);
        const std::string q2_init = "Q2 Proxy - initialised on Port " + std::to_string(q2_port);
        const std::vector<std::string> qw_lines = {"QW Proxy - Model file not found 'qwmodels.ini'",
                                                   "QW Proxy - Statistics file not found 'qwstats.ini'", qw_init};
        const std::vector<std::string> q2_lines = {"Q2 Proxy - Model file not found 'q2models.ini'",
                                                   "Q2 Proxy - Statistics file not found 'q2stats.ini'", q2_init};
        std::vector<std::string> expected;
        if (!c.qw_taken)
            expected = qw_lines;
        if (!c.qw_taken && !c.q2_taken)
            expected.insert(expected.end(), q2_lines.begin(), q2_lines.end());
        EXPECT_EQ(proxy_lines(p.output()), expected) << p.output();
        if (c.qw_taken || c.q2_taken) {
            EXPECT_NE(p.output().find("ERROR: binding socket (port:"), std::string::npos) << p.output();
        }
    }
}
