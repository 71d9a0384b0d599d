// The built program admits game clients over 127.0.0.1, refuses them at the
// client limit and frees the place of a silent client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

std::string proxy_ini(int port, int max_clients)
{
    return "QW_PROXY=yes\r\nQW_PROXYPORT=" + std::to_string(port) + "\r\nMAXCLIENTS=" + std::to_string(max_clients) +
           "\r\nPUBLIC=no\r\n";
}

// Starts the program in a fresh folder with its QuakeWorld port on port;
// true once the port is open.
bool start_proxy(Child_Process& p, const std::string& name, int port, int max_clients)
{
    std::string dir = make_test_dir(name);
    write_file(dir + "/proxy.ini", proxy_ini(port, max_clients));
    return p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir) &&
           p.wait_for_output("QW Proxy - initialised on Port " + std::to_string(port) + "\n\n", 10000);
}

} // namespace

TEST(AdmissionEndToEnd, RefusesAtTheLimitAndAdmitsAgainAfterTheTimeOut)
{
    int port = free_udp_port();
    Child_Process p;
    ASSERT_TRUE(start_proxy(p, "admission_e2e", port, 1)) << p.output();

    Test_Udp first, second;
    const std::string refusal = connectionless("n\nWexal2: Sorry, no more Clients allowed!\n");
    // A challenge is "c" and a number; the connect that sends it back takes
    // a place.
    auto is_challenge = [](const std::string& r) { return r.size() > 5 && r.compare(0, 5, "\xff\xff\xff\xff" "c") == 0; };
    auto connect = [&](Test_Udp& from, const std::string& challenge) {
        from.send_to(port, "\xff\xff\xff\xff" "connect 28 1 " + challenge.substr(5) + " \"\\name\\p\"\n");
        std::string accepted;
        return from.receive(accepted, 3000) && accepted == connectionless(std::string("j\0", 2));
    };
    first.send_to(port, connectionless("getchallenge\n"));
    std::string reply;
    ASSERT_TRUE(first.receive(reply, 3000));
    ASSERT_TRUE(is_challenge(reply)) << reply;
    ASSERT_TRUE(connect(first, reply));
    // The first sender takes the only place; the second is refused at once.
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i) {
        second.send_to(port, connectionless("getchallenge\n"));
        refused = second.receive(reply, 500);
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(reply, refusal);

    std::size_t mark = p.output().size();
    p.write_input("s\n");
    ASSERT_TRUE(p.wait_for_output("]connected Clients  : 1\n", 5000, mark)) << p.output();
    EXPECT_NE(p.output().find("]max Clients        : 1\n", mark), std::string::npos);

    // The first stays silent: after 31 seconds its place is free again, and
    // the second sender is admitted (it gets the challenge instead of the
    // refusal).
    bool admitted = false;
    for (int i = 0; i < 45 && !admitted; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        second.send_to(port, connectionless("getchallenge\n"));
        ASSERT_TRUE(second.receive(reply, 1000));
        if (is_challenge(reply))
            admitted = true;
        else
            EXPECT_EQ(reply, refusal);
    }
    ASSERT_TRUE(admitted);
    ASSERT_TRUE(connect(second, reply));
    // And now the first one is the stranger who is refused.
    first.send_to(port, connectionless("getchallenge\n"));
    ASSERT_TRUE(first.receive(reply, 3000));
    EXPECT_EQ(reply, refusal);

    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
    const std::string& out = p.output();
    EXPECT_NE(out.find("QW Proxy shutdown\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 25), "\nthanx for using Wexal2!\n") << out;
}

// Game clients on the proxy's own host are not held to the few slots one
// address may take: a dozen from 127.0.0.1 all get in.
TEST(AdmissionEndToEnd, ManyClientsOfThisHostAreAllAdmitted)
{
    int port = free_udp_port();
    Child_Process p;
    ASSERT_TRUE(start_proxy(p, "admission_local_many", port, 20)) << p.output();
    constexpr int local_clients = 12;
    std::vector<std::unique_ptr<Test_Udp>> senders;
    int admitted = 0;
    for (int i = 0; i < local_clients; ++i) {
        senders.push_back(std::make_unique<Test_Udp>());
        Test_Udp& from = *senders.back();
        std::string reply;
        for (int attempt = 0; attempt < 3 && reply.compare(0, 5, "\xff\xff\xff\xff" "c") != 0; ++attempt) {
            from.send_to(port, connectionless("getchallenge\n"));
            if (!from.receive(reply, 1000))
                reply.clear();
        }
        ASSERT_GT(reply.size(), 5u) << i;
        from.send_to(port, "\xff\xff\xff\xff" "connect 28 " + std::to_string(100 + i) + " " + reply.substr(5) +
                               " \"\\name\\local\"\n");
        std::string accepted;
        if (from.receive(accepted, 3000) && accepted == connectionless(std::string("j\0", 2)))
            ++admitted;
        else
            ADD_FAILURE() << i << ": " << accepted;
    }
    EXPECT_EQ(admitted, local_clients);
    std::size_t mark = p.output().size();
    p.write_input("s\n");
    EXPECT_TRUE(p.wait_for_output("]connected Clients  : " + std::to_string(local_clients) + "\n", 5000, mark))
        << p.output();
    p.write_input("q\n");
    EXPECT_EQ(p.wait_exit(10000), 0);
}

TEST(AdmissionEndToEnd, ListeningPortInUseEndsWithTheBindErrorAndAFailureCode)
{
    std::string dir = make_test_dir("port_in_use");
    Test_Udp holder;
    write_file(dir + "/proxy.ini", proxy_ini(holder.port(), 4));
    Child_Process p;
    ASSERT_TRUE(p.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1", "-f"}, dir));
    int code = p.wait_exit(15000);
    const std::string& out = p.output();
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(code, -1) << out;
    EXPECT_NE(out.find("\nERROR: binding socket (port:" + std::to_string(holder.port()) + ") 'Network Error!'\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("thanx for using Wexal2!"), std::string::npos) << out;
}
