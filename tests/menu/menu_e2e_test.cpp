// The menu end to end: the built proxy and scripted game clients on
// 127.0.0.1. A player with the proxy alone enters the proxy's menu map and
// sees the menu as a centerprint; ".menu" switches it off and on; a help
// page arrives whole; and over a real mvdsv game the menu shows too.
#include <gtest/gtest.h>

#include <string>

#include "menu/menu_tables.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2_peers.h"
#include "support/q2_server.h"
#include "support/qw_client.h"

namespace {

std::string coloured(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c != '\n' && c != '\r' && c != 0x7F)
            c = static_cast<char>(c | 0x80);
    return out;
}

// The main page's title and the footer's host line as the client sees them.
const std::string main_title = coloured("Wexal2") + " " + coloured("V0.50");
const std::string footer_start = coloured("Host[1/1]:");

bool is_menu(const std::string& text)
{
    return text.find(footer_start) != std::string::npos && text.find(main_title) != std::string::npos;
}

// Whether a centerprint after number `from` satisfies the test.
template <typename List, typename Test>
bool centerprint_after(const List& list, std::size_t from, Test test)
{
    for (std::size_t i = from; i < list.size(); ++i)
        if (test(list[i]))
            return true;
    return false;
}

std::string prints_since(const Qw_Client& c, std::size_t from)
{
    std::string all;
    for (std::size_t i = from; i < c.prints().size(); ++i)
        all += c.prints()[i].text;
    return all;
}

// The handshake with the proxy, its welcome and its menu map.
bool enters_menu_map(Qw_Client& c)
{
    return c.connect(5000) && c.wait_for_print("connected Clients", 3000) &&
           c.run_until([&] { return c.parse_failed() || c.in_game(); }, 8000) && !c.parse_failed();
}

} // namespace

TEST(MenuEndToEnd, QuakeWorldPlayerWithTheProxyAlone)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("menu_e2e_qw", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "menuplayer";
    options.idle = [&] { proxy.drain(); };
    Qw_Client client(proxy.port, options);

    // The welcome starts the menu map: the proxy's own world, entered after
    // "skins" with "begin".
    ASSERT_TRUE(enters_menu_map(client)) << client.failure() << " " << client.rejection();
    EXPECT_EQ(client.level_name(), "Wexal2");
    EXPECT_EQ(client.gamedir(), "qw");
    EXPECT_EQ(client.serverinfo().at("map"), "end");
    EXPECT_EQ(client.model_list().at(0), "maps/end.bsp");
    bool begun = false;
    for (const std::string& s : client.commands_sent())
        begun = begun || s.rfind("begin", 0) == 0;
    EXPECT_TRUE(begun);

    // The menu arrives as a centerprint and keeps coming.
    ASSERT_TRUE(client.run_until([&] { return centerprint_after(client.centerprints(), 0, is_menu); }, 5000));

    // ".menu" takes it off the screen, and ".menu" brings it back.
    std::size_t from = client.centerprints().size();
    client.send_command("say .menu");
    ASSERT_TRUE(client.run_until(
        [&] { return centerprint_after(client.centerprints(), from, [](const std::string& t) { return t.empty(); }); },
        3000));
    client.run_for(300);
    from = client.centerprints().size();
    client.run_for(1200);
    EXPECT_FALSE(centerprint_after(client.centerprints(), from, is_menu));
    client.send_command("say .menu");
    EXPECT_TRUE(client.run_until([&] { return centerprint_after(client.centerprints(), from, is_menu); }, 3000));

    // The messages help page arrives whole, in the coloured set.
    ASSERT_EQ(compose_help_pages(), nullptr);
    const std::string page = coloured(PROXY_HELP_MESSAGES_STRING);
    const std::size_t printed = client.prints().size();
    client.send_command("say .helpmessage");
    EXPECT_TRUE(client.run_until([&] { return prints_since(client, printed).find(page) != std::string::npos; }, 3000))
        << prints_since(client, printed);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

TEST(MenuEndToEnd, QuakeWorldMenuOverAnMvdsvGame)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("menu_e2e_mvdsv")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("menu_e2e_relay", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "menurelay";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(enters_menu_map(client)) << client.failure();

    // Into the server's world; the menu is off there.
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(client.run_until([&] { return client.parse_failed() || (client.gamedir() == "ktx" && client.in_game()); },
                                 10000))
        << client.failure();
    ASSERT_FALSE(client.parse_failed()) << client.failure();

    // ".menu" shows the menu over the game, which goes on.
    const std::size_t from = client.centerprints().size();
    client.send_command(".menu");
    ASSERT_TRUE(client.run_until([&] { return centerprint_after(client.centerprints(), from, is_menu); }, 5000));
    const int packets = client.packets_received();
    client.run_for(1000);
    EXPECT_GT(client.packets_received(), packets + 5);
    EXPECT_TRUE(client.in_game());
    EXPECT_NE(server.query_status(1000).find("\"menurelay\""), std::string::npos);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

TEST(MenuEndToEnd, QuakeTwoPlayerWithTheProxyAlone)
{
    // The original client forwards a "say" as soon as it is connected;
    // q2pro only once it has a world, but a "cmd" from the start.
    struct Case {
        const char* what;
        bool say_needs_world;
    };
    for (const Case& c : {Case{"original client", false}, Case{"q2pro", true}}) {
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("menu_e2e_q2", Proxy_Game::quake2)) << proxy.process.output();
        q2test::Client_Options options;
        options.say_needs_world = c.say_needs_world;
        q2test::Client game(proxy.port, options);
        game.connect();
        // The welcome starts the Quake 2 menu map; the client enters it and
        // the menu comes as a centerprint.
        EXPECT_TRUE(game.run_until(
            [&] {
                proxy.drain();
                return game.in_game() && centerprint_after(game.centerprints, 0, is_menu);
            },
            8000))
            << c.what;
        EXPECT_EQ(game.serverdata.level_name, "Wexal2") << c.what;
        bool welcomed = false;
        for (const std::string& s : game.sent_commands)
            welcomed = welcomed || s == "say .menu_welcome";
        EXPECT_TRUE(welcomed) << c.what;
        EXPECT_TRUE(game.refused_says.empty()) << c.what << ": " << game.refused_says.front();
        EXPECT_TRUE(game.parse_failures.empty()) << c.what;
    }
}

TEST(MenuEndToEnd, QuakeTwoMenuOverTheScriptedServer)
{
    // Connected straight to the server, the menu off; ".menu" shows it over
    // the game, which goes on.
    q2test::Server server;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("menu_e2e_q2_relay", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    q2test::Client game(proxy.port);
    game.connect();
    ASSERT_TRUE(q2test::run_both(server, game, [&] {
        proxy.drain();
        return game.in_game() && server.stage() == q2test::Server_Stage::spawned && game.frames.size() >= 3;
    }, 10000));
    EXPECT_FALSE(centerprint_after(game.centerprints, 0, is_menu));
    const std::size_t from = game.centerprints.size();
    game.say(".menu");
    ASSERT_TRUE(q2test::run_both(server, game, [&] {
        proxy.drain();
        return centerprint_after(game.centerprints, from, is_menu);
    }, 5000));
    const std::size_t frames = game.frames.size();
    q2test::run_both(server, game, [] { return false; }, 500);
    EXPECT_GT(game.frames.size(), frames);
    EXPECT_TRUE(game.parse_failures.empty());
    EXPECT_TRUE(server.parse_failures.empty());
}
