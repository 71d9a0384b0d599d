// The real program against real peers: quakestat reads the proxy's status
// and rules and finds it on the proxy's own masters through its
// heartbeats; a fake game started by the proxy gets its arguments unchanged,
// the scripted client signs on through the proxy to mvdsv, and with EXIT=yes
// the proxy ends when the game does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/mvdsv.h"
#include "support/process.h"
#include "support/qw_client.h"

namespace {

const char* const quakestat = "/usr/bin/quakestat";

std::string run_quakestat(const std::vector<std::string>& args)
{
    Child_Process q;
    std::vector<std::string> argv = {quakestat, "-nocfg"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!q.start(argv, make_test_dir("quakestat_public"), false))
        return "(quakestat did not start)";
    q.wait_exit(15000);
    return q.output();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program in a fresh folder with an ini file; true once its lines up
// to `ready` are printed.
bool start_program(Child_Process& p, const std::string& dir, const std::string& ini,
                   const std::vector<std::string>& options, const std::string& ready)
{
    write_file(dir + "/proxy.ini", ini);
    std::vector<std::string> argv = {WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"};
    argv.insert(argv.end(), options.begin(), options.end());
    return p.start(argv, dir) && p.wait_for_output(ready, 10000);
}

void stop_program(Child_Process& p)
{
    if (!p.running())
        return;
    p.write_input("q\n");
    if (p.wait_exit(5000) == -1)
        p.kill_now();
}

} // namespace

TEST(PublicServerPeers, QuakestatReadsStatusRulesAndTheMasterLists)
{
    if (!file_exists(quakestat))
        GTEST_SKIP() << "qstat is not installed";
    const std::string qw = std::to_string(free_udp_port()), q2 = std::to_string(free_udp_port());
    const std::string qwm = std::to_string(free_udp_port()), q2m = std::to_string(free_udp_port());
    Child_Process proxy;
    const std::string ini = "QW_PROXY=yes\nQW_PROXYPORT=" + qw + "\nQ2_PROXY=yes\nQ2_PROXYPORT=" + q2 +
                            "\nPUBLIC=yes\nPUBLIC_IDENT=public test\nQW_MASTER=yes\nQW_MASTERPORT=" + qwm +
                            "\nQ2_MASTER=yes\nQ2_MASTERPORT=" + q2m + "\nQW_HEARTBEATIP1=127.0.0.1:" + qwm +
                            "\nQ2_HEARTBEATIP1=127.0.0.1:" + q2m + "\n";
    ASSERT_TRUE(start_program(proxy, make_test_dir("public_quakestat"), ini, {}, "Q2 Proxy - initialised on Port"))
        << proxy.output();

    const std::string qws = run_quakestat({"-R", "-qws", "127.0.0.1:" + qw});
    EXPECT_TRUE(contains(qws, "127.0.0.1:" + qw)) << qws;
    EXPECT_TRUE(contains(qws, "0/255")) << qws;
    EXPECT_TRUE(contains(qws, "Wexal2 public test")) << qws;
    EXPECT_TRUE(contains(qws, "ProxyVersion=V0.50 Linux")) << qws;

    const std::string q2s = run_quakestat({"-R", "-q2s", "127.0.0.1:" + q2});
    EXPECT_TRUE(contains(q2s, "127.0.0.1:" + q2)) << q2s;
    EXPECT_TRUE(contains(q2s, "Wexal2 public test")) << q2s;
    EXPECT_TRUE(contains(q2s, "version=V0.50 Linux")) << q2s;
    EXPECT_TRUE(contains(q2s, "protocol=34")) << q2s;

    // The first heartbeats go out with the first per-second run.
    std::string qwlist, q2list;
    for (int i = 0; i < 20; ++i) {
        qwlist = run_quakestat({"-qwm", "127.0.0.1:" + qwm});
        q2list = run_quakestat({"-q2m", "127.0.0.1:" + q2m});
        if (contains(qwlist, "QWS  127.0.0.1:" + qw) && contains(q2list, "Q2S  127.0.0.1:" + q2))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(contains(qwlist, "1 servers")) << qwlist;
    EXPECT_TRUE(contains(qwlist, "QWS  127.0.0.1:" + qw)) << qwlist;
    EXPECT_TRUE(contains(qwlist, "Wexal2 public test")) << qwlist;
    EXPECT_TRUE(contains(q2list, "1 servers")) << q2list;
    EXPECT_TRUE(contains(q2list, "Q2S  127.0.0.1:" + q2)) << q2list;
    stop_program(proxy);
}

TEST(GameLaunchPeers, FakeGameGetsItsArgumentsAndTheProxyEndsWithIt)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("launch_server", {{"hostname launched"}})) << server.output();

    const std::string dir = make_test_dir("launch_e2e");
    const std::string game = dir + "/game dir";
    mkdir(game.c_str(), 0755);
    const std::string marker = dir + "/shell_ran";
    // The fake game writes its path, folder and arguments, then runs until
    // the test lets it quit.
    write_file(game + "/fakegame",
               "#!/bin/sh\nd=$(dirname \"$0\")\n{ printf '%s\\n' \"$0\"; pwd; for a in \"$@\"; do printf '%s\\n' "
               "\"$a\"; done; } > \"$d/args.tmp\"\nmv \"$d/args.tmp\" \"$d/args\"\n"
               "i=0; while [ ! -e \"$d/quit\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
    chmod((game + "/fakegame").c_str(), 0755);

    const std::string port = std::to_string(free_udp_port());
    const std::string nasty = "Mr \"X\"; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
    const std::string ini = "QW_PROXY=yes\nQW_PROXYPORT=" + port + "\nPUBLIC=no\nQW_GAMEDIR=" + game +
                            "\nQW_GAMEEXE=fakegame\nQW_GAMEPARAMETER=-window \"+set fov 110\"\nEXIT=yes\n";
    Child_Process proxy;
    ASSERT_TRUE(start_program(proxy, dir, ini,
                              {"s1", "+set", "name", nasty, "+connect", "127.0.0.1:" + std::to_string(server.port()),
                               "+map", "box"},
                              "QW Proxy - initialised on Port"))
        << proxy.output();

    for (int i = 0; i < 100 && !file_exists(game + "/args"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string expected = game + "/fakegame\n" + game + "\n-window\n+set fov 110\n+set\nname\n" + nasty +
                                 "\n+map\nbox\n+connect\n127.0.0.1:" + port + "\n";
    EXPECT_EQ(read_file(game + "/args"), expected);
    EXPECT_FALSE(file_exists(marker));

    // The first client is connected to the server given with "+connect".
    Qw_Client_Options options;
    options.name = "launched";
    options.idle = [&] {
        server.pump();
        proxy.wait_for_output("\x01\x02never", 0, proxy.output().size());
    };
    Qw_Client player(std::stoi(port), options);
    ASSERT_TRUE(player.join(15000)) << player.rejection() << player.failure() << "\n" << proxy.output();
    EXPECT_EQ(player.serverinfo().at("hostname"), "launched");
    player.disconnect();

    // The game quits: the proxy ends in order soon after.
    write_file(game + "/quit", "");
    EXPECT_EQ(proxy.wait_exit(10000), 0) << proxy.output();
    EXPECT_TRUE(contains(proxy.output(), "thanx for using Wexal2!")) << proxy.output();
}

// A game that cannot be started ends the start-up with code 1.
TEST(GameLaunchPeers, GameThatCannotRunEndsTheStartUp)
{
    const std::string dir = make_test_dir("launch_missing");
    const std::string port = std::to_string(free_udp_port());
    write_file(dir + "/proxy.ini", "QW_PROXY=yes\nQW_PROXYPORT=" + port + "\nQW_GAMEDIR=" + dir +
                                       "\nQW_GAMEEXE=nogame\n");
    Child_Process proxy;
    ASSERT_TRUE(proxy.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1", "s1", "+map", "x y"}, dir));
    EXPECT_EQ(proxy.wait_exit(10000), 1);
    EXPECT_TRUE(contains(proxy.output(), "Error on executing 'nogame +map x y +connect 127.0.0.1:" + port + "' in '" +
                                             dir + "'!\n"))
        << proxy.output();
}
