// The README's quick start as a new user runs it: the command from its
// "Quick start" section, from the top of the repository, with the example
// configuration shipped there. Both game ports answer quakestat's status
// query. The proxy takes the games' usual ports, so the test runs only in
// the private network namespace of this binary, where nothing else has them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/real_clients.h"

namespace {

const char* const quakestat = "/usr/bin/quakestat";

// The words of the indented command line that follows the "## Quick start"
// heading of the README; empty when there is none.
std::vector<std::string> quick_start_command(const std::string& readme)
{
    const std::size_t section = readme.find("\n## Quick start\n");
    if (section == std::string::npos)
        return {};
    std::istringstream lines(readme.substr(section + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0)
            return {};
        if (line.rfind("    ", 0) == 0) {
            std::istringstream words(line);
            std::vector<std::string> command;
            for (std::string w; words >> w;)
                command.push_back(w);
            return command;
        }
    }
    return {};
}

std::string run_quakestat(const std::string& kind, const std::string& address)
{
    Child_Process q;
    if (!q.start({quakestat, "-nocfg", "-R", kind, address}, make_test_dir("quick_start_quakestat"), false))
        return "(quakestat did not start)";
    if (q.wait_exit(15000) == -1)
        q.kill_now();
    return q.output();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(QuickStart, TheReadmeCommandStartsBothProxiesOnTheirUsualPorts)
{
    const std::string why = realclients::missing_private_network();
    if (!why.empty())
        GTEST_SKIP() << why;
    if (!file_exists(quakestat))
        GTEST_SKIP() << "qstat is not installed";

    const std::string source = WEXAL2_SOURCE_DIR;
    std::vector<std::string> command = quick_start_command(read_file(source + "/README.md"));
    ASSERT_EQ(command.size(), 2u) << "the README's quick start shows no command of the program and its ini file";
    ASSERT_EQ(command[0], "build/wexal2");
    ASSERT_EQ(command[1].rfind("-i", 0), 0u) << command[1];
    ASSERT_TRUE(file_exists(source + "/" + command[1].substr(2))) << command[1];
    // The program of this build in the README's place.
    command[0] = WEXAL2_BINARY;

    Child_Process proxy;
    ASSERT_TRUE(proxy.start(command, source));
    ASSERT_TRUE(proxy.wait_for_output("Q2 Proxy - initialised on Port 27910\n", 15000)) << proxy.output();
    EXPECT_TRUE(contains(proxy.output(), "QW Proxy - initialised on Port 27500\n")) << proxy.output();
    // The console shows the lines the README shows, the game tables too.
    std::istringstream readme(read_file(source + "/README.md"));
    int shown = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("    QW Proxy - ", 0) == 0 || line.rfind("    Q2 Proxy - ", 0) == 0) {
            ++shown;
            EXPECT_TRUE(contains(proxy.output(), line.substr(4) + "\n")) << line << "\n" << proxy.output();
        }
    }
    EXPECT_GE(shown, 6);
    // Nothing but the two game proxies runs.
    for (const char* other : {"Q3 Proxy", "Master", "master", "Forward", "forward"})
        EXPECT_FALSE(contains(proxy.output(), other)) << other << "\n" << proxy.output();

    const std::string qw = run_quakestat("-qws", "127.0.0.1:27500");
    EXPECT_TRUE(contains(qw, "127.0.0.1:27500")) << qw;
    EXPECT_TRUE(contains(qw, "0/16")) << qw;
    EXPECT_TRUE(contains(qw, "ProxyVersion=")) << qw;
    const std::string q2 = run_quakestat("-q2s", "127.0.0.1:27910");
    EXPECT_TRUE(contains(q2, "127.0.0.1:27910")) << q2;
    EXPECT_TRUE(contains(q2, "protocol=34")) << q2;

    proxy.write_input("q\n");
    EXPECT_EQ(proxy.wait_exit(10000), 0) << proxy.output();
    EXPECT_TRUE(contains(proxy.output(), "thanx for using Wexal2!")) << proxy.output();
}
