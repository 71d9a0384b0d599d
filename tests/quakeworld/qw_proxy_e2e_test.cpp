// The built proxy between the scripted QuakeWorld client and a real mvdsv
// server, with the auto-connect option: the client reaches the server's
// game through the proxy, the server sees the rebuilt userinfo, and a
// server that stops sends the client back to the proxy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/mvdsv.h"
#include "support/proxy_process.h"
#include "support/qw_client.h"

namespace {

std::string coloured(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c != '\n')
            c = static_cast<char>(c | 0x80);
    return out;
}

bool has_stufftext(const Qw_Client& c, const std::string& text)
{
    for (const std::string& s : c.stufftexts())
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

} // namespace

TEST(QwProxyEndToEnd, ClientReachesTheServersGameThroughTheProxy)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_proxy_e2e_game", {{"hostname proxied"}})) << server.output();

    // A direct sign-on first, for comparison.
    long direct_ms = 0;
    {
        Qw_Client_Options options;
        options.name = "direct";
        options.idle = [&] { server.pump(); };
        Qw_Client direct(server.port(), options);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(direct.join(8000)) << direct.rejection() << direct.failure();
        direct_ms = elapsed_ms(t0);
        direct.disconnect();
    }

    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_proxy_e2e_proxy", Proxy_Game::quakeworld, {connect_option(server.port())}))
        << proxy.process.output();
    Qw_Client_Options options;
    options.name = "proxied";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.connect(5000)) << client.rejection();
    // The proxy's welcome, then the server's world: the client signs on to
    // the server through the proxy without stalling on stale sequences.
    ASSERT_TRUE(client.sign_on(10000)) << client.failure() << "\n" << proxy.process.output();
    long proxied_ms = elapsed_ms(t0);
    std::cout << "sign-on: direct " << direct_ms << " ms, through the proxy " << proxied_ms << " ms\n";
    ::testing::Test::RecordProperty("direct_sign_on_ms", static_cast<int>(direct_ms));
    ::testing::Test::RecordProperty("proxied_sign_on_ms", static_cast<int>(proxied_ms));

    EXPECT_TRUE(has_stufftext(client, "exec Wexal2.cfg\n"));
    EXPECT_TRUE(has_stufftext(client, "cmd new\n"));
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_EQ(client.serverinfo().count("hostname"), 1u);
    bool welcomed = false;
    for (const Qw_Print& p : client.prints())
        welcomed |= p.level == 2 && p.text.find("connected Clients: 1") != std::string::npos;
    EXPECT_TRUE(welcomed);

    // The server has the player, by the name the proxy passed on.
    std::string status = server.query_status(1000);
    EXPECT_NE(status.find("\"proxied\""), std::string::npos) << status;

    // Chat goes through and comes back as a print.
    std::size_t from = client.prints().size();
    client.send_command("say hello through the proxy");
    EXPECT_TRUE(client.wait_for_print("hello through the proxy", 3000, from));

    // The server got the rebuilt userinfo with the marker pair.
    // (the player line of the status reply begins with the user id)
    std::size_t line = status.rfind('\n', status.find("\"proxied\""));
    ASSERT_NE(line, std::string::npos);
    int userid = std::atoi(status.c_str() + line + 1);
    std::size_t mark = server.output().size();
    server.command("user " + std::to_string(userid));
    EXPECT_TRUE(server.wait_for_output("V0.50", 3000, mark)) << server.output().substr(mark);
    EXPECT_NE(server.output().find("Wexal2", mark), std::string::npos) << server.output().substr(mark);

    // quakestat reads the server with the proxied player on it.
    if (access("/usr/bin/quakestat", X_OK) == 0) {
        Child_Process stat;
        ASSERT_TRUE(stat.start({"/usr/bin/quakestat", "-raw", ",", "-P", "-timeout", "2", "-qws",
                                "127.0.0.1:" + std::to_string(server.port())},
                               server.dir()));
        for (int i = 0; i < 80 && !stat.wait_for_output("proxied", 1); ++i)
            client.run_for(50);
        ASSERT_NE(stat.wait_exit(3000), -1) << stat.output();
        EXPECT_NE(stat.output().find("proxied"), std::string::npos) << stat.output();
        EXPECT_NE(stat.output().find(",box,"), std::string::npos) << stat.output();
    }

    client.run_for(300);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
    EXPECT_FALSE(client.server_disconnected());
    EXPECT_EQ(server.output().find("Failed command checksum"), std::string::npos);
}

TEST(QwProxyEndToEnd, StoppedServerSendsTheClientBackToTheProxy)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_proxy_e2e_timeout")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_proxy_e2e_timeout_proxy", Proxy_Game::quakeworld, {connect_option(server.port())}))
        << proxy.process.output();
    Qw_Client_Options options;
    options.name = "orphan";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(client.join(10000)) << client.rejection() << client.failure();

    // Killed, the server falls silent without a disconnect message.
    server.process().kill_now();
    int received = client.packets_received();
    std::size_t from = client.prints().size();
    // More than 30 seconds without a server packet: the client goes back
    // to the proxy, is told so and loads a world again.
    EXPECT_TRUE(client.wait_for_print(coloured("Server timeout detected ...\n"), 40000, from));
    client.run_for(1500);
    EXPECT_TRUE(has_stufftext(client, "changing;cmd new\n"));
    // The proxy answers the client from now on.
    EXPECT_GT(client.packets_received(), received);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}
