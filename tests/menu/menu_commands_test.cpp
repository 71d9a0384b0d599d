// The menu's dot commands: on and off, the keys, the proxy switch, the key
// bindings, the help pages and the menu-map start-up.
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "commands/dispatcher.h"
#include "commands/menu_map.h"
#include "core/message.h"
#include "menu/menu_tables.h"

namespace {

void run(int id)
{
    execute_command(id, nullptr);
}

struct Menu_Command_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        first->settings.echo = 1;
        first->menu_on = 0;
        first->in_game = 0;
        first->connect_pending = 0;
        first->settings.chattime = 6;
        clear_queues(first);
    }
    static std::vector<std::string> centerprints(const Client_Profile* p)
    {
        std::vector<std::string> texts;
        for (const std::string& r : to_client(p))
            if (!r.empty() && static_cast<u8>(r[0]) == p->centerprint_code)
                texts.push_back(r.substr(1, r.size() - 2));
        return texts;
    }
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(Menu_Command_Test, MenuTogglesOnAndOff)
{
    run(0);
    EXPECT_EQ(first->menu_on, 1);
    EXPECT_EQ(first->menu_redraw, 1);
    EXPECT_EQ(stufftexts(first), (Strings{"con_notifytime 999\n", "say .menu_startup\n"}));
    EXPECT_EQ(proxy_messages(first), (Strings{"starting up menu...\n"}));

    clear_queues(first);
    run(0);
    EXPECT_EQ(first->menu_on, 0);
    EXPECT_EQ(stufftexts(first), (Strings{"con_notifytime 6\n"}));
    EXPECT_EQ(centerprints(first), (Strings{""}));
    EXPECT_TRUE(proxy_messages(first).empty());

    // In the game (or with a connect pending) the menu map is not started;
    // .menu_on always opens.
    clear_queues(first);
    first->in_game = 1;
    first->menu_on = 1;
    run(16);
    EXPECT_EQ(first->menu_on, 1);
    EXPECT_EQ(stufftexts(first), (Strings{"con_notifytime 999\n"}));
    EXPECT_TRUE(proxy_messages(first).empty());
}

TEST_F(Menu_Command_Test, MenuKeysByState)
{
    struct Case {
        const char* what;
        u8 menu_on, smartmenu, in_game, is_proxy, menu_proxy;
        u8 menu_on_after;
        Strings stuffed, answered;
        std::string up_the_chain;
    };
    const std::vector<Case> cases = {
        {"closed, smartmenu off", 0, 0, 0, 0, 0, 0, {}, {}, ""},
        {"closed, smartmenu on, in the game", 0, 1, 1, 0, 0, 1, {}, {}, ""},
        {"closed, smartmenu on, no world", 0, 1, 0, 0, 0, 1, {"say .menu_startup\n"}, {"starting up menu...\n"}, ""},
        {"a proxy down the chain", 1, 1, 1, 1, 0, 1, {}, {"only the 1. proxy will accept menu commands!\n"}, ""},
        {"the menu of the second proxy up", 1, 0, 1, 0, 2, 1, {}, {}, std::string("\x7C\x02\x1A", 3)},
    };
    for (const Case& c : cases) {
        clear_queues(first);
        first->menu_on = c.menu_on;
        first->settings.smartmenu = c.smartmenu;
        first->in_game = c.in_game;
        first->client_is_proxy = c.is_proxy;
        first->menu_proxy = c.menu_proxy;
        // Linked to two proxies above.
        first->server_is_proxy = 1;
        first->chain_length = 3;
        run(2);  // menu_down
        EXPECT_EQ(first->menu_on, c.menu_on_after) << c.what;
        EXPECT_EQ(stufftexts(first), c.stuffed) << c.what;
        EXPECT_EQ(proxy_messages(first), c.answered) << c.what;
        const Strings up = to_server(first);
        EXPECT_EQ(up.empty() ? "" : up[0], c.up_the_chain) << c.what;
    }
    // The back key goes up as 56.
    clear_queues(first);
    run(15);
    EXPECT_EQ(to_server(first), (Strings{std::string("\x7C\x02\x38", 3)}));
}

