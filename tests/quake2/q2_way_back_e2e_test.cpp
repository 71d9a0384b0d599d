// A Quake 2 player's way back through the built proxy: every way his
// server side ends (he leaves by .disconnect, the server drops him, the
// server falls silent, the proxy above him leaves its server or is dropped
// by it) brings him back into the proxy's own world, the menu map, after
// the "new" his client sends, and he can connect again from there.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "q2pro_session.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2_server.h"
#include "support/q2pro.h"

using namespace q2test;

namespace {

// The proxy's menu map: its serverdata names the level "Wexal2", and the
// client has a frame of it after its "begin".
bool in_proxy_world(const Client& c) { return c.serverdata.level_name == "Wexal2" && c.has_world(); }

// A world has come since `serverdatas` were counted, and it is the proxy's.
bool back_in_proxy_world(const Client& c, int serverdatas)
{
    return c.serverdata_count > serverdatas && in_proxy_world(c);
}

int count_of(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

// What the client was sent and sent itself, for a failure message.
std::string stay_text(const Client& c)
{
    std::string t = "\nserverdatas " + std::to_string(c.serverdata_count) + " level '" + c.serverdata.level_name +
                    "'\nsent:";
    for (const std::string& s : c.sent_commands)
        t += " [" + s + "]";
    t += "\nstuffed:";
    for (const std::string& s : c.stufftexts)
        t += " [" + s + "]";
    t += "\nprinted:";
    for (const Print& p : c.prints) {
        std::string plain = p.text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        t += " [" + plain + "]";
    }
    return t;
}

} // namespace

// With q2pro: the player signs on in the proxy's world, connects to the
// server, leaves by .disconnect, connects again, is kicked by the server,
// connects again, and the server is gone; each time the proxy's world comes
// back, and after the time-out the proxy still answers him.
TEST(Q2WayBackEndToEnd, EveryEndOfTheServerSideBringsTheProxysWorld)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2_way_back", Proxy_Game::quake2)) << proxy.process.output();
    Client game(proxy.port, named("Stayer", 2201));
    Session s{server, proxy, {&game}};
    game.connect();
    ASSERT_TRUE(s.run_until([&] { return in_proxy_world(game); }, 10000)) << stay_text(game);

    auto connects = [&] {
        const std::size_t frames = game.frames.size();
        game.say(".connect 127.0.0.1:" + std::to_string(server.port()));
        return s.run_until(
            [&] { return game.has_world() && game.configstrings[33] == "maps/room.bsp" && game.frames.size() > frames + 5; },
            15000);
    };
    struct Way {
        const char* name;
        std::function<void()> end;
        const char* notice;  // what the proxy tells the player, if anything
        int timeout_ms;
    };
    const std::vector<Way> ways = {
        {".disconnect", [&] { game.say(".disconnect"); }, nullptr, 8000},
        {"the server's kick", [&] { server.command("kick Stayer"); }, "disconnected!\n", 8000},
        {"a silent server", [&] { ::kill(server.pid(), SIGSTOP); }, "Server timeout detected ...\n", 40000},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(connects()) << stay_text(game) << server.output() << proxy.process.output();
        const int serverdatas = game.serverdata_count;
        const int begins = count_of(game.sent_commands, "begin 42");
        way.end();
        if (way.notice != nullptr) {
            EXPECT_TRUE(s.run_until([&] { return has_print(game, way.notice); }, way.timeout_ms)) << stay_text(game);
        }
        ASSERT_TRUE(s.run_until([&] { return back_in_proxy_world(game, serverdatas); }, 6000)) << stay_text(game);
        EXPECT_EQ(count_of(game.sent_commands, "begin 42"), begins + 1);
        // The proxy's world comes once.
        s.run_for(1000);
        EXPECT_EQ(game.serverdata_count, serverdatas + 1) << stay_text(game);
        EXPECT_NE(game.stage(), Client_Stage::disconnected);
    }
    ::kill(server.pid(), SIGCONT);
    expect_clean_session(game, "Stayer");
}

// Through a chain of two proxies (the player's one connected to the upper
// one by .connect), the upper proxy connects on to the scripted server
// (",connect"). When the upper proxy leaves that server ("..disconnect")
// and when the server drops it, the player gets his own proxy's world back,
// once, and the chain stays.
TEST(Q2WayBackEndToEnd, TheEndOfTheChainAboveBringsTheLowerProxysWorld)
{
    Server server;
    Proxy_Process upper, lower;
    ASSERT_TRUE(upper.start("q2_way_back_upper", Proxy_Game::quake2)) << upper.process.output();
    ASSERT_TRUE(lower.start("q2_way_back_lower", Proxy_Game::quake2)) << lower.process.output();
    Client game(lower.port);
    auto run = [&](const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            server.step(1);
            game.step(1);
            upper.drain();
            lower.drain();
        }
        return done();
    };
    game.connect();
    ASSERT_TRUE(run([&] { return in_proxy_world(game); }, 10000)) << stay_text(game);
    game.say(".connect 127.0.0.1:" + std::to_string(upper.port));
    ASSERT_TRUE(run([&] { return has_print(game, "Linked to 2 Wexal's\n"); }, 10000)) << stay_text(game);

    struct Way {
        const char* name;
        std::function<void()> end;
    };
    const std::vector<Way> ways = {
        {"..disconnect", [&] { game.say("..disconnect"); }},
        {"the server's disconnect", [&] { server.disconnect_client(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        game.say(",connect 127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(run([&] {
            return server.stage() == Server_Stage::spawned && game.serverdata.level_name == server.options().level_name &&
                   game.has_world();
        }, 10000)) << stay_text(game);
        const int serverdatas = game.serverdata_count;
        way.end();
        ASSERT_TRUE(run([&] { return back_in_proxy_world(game, serverdatas); }, 8000)) << stay_text(game);
        run([] { return false; }, 1000);
        EXPECT_EQ(game.serverdata_count, serverdatas + 1) << "the world was loaded again" << stay_text(game);
        EXPECT_TRUE(game.has_world());
        EXPECT_EQ(server.stage(), Server_Stage::empty);
    }
    EXPECT_TRUE(game.parse_failures.empty());
    EXPECT_EQ(game.unknown_delta_frames, 0);
}
