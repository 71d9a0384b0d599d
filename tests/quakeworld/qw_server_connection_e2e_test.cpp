// The proxy's connections to a real mvdsv: every relayed player reaches the
// server from the proxy's address, so two whose clients chose one qport
// (ezquake draws it from the clock: clients started together share it)
// must still be two players there; and a server that dies under a player
// sends him back into the proxy's world at once, not after the time-out of
// a silent server.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commands/dot_e2e.h"

namespace {

// Runs every client (and drains the server and the proxy) until the test
// holds or the time is up.
bool run_all(const std::vector<Qw_Client*>& players, Mvdsv_Server& server, Proxy_Process& proxy,
             const std::function<bool()>& done, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> sockets;
        for (Qw_Client* c : players)
            sockets.push_back({c->socket(), POLLIN, 0});
        poll(sockets.data(), sockets.size(), 5);
        for (Qw_Client* c : players)
            c->step();
        server.pump();
        proxy.drain();
    }
    return done();
}

bool in_server_game(const Qw_Client& c) { return c.gamedir() == "ktx" && c.in_game() && !c.parse_failed(); }

bool in_proxy_world(const Qw_Client& c) { return c.level_name() == "Wexal2" && c.in_game(); }

} // namespace

TEST(QwServerConnectionEndToEnd, TwoPlayersWithOneQportBothPlay)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_one_qport_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_one_qport_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    auto options = [&](const char* name) {
        Qw_Client_Options o;
        o.name = name;
        o.qport = 35626;
        o.idle = [&] {
            server.pump();
            proxy.drain();
        };
        return o;
    };
    Qw_Client alpha(proxy.port, options("alpha"));
    Qw_Client beta(proxy.port, options("beta"));
    const std::vector<Qw_Client*> both = {&alpha, &beta};
    ASSERT_TRUE(joins_proxy(alpha)) << alpha.rejection() << all_prints(alpha);
    ASSERT_TRUE(joins_proxy(beta)) << beta.rejection() << all_prints(beta);
    const std::size_t mark = server.output().size();
    for (Qw_Client* c : both) {
        const int before = begins(*c);
        c->send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(run_all(both, server, proxy, [&] { return begins(*c) > before && in_server_game(*c); }, 15000))
            << c->failure() << all_prints(*c) << server.output().substr(mark);
    }
    // Both play on, side by side: each one's chat reaches the server, and
    // neither is taken for the other's reconnect.
    for (Qw_Client* c : both)
        c->send_command("say " + std::string(c == &alpha ? "alpha" : "beta") + " is here");
    EXPECT_TRUE(run_all(both, server, proxy, [&] {
        const std::string out = server.output().substr(mark);
        return out.find("alpha is here") != std::string::npos && out.find("beta is here") != std::string::npos;
    }, 8000)) << server.output().substr(mark);
    run_all(both, server, proxy, [] { return false; }, 2000);
    EXPECT_TRUE(in_server_game(alpha)) << all_prints(alpha);
    EXPECT_TRUE(in_server_game(beta)) << all_prints(beta);
    EXPECT_TRUE(server_has_player(server, "alpha"));
    EXPECT_TRUE(server_has_player(server, "beta"));
    EXPECT_EQ(server.output().find("reconnect", mark), std::string::npos) << server.output().substr(mark);
    EXPECT_FALSE(alpha.server_disconnected());
    EXPECT_FALSE(beta.server_disconnected());
}

// mvdsv is killed under the relayed player: he is told as after a
// time-out and is back in the proxy's world long before a silent server's
// 30 seconds are up, and from there he connects to the next server.
TEST(QwServerConnectionEndToEnd, AServerThatDiesSendsThePlayerBackAtOnce)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("qw_dying_server")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("qw_dying_server_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Mvdsv_Server next;
    Qw_Client_Options options;
    options.name = "stayer";
    options.idle = [&] {
        server.pump();
        if (next.process().running())
            next.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    int before = begins(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(client, before, 15000) && in_server_game(client)) << all_prints(client);

    before = begins(client);
    const std::size_t from = client.prints().size();
    server.process().kill_now();
    EXPECT_TRUE(client.wait_for_print(coloured("Server timeout detected ...\n"), 15000, from)) << all_prints(client);
    ASSERT_TRUE(enters_world(client, before, 6000) && in_proxy_world(client)) << client.failure() << all_prints(client);

    ASSERT_TRUE(next.start("qw_dying_server_next")) << next.output();
    before = begins(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(next.port()));
    EXPECT_TRUE(enters_world(client, before, 15000) && in_server_game(client)) << all_prints(client);
    EXPECT_TRUE(server_has_player(next, "stayer"));
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}