TEST_F(Menu_Command_Test, ProxySwitch)
{
    // Not linked: a closed menu opens, nothing else happens.
    first->in_game = 1;
    first->chain_length = 1;
    run(12);
    EXPECT_EQ(first->menu_on, 1);
    EXPECT_EQ(first->menu_proxy, 0);
    EXPECT_TRUE(to_server(first).empty());
    EXPECT_TRUE(stufftexts(first).empty());

    // Linked to two proxies: up twice stops at the top.
    first->server_is_proxy = 1;
    first->chain_length = 3;
    run(12);
    run(12);
    run(12);
    EXPECT_EQ(first->menu_proxy, 2);
    EXPECT_EQ(to_server(first), (Strings{std::string("\x7C\x01\xFF", 3), std::string("\x7C\x02\xFF", 3)}));
    EXPECT_EQ(stufftexts(first), (Strings{"play misc/menu2.wav\n", "play misc/menu2.wav\n"}));

    // Down to the first proxy up asks it; down from it shows this menu.
    clear_queues(first);
    run(13);
    first->menu_redraw = 0;
    run(13);
    run(13);
    EXPECT_EQ(first->menu_proxy, 0);
    EXPECT_EQ(first->menu_redraw, 1);
    EXPECT_EQ(to_server(first), (Strings{std::string("\x7C\x01\xFF", 3)}));
    EXPECT_EQ(stufftexts(first).size(), 2u);
}

TEST_F(Menu_Command_Test, BindingsWelcomeAndInfo)
{
    run(17);
    Strings stuffed = stufftexts(first);
    ASSERT_EQ(stuffed.size(), 16u);
    EXPECT_EQ(stuffed[0], "bind uparrow \"say .menu_up\"\n");
    EXPECT_EQ(stuffed[13], "bind f11 \"say .menu_proxy-\"\n");
    EXPECT_EQ(stuffed[15], "bind backspace \"say .menu_back\"\n");
    EXPECT_EQ(proxy_messages(first).back().substr(0, 34), "Menu Commands bound to CursorKeys\n");

    clear_queues(first);
    run(18);
    stuffed = stufftexts(first);
    ASSERT_EQ(stuffed.size(), 16u);
    EXPECT_EQ(stuffed[11], "bind kp_5 \"say .menu\"\n");
    EXPECT_EQ(stuffed[15], "bind * \"say .menu_back\"\n");

    // Answers obey echo.
    clear_queues(first);
    first->settings.echo = 0;
    run(19);
    EXPECT_TRUE(proxy_messages(first).empty());
    first->settings.echo = 1;
    run(19);
    EXPECT_EQ(proxy_messages(first), (Strings{"Welcome to the Wexal2 Menu System\n\ntype .menuinfo to get help!\n"}));
    first->menu_on = 1;
    clear_queues(first);
    run(20);
    EXPECT_EQ(first->menu_on, 0);
    EXPECT_EQ(proxy_messages(first).at(0).substr(0, 11), "Menu Info:\n");
}

TEST_F(Menu_Command_Test, HelpPagesArriveWhole)
{
    ASSERT_EQ(compose_help_pages(), nullptr);
    struct Case {
        int id;
        const char* page;
    };
    const Case cases[] = {{25, PROXY_HELP_MESSAGES_STRING}, {28, PROXY_HELP_FONT_STRING},
                          {23, PROXY_HELP_CONNECT_STRING},  {33, PROXY_HELP_QW_STRING}};
    for (const Case& c : cases) {
        for (u8 echo : {0, 1}) {
            clear_queues(first);
            first->settings.echo = echo;
            run(c.id);
            Strings shown = proxy_messages(first);
            // The page always, then "\n" when echo is on.
            ASSERT_FALSE(shown.empty());
            if (echo) {
                EXPECT_EQ(shown.back(), "\n");
                shown.pop_back();
            }
            std::string page;
            for (const std::string& s : shown) {
                EXPECT_LE(s.size(), 1023u);
                page += s;
            }
            EXPECT_EQ(page, plain(c.page)) << c.id;
        }
    }
    // The messages page is longer than one print can carry.
    clear_queues(first);
    run(25);
    EXPECT_EQ(proxy_messages(first).size(), 3u);

    clear_queues(first);
    run(22);
    EXPECT_EQ(proxy_messages(first).at(0).substr(0, 35), "type                   for help on\n");
}

