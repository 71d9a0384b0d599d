// The menu keys and the HUD clock end to end: a scripted QuakeWorld client
// relayed by the built proxy to a real mvdsv game sets the clock on with the
// menu keys, moves it with a prompt, and then sees the time every second,
// merged with ktx's own centerprint while that is fresh.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <string>

#include "menu/menu_test_text.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2_peers.h"
#include "support/q2_server.h"
#include "support/qw_client.h"

namespace {

std::string coloured(const std::string& text)
{
    return coloured_text(text);
}

bool is_menu(const std::string& text)
{
    return text.find(coloured("Host[1/1]:")) != std::string::npos;
}

// The clock of a HUD text: 8 characters "HH:MM:SS" (bit 7 cleared) at the
// given line and column, or empty.
std::string clock_at(const std::string& text, int line, int column)
{
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) {
        at = text.find('\n', at);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    if (at + column + 8 > text.size())
        return {};
    std::string clock = text.substr(at + column, 8);
    for (char& c : clock)
        c = static_cast<char>(c & 0x7F);
    if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':')
        return {};
    return clock;
}

// The first clock of a text that follows n blanks at the start of a line
// or after a line's text, or empty.
std::string clock_after_blanks(const std::string& text, int n)
{
    const std::string blanks(static_cast<std::size_t>(n), ' ');
    for (std::size_t at = text.find(blanks); at != std::string::npos; at = text.find(blanks, at + 1)) {
        if (at + n + 8 > text.size() || (at > 0 && text[at - 1] == ' '))
            continue;
        std::string clock = text.substr(at + n, 8);
        for (char& c : clock)
            c = static_cast<char>(c & 0x7F);
        if (clock[2] == ':' && clock[5] == ':' && std::isdigit(static_cast<unsigned char>(clock[0])))
            return clock;
    }
    return {};
}

// Seconds between a clock text and the local time now, across midnight.
int seconds_off(const std::string& clock)
{
    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    const int shown = std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 +
                      std::stoi(clock.substr(6, 2));
    const int local = t->tm_hour * 3600 + t->tm_min * 60 + t->tm_sec;
    int d = (local - shown + 86400) % 86400;
    return d > 43200 ? 86400 - d : d;
}

template <typename Test>
bool any_since(const std::vector<std::string>& list, std::size_t from, Test test)
{
    for (std::size_t i = from; i < list.size(); ++i)
        if (test(list[i]))
            return true;
    return false;
}

} // namespace

