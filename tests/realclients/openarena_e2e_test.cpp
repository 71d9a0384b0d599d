// The OpenArena client (the ioquake3 engine) against the proxy's Quake 3
// port: the handshake completes, and the client then stays connected on the
// proxy's keep-alive packets. The same client against openarena-server is
// the control: there the same console line appears, and the game follows.
//
// The client logs the connectionless packets it takes with developer 1
// ("CL packet 127.0.0.1:PORT: connectResponse"); its screen then goes from
// "Awaiting connection..." to "Awaiting gamestate...". The proxy sends no
// gamestate, only whole packets that keep the connection alive, so nothing
// more comes; a real server goes on with "Connected to a pure server." and
// "NAME^7 entered the game".
#include <gtest/gtest.h>

#include <string>

#include "support/openarena.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/real_clients.h"

namespace {

using namespace realclients;

std::string connect_response_line(int port)
{
    return "CL packet 127.0.0.1:" + std::to_string(port) + ": connectResponse";
}

// The client's own reasons to drop a connection.
void expect_no_drop(const std::string& log)
{
    for (const char* line : {"Server connection timed out", "Server disconnected", "ERROR:", "Dup connect",
                             "connectResponse packet while not connecting"})
        EXPECT_EQ(count_text(log, line), 0) << line;
}

std::string log_tail(const std::string& log)
{
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}

#define SKIP_WITHOUT(reason)                 \
    do {                                     \
        const std::string why = (reason);    \
        if (!why.empty())                    \
            GTEST_SKIP() << why;             \
    } while (false)

} // namespace

TEST(OpenArenaE2E, HandshakeWithTheProxyCompletes)
{
    SKIP_WITHOUT(missing_private_network());
    SKIP_WITHOUT(openarena::missing_client());
    SKIP_WITHOUT(missing_program("/usr/bin/Xvfb"));

    Proxy_Process proxy;
    // The QuakeWorld proxy as well, only for the client count of the
    // status report.
    proxy.extra_ini = "QW_PROXY=yes\r\nQW_PROXYPORT=" + std::to_string(free_udp_port()) + "\r\n";
    ASSERT_TRUE(proxy.start("openarena_proxy", Proxy_Game::quake3)) << proxy.process.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    openarena::Client client;
    const std::string dir = make_test_dir("openarena_proxy_client");
    // A short time-out, so a client that gets no answers would give up
    // while the test watches. The client logs each sequenced packet it
    // takes (showpackets: "recv", with "fragment=" for a piece of a larger
    // message) and each message it reads (cl_shownet 2: its end).
    ASSERT_TRUE(client.start(display, dir, proxy.port,
                             {"+set", "name", "Ivan", "+set", "developer", "1", "+set", "cl_timeout", "4", "+set",
                              "showpackets", "1", "+set", "cl_shownet", "2"}));

    std::size_t after = 0;
    ASSERT_TRUE(wait_for_file_text(client.log_path(), connect_response_line(proxy.port), 45000, 0, &after))
        << "the client never got a connectResponse:\n"
        << log_tail(client.log());
    // Each of its packets is answered: it stays connected past its time-out.
    EXPECT_FALSE(wait_for_file_text(client.log_path(), "Server connection timed out", 10000, after));
    EXPECT_TRUE(client.running());
    expect_no_drop(client.log());
    // The proxy's answers are whole packets, each read to its end.
    const std::string log = client.log().substr(after);
    EXPECT_GE(count_text(log, " recv "), 5) << log_tail(log);
    EXPECT_EQ(count_text(log, "fragment="), 0) << log_tail(log);
    EXPECT_GE(count_text(log, "END OF MESSAGE"), 5) << log_tail(log);
    for (const char* fault : {"BAD CMD", "Illegible", "read past end", "dropped a message fragment"})
        EXPECT_EQ(count_text(log, fault), 0) << fault << "\n" << log_tail(log);

    const std::size_t from = proxy.process.output().size();
    proxy.process.write_input("s\n");
    EXPECT_TRUE(proxy.process.wait_for_output("connected Clients  : 1", 5000, from)) << proxy.process.output();
    client.stop();
}

TEST(OpenArenaE2E, DirectToOpenArenaServerAsControl)
{
    SKIP_WITHOUT(missing_private_network());
    SKIP_WITHOUT(openarena::missing_client());
    SKIP_WITHOUT(openarena::missing_server());
    SKIP_WITHOUT(missing_program("/usr/bin/Xvfb"));

    openarena::Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    openarena::Client client;
    const std::string dir = make_test_dir("openarena_direct_client");
    ASSERT_TRUE(client.start(display, dir, server.port(), {"+set", "name", "Ivan", "+set", "developer", "1"}));

    std::size_t after = 0;
    ASSERT_TRUE(wait_for_file_text(client.log_path(), connect_response_line(server.port()), 45000, 0, &after))
        << log_tail(client.log());
    EXPECT_TRUE(wait_for_file_text(client.log_path(), "Ivan^7 entered the game", 45000, after))
        << log_tail(client.log());
    expect_no_drop(client.log());
    // The server lists the player in its status reply.
    EXPECT_NE(connectionless_query(server.port(), "getstatus", "statusResponse", 2000).find("\"Ivan\""),
              std::string::npos);
    client.stop();
}
