// The built program as a Quake 2 proxy: the scripted protocol-34 client
// signs on at the proxy itself over 127.0.0.1 and is answered with every
// packet.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/q2_client.h"

TEST(Q2ProxyEndToEnd, ClientSignsOnAtTheProxyAndEveryPacketIsAnswered)
{
    std::string dir = make_test_dir("q2_proxy_e2e");
    const int port = free_udp_port();
    write_file(dir + "/proxy.ini", "QW_PROXY=no\r\nQ2_PROXY=yes\r\nQ2_PROXYPORT=" + std::to_string(port)
                                       + "\r\nPUBLIC=no\r\n");
    Child_Process proxy;
    ASSERT_TRUE(proxy.start({WEXAL2_BINARY, "-iproxy.ini", "-n127.0.0.1"}, dir));
    ASSERT_TRUE(proxy.wait_for_output("Q2 Proxy - initialised on Port " + std::to_string(port) + "\n\n", 10000))
        << proxy.output();

    q2test::Client game(port);
    game.connect();
    ASSERT_TRUE(game.run_until([&] { return game.stage() == q2test::Client_Stage::connected; }, 5000));
    ASSERT_GE(game.connectionless.size(), 2u);
    // The challenge the proxy gave this address is the one it took back.
    EXPECT_EQ(game.connectionless[0], "challenge " + std::to_string(game.challenge));
    EXPECT_GT(game.challenge, 0);
    EXPECT_EQ(game.connectionless[1], "client_connect");

    // The client's packets keep coming; each one gets a reliable answer, so
    // the proxy's sequence climbs with them.
    ASSERT_TRUE(game.run_until([&] { return game.netchan()->incoming_sequence() >= 5; }, 5000));
    EXPECT_TRUE(game.parse_failures.empty());

    proxy.write_input("q\n");
    EXPECT_EQ(proxy.wait_exit(10000), 0) << proxy.output();
}