TEST(HudEndToEnd, MenuKeysSetTheClockAndItTicksOverAnMvdsvGame)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("hud_e2e_mvdsv")) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hud_e2e_relay", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "clockwatch";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(client.connect(5000) && client.wait_for_print("connected Clients", 3000));
    ASSERT_TRUE(client.run_until([&] { return client.parse_failed() || client.in_game(); }, 8000));

    // With the clock on before the game, ktx's centerprint at the join is
    // shown merged with the clock (row 13, column 32) for its three seconds,
    // then the clock alone.
    client.send_command("say .clock on");
    client.run_for(300);
    std::size_t from = client.centerprints().size();
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(client.run_until([&] { return client.parse_failed() || (client.gamedir() == "ktx" && client.in_game()); },
                                 10000))
        << client.failure();
    // Something of the server's stands above the clock.
    auto merged = [](const std::string& t) {
        if (clock_at(t, 13, 32).empty())
            return false;
        std::size_t at = 0;
        for (int i = 0; i < 13 && at != std::string::npos; ++i)
            at = t.find('\n', at) + 1;
        return t.substr(0, at).find_first_not_of(" \n") != std::string::npos;
    };
    EXPECT_TRUE(client.run_until([&] { return any_since(client.centerprints(), from, merged); }, 5000));
    auto clock_alone = [](const std::string& t) { return t.substr(0, 13) == std::string(13, '\n') && !clock_at(t, 13, 32).empty(); };
    EXPECT_TRUE(client.run_until([&] { return any_since(client.centerprints(), from, clock_alone); }, 6000));

    // The menu keys: Configuration, Base, the Clock tab, and "Clock"
    // selected switches the clock (off now) on again with the move sound.
    client.send_command("say .clock off");
    client.send_command(".menu");
    for (const char* key : {".menu_down", ".menu_down", ".menu_select", ".menu_select", ".menu_right"})
        client.send_command(key);
    from = client.centerprints().size();
    ASSERT_TRUE(client.run_until([&] {
        return any_since(client.centerprints(), from, [](const std::string& t) {
            return is_menu(t) && t.find(coloured("Clock") + " \x8D No") != std::string::npos;
        });
    }, 5000));
    const std::size_t stuffed = client.stufftexts().size();
    from = client.centerprints().size();
    client.send_command(".menu_select");
    EXPECT_TRUE(client.run_until([&] {
        return any_since(client.centerprints(), from, [](const std::string& t) {
            return is_menu(t) && t.find(coloured("Clock") + " \x8D Yes") != std::string::npos;
        });
    }, 5000));
    EXPECT_TRUE(any_since(client.stufftexts(), stuffed, [](const std::string& s) { return s == "play misc/menu3.wav\n"; }));

    // "Clock Position" asks for the place; the typed answer moves the clock.
    const std::size_t asked = client.stufftexts().size();
    client.send_command(".menu_down");
    client.send_command(".menu_select");
    ASSERT_TRUE(client.run_until([&] {
        return any_since(client.stufftexts(), asked, [](const std::string& s) { return s == "messagemode\n"; });
    }, 5000));
    client.send_command("say 5,10");
    client.run_for(300);
    client.send_command(".menu");

    // The menu off: every second a centerprint with the time after ten
    // blanks (below ktx's welcome while that is still shown), the local
    // time within a few seconds; then at line 5, column 10.
    from = client.centerprints().size();
    std::string first_clock, later_clock;
    ASSERT_TRUE(client.run_until([&] {
        for (std::size_t i = from; i < client.centerprints().size(); ++i) {
            const std::string c = clock_after_blanks(client.centerprints()[i], 10);
            if (c.empty() || is_menu(client.centerprints()[i]))
                continue;
            if (first_clock.empty())
                first_clock = c;
            else if (c != first_clock)
                later_clock = c;
        }
        return !later_clock.empty();
    }, 6000));
    EXPECT_LE(seconds_off(later_clock), 3) << later_clock;
    EXPECT_TRUE(client.run_until([&] {
        return any_since(client.centerprints(), from, [](const std::string& t) {
            return t.substr(0, 5) == std::string(5, '\n') && !clock_at(t, 5, 10).empty();
        });
    }, 20000));
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// Quake 2, against the scripted server: with the clock on the proxy's own
// layout carries the time; while the menu is on the server's prints wait
// among the chat lines and come with the menu.
TEST(HudEndToEnd, QuakeTwoClockLayoutAndPrintsHeldUnderTheMenu)
{
    q2test::Server server;
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("hud_e2e_q2", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    q2test::Client game(proxy.port);
    game.connect();
    auto both = [&](const std::function<bool()>& done, int ms) {
        return q2test::run_both(server, game, [&] {
            proxy.drain();
            return done();
        }, ms);
    };
    ASSERT_TRUE(both([&] { return game.in_game() && server.stage() == q2test::Server_Stage::spawned; }, 10000));

    game.say(".clock on");
    const std::size_t layouts = game.layouts.size();
    ASSERT_TRUE(both([&] {
        for (std::size_t i = layouts; i < game.layouts.size(); ++i)
            if (game.layouts[i].find("xv 256 yv 176 string \"") != std::string::npos)
                return true;
        return false;
    }, 5000));
    for (std::size_t i = layouts; i < game.layouts.size(); ++i) {
        const std::size_t at = game.layouts[i].find("string \"");
        if (at == std::string::npos)
            continue;
        const std::string clock = game.layouts[i].substr(at + 8, 8);
        std::string plain = clock;
        for (char& c : plain)
            c = static_cast<char>(c & 0x7F);
        EXPECT_LE(seconds_off(plain), 3) << plain;
        break;
    }

    // The menu on: the proxy's answer to ".clock" is not printed at once
    // but kept, and comes with the menu.
    game.say(".menu");
    ASSERT_TRUE(both([&] { return !game.centerprints.empty() && is_menu(game.centerprints.back()); }, 5000));
    const std::size_t prints = game.prints.size();
    game.say(".clock");
    auto plain = [](std::string t) {
        for (char& c : t)
            c = static_cast<char>(c & 0x7F);
        return t;
    };
    EXPECT_TRUE(both([&] {
        for (std::size_t i = prints; i < game.prints.size(); ++i)
            if (game.prints[i].level == 7 && plain(game.prints[i].text).find("Clock enabled") != std::string::npos)
                return true;
        return false;
    }, 5000));
    for (std::size_t i = prints; i < game.prints.size(); ++i)
        EXPECT_EQ(game.prints[i].level, 7) << game.prints[i].text;
    EXPECT_TRUE(game.parse_failures.empty());
    EXPECT_TRUE(server.parse_failures.empty());
}