TEST_F(Menu_Command_Test, QuakeWorldMenuMap)
{
    set_state(first, CLIENT_CONNECTED);
    first->menu_on = 1;
    run(129);
    const Strings records = to_client(first);
    // The stufftext, the packet break, the serverdata.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[1], "");
    EXPECT_EQ(records[2], std::string(reinterpret_cast<const char*>(qw_menu_serverinfo.data()), 62));
    EXPECT_EQ(stufftexts(first),
              (Strings{"con_notifytime 999\n", "fullserverinfo \"\\map\\end\\maxclients\\32\\teamplay\\0\\spawn\\0\"\n",
                       "cmd spawn 2 0\n", "say .menu_startup1\n"}));
    EXPECT_EQ(first->in_menu_map, 0);

    clear_queues(first);
    run(130);
    const Strings second = to_client(first);
    // 32 players (two records each), 64 light styles, the stats, "skins".
    ASSERT_EQ(second.size(), 64u + 64u + 1u + 1u);
    EXPECT_EQ(second[128], std::string(reinterpret_cast<const char*>(qw_menu_stats.data()), 96));
    EXPECT_EQ(stufftexts(first), (Strings{"skins\n"}));
    EXPECT_EQ(first->in_menu_map, 1);

    // Health 666 in the first of the sixteen stats, each a long update.
    Message_Reader r(qw_menu_stats.data(), qw_menu_stats.size());
    for (int stat = 0; stat < 16; ++stat) {
        EXPECT_EQ(r.read_byte(), 38);
        EXPECT_EQ(r.read_byte(), stat);
        EXPECT_EQ(r.read_long(), stat == 0 ? 666 : 0);
    }
    EXPECT_TRUE(r.at_end());

    // Once in the game, the start-up sends nothing.
    for (int id : {129, 130}) {
        clear_queues(first);
        first->in_game = 1;
        run(id);
        EXPECT_TRUE(to_client(first).empty()) << id;
    }

    // Nor while a connect the player typed is pending or under way, nor in
    // a game server's sign-on: either half of the menu map would land in
    // the server's world. Relayed to a proxy above, it is the world.
    struct Case {
        const char* what;
        u8 state, connect_pending, server_is_proxy;
        bool sends;
    };
    const std::vector<Case> cases = {
        {"connect pending", CLIENT_CONNECTED, 1, 0, false},
        {"connecting to the server", CLIENT_CONNECTING_SERVER, 0, 0, false},
        {"relayed to a game server", CLIENT_CONNECTED_TO_SERVER, 0, 0, false},
        {"relayed to a proxy above", CLIENT_CONNECTED_TO_SERVER, 0, 1, true},
    };
    first->in_game = 0;
    for (const Case& c : cases) {
        for (int id : {129, 130}) {
            clear_queues(first);
            set_state(first, c.state);
            first->connect_pending = c.connect_pending;
            first->server_is_proxy = c.server_is_proxy;
            first->in_menu_map = 0;
            run(id);
            EXPECT_EQ(to_client(first).empty(), !c.sends) << c.what << " " << id;
        }
    }
}

TEST_F(Menu_Command_Test, QuakeTwoMenuMap)
{
    Client_Profile* quake2 = add_test_client(27910, 1);
    serve(quake2);
    set_state(quake2, CLIENT_CONNECTED);
    quake2->menu_on = 1;
    quake2->in_game = 0;
    clear_queues(quake2);
    run(101);
    const Strings records = to_client(quake2);
    ASSERT_EQ(records.size(), 1u + 7u + 3u);
    EXPECT_EQ(records[0], std::string(reinterpret_cast<const char*>(q2_menu_serverinfo.data()), 20));
    EXPECT_EQ(records[7], std::string("\x0D\x21\x00maps/base1.bsp\0", 18));
    EXPECT_EQ(stufftexts(quake2), (Strings{"precache 42\n", "con_notifytime 999\n", "cmd say .menu_welcome\n"}));
    EXPECT_EQ(quake2->in_menu_map, 1);
    // No world while a connect the player typed is pending or under way,
    // nor for another proxy down the chain.
    struct Case {
        const char* what;
        u8 state, connect_pending, client_is_proxy;
    };
    const std::vector<Case> cases = {
        {"connect pending", CLIENT_CONNECTED, 1, 0},
        {"connecting to the server", CLIENT_CONNECTING_SERVER, 0, 0},
        {"relayed to a game server", CLIENT_CONNECTED_TO_SERVER, 0, 0},
        {"a proxy down the chain", CLIENT_CONNECTED, 0, 1},
    };
    for (const Case& c : cases) {
        clear_queues(quake2);
        set_state(quake2, c.state);
        quake2->connect_pending = c.connect_pending;
        quake2->client_is_proxy = c.client_is_proxy;
        quake2->in_menu_map = 0;
        run(101);
        EXPECT_TRUE(to_client(quake2).empty()) << c.what;
        EXPECT_EQ(quake2->in_menu_map, 0) << c.what;
    }
}

TEST_F(Menu_Command_Test, QuakeTwoClientIsAskedForTheMenuMapByCmd)
{
    // A Quake 2 client without a world forwards "cmd" but (q2pro) no "say".
    Client_Profile* quake2 = add_test_client(27911, 1);
    serve(quake2);
    quake2->menu_on = 0;
    quake2->in_game = 0;
    quake2->connect_pending = 0;
    quake2->settings.echo = 1;
    clear_queues(quake2);
    run(0);
    EXPECT_EQ(stufftexts(quake2), (Strings{"con_notifytime 999\n", "cmd say .menu_startup\n"}));
    // A menu key with smartmenu opens it the same way.
    clear_queues(quake2);
    quake2->menu_on = 0;
    quake2->settings.smartmenu = 1;
    run(2);
    EXPECT_EQ(stufftexts(quake2), (Strings{"cmd say .menu_startup\n"}));
}
