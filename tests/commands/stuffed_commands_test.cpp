// Dot commands that a game server stuffs into the game client: recognised,
// and left out of the stufftext by both analysers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commands/stuffed_commands.h"
#include "core/clients.h"
#include "menu/proxy_link.h"
#include "quake2/q2_fixture.h"
#include "quakeworld/qw_fixture.h"

// The game client runs what a server stuffs and sends back whatever a say,
// a "cmd", an alias or a binding holds: a text that names one of the
// proxy's commands behind its mark, anywhere and in any form, would come
// back as the player's own.
TEST(StuffedCommands, WhichCommandsWouldComeBackToTheProxy)
{
    struct Case {
        const char* command;
        bool reaches;
    };
    const Case cases[] = {
        {"say .clearips", true},
        {"say \".adminpwd x,x\"", true},
        {"  SAY_TEAM   .kick 2", true},
        {"cmd say .banip *", true},
        {".clearips", true},
        {",lc", true},
        {"..menu", true},
        {"alias x say .clearips", true},
        {"alias x \"say .clearips", true},
        {"bind k \"wait; say .adminpwd a,a\"", true},
        // "cmd" sends the rest to the proxy as the player's command.
        {"cmd .banip 10.9.9.9", true},
        {"CMD .banip 10.9.9.9", true},
        {"Cmd \".banip\" 10.9.9.9", true},
        {"cmd\t.banip\t10.9.9.9", true},
        {"\"cmd\" .banip 10.9.9.9", true},
        {"\"say\" .banip 10.9.9.9", true},
        {"\"say\"\".banip 10.9.9.9\"", true},
        {"say \"\".banip", true},
        {"say_team \".banip 10.9.9.9\"", true},
        // Behind another command, a separator or a line feed.
        {"echo x;cmd .banip 10.9.9.9", true},
        {"echo x\ncmd .banip 10.9.9.9", true},
        {"wait;wait;say .adminpwd", true},
        // The name in any case, short or long, of every game's table.
        {"say .BANIP 10.9.9.9", true},
        {"say .BanIp 10.9.9.9", true},
        {"say .bip 10.9.9.9", true},
        {"say .fwip 10.9.9.9", true},
        {"say .public on", true},
        {"say .kick 3", true},
        {"say .record x", true},
        {"say .listfrags", true},
        {"say ,kick 3", true},
        {"say .,kick 3", true},
        // A console variable behind the mark, or in front of it, can be any
        // name once the client puts its text in.
        {"say .$x", true},
        {"say .$a$b 10.9.9.9", true},
        {"say $empty.banip 10.9.9.9", true},
        {"say ${empty}.banip 10.9.9.9", true},
        // Anywhere in the text, even where the client only prints it.
        {"echo .clearips", true},
        {"sayx .clearips", true},
        // No command of the proxy behind a mark.
        {"say hello", false},
        {"say \"gg .\"", false},
        {"say \"gg . banip\"", false},
        {"say .banipx", false},
        {"say .xyz", false},
        {"alias x \"say hi\"", false},
        {"fov 90", false},
        {"exec configs/player.cfg", false},
        {"echo visit www.quake.st or quakeworld.nu", false},
        {"download maps/dm4.bsp", false},
        {"cl_maxfps 77.5", false},
        {"", false},
    };
    client = nullptr;
    for (const Case& c : cases)
        EXPECT_EQ(stuffed_command_reaches_proxy(c.command), c.reaches) << c.command;
}

namespace {

constexpr std::string_view notice = "the server tried to run a proxy command in your name: not run";

template <class Records>
int notices(const Records& records)
{
    int n = 0;
    for (const auto& r : records) {
        // Proxy messages may come in the game's coloured characters.
        std::string plain;
        for (auto c : r)
            plain += static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
        n += plain.find(notice) != std::string::npos;
    }
    return n;
}

} // namespace

// What the client gets of a stuffed text: the commands that would come back
// as the proxy's are left out, the rest keeps its separators, and the
// player learns once for the server that it tried.
TEST_F(Qw_Analyser_Test, StuffedDotCommandsAreLeftOut)
{
    start_map();
    struct Row {
        const char* in;
        const char* out;  // null: no stufftext at all
    };
    const Row rows[] = {
        {"say .clearips;wait;say .adminpwd a,a\n", "wait;"},
        {"say .kick 2\n", nullptr},
        {"say hi\n", "say hi\n"},
        {"cmd .banip 10.9.9.9\n", nullptr},
        {"CMD .banip 10.9.9.9\n", nullptr},
        {"\"say\" .banip 10.9.9.9\n", nullptr},
        {"echo x;cmd .banip 10.9.9.9\n", "echo x;"},
        {"echo x\ncmd \".banip\" 10.9.9.9\nwait\n", "echo x\nwait\n"},
        {"alias a \"cmd .banip 10.9.9.9\";a\n", "a\n"},
        {"bind k \"say .fwip 1\"\n", nullptr},
        {"cmd say .banip 10.9.9.9\n", nullptr},
    };
    for (const Row& r : rows) {
        const Bytes expected = r.out != nullptr ? cat({stuff(r.out), {1}}) : Bytes{1};
        EXPECT_EQ(server(cat({stuff(r.in), {1}})), expected) << r.in;
    }
    EXPECT_EQ(notices(client_records()), 1);
    EXPECT_EQ(server(cat({stuff("say .banip 10.9.9.9\n"), {1}})), Bytes{1});
    EXPECT_EQ(notices(client_records()), 0);
    // The next server to take the player: he is told again.
    link_new_server();
    EXPECT_EQ(server(cat({stuff("say .banip 10.9.9.9\n"), {1}})), Bytes{1});
    EXPECT_EQ(notices(client_records()), 1);
}

// A proxy of this kind above runs its menu through the client of the proxy
// below: its menu start-up and menu keys pass, and nothing else of the
// proxy's commands, so nothing from above runs with the player's rights
// here.
TEST_F(Qw_Analyser_Test, ProxyAboveStuffsItsMenuAndNothingElse)
{
    start_map();
    client->server_is_proxy = 1;
    struct Row {
        const char* in;
        const char* out;  // null: no stufftext at all
    };
    const Row rows[] = {
        {"say .menu_startup\n", "say .menu_startup\n"},
        {"say .menu_on;wait\n", "say .menu_on;wait\n"},
        {"cmd say .menu_welcome\n", "cmd say .menu_welcome\n"},
        {"say .menu_startup1\n", "say .menu_startup1\n"},
        {"bind uparrow \"say .menu_up\"\n", "bind uparrow \"say .menu_up\"\n"},
        {"bind kp_plus \"say .menu_proxy+\"\n", "bind kp_plus \"say .menu_proxy+\"\n"},
        {"wait;say .vidrestarted\n", "wait;say .vidrestarted\n"},
        {"say .banip 10.9.9.9\n", nullptr},
        {"say .menu_on;say .adminpwd a,a\n", "say .menu_on;"},
        {"say ..banip 10.9.9.9\n", nullptr},
        {"say ..menu_on\n", nullptr},
        {"say .MENU_ON\n", nullptr},
        {"say .$m\n", nullptr},
        {"say .connect 10.9.9.9\n", nullptr},
        {"say ,kick 2\n", nullptr},
    };
    for (const Row& r : rows) {
        const Bytes expected = r.out != nullptr ? cat({stuff(r.out), {1}}) : Bytes{1};
        EXPECT_EQ(server(cat({stuff(r.in), {1}})), expected) << r.in;
    }
}

TEST_F(Q2_Profile_Test, StuffedDotCommandsAreLeftOut)
{
    auto stufftext = [](const std::string& text) {
        q2test::Message_Builder b;
        b.stufftext(text);
        return b.bytes();
    };
    struct Row {
        const char* in;
        const char* out;  // null: nothing
    };
    const Row rows[] = {
        {"cmd begin 7\nsay .clearips\n", "cmd begin 7\n"},
        {"say .clearips", nullptr},
        {"cmd begin 7\n", "cmd begin 7\n"},
        {"cmd .banip 10.9.9.9\n", nullptr},
        {"CMD .banip 10.9.9.9\n", nullptr},
        {"\"say\" .banip 10.9.9.9\n", nullptr},
        {"echo x;cmd .banip 10.9.9.9\n", "echo x;"},
        {"alias a \"say .kick 1\"\na\n", "a\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(analyse(stufftext(r.in)), r.out != nullptr ? stufftext(r.out) : q2test::Bytes{}) << r.in;
    EXPECT_EQ(notices(client_records()), 1);
    p->server_is_proxy = 1;
    EXPECT_EQ(analyse(stufftext("say .menu_startup\n")), stufftext("say .menu_startup\n"));
    EXPECT_EQ(analyse(stufftext("say .menu_on;say .clearips\n")), stufftext("say .menu_on;"));
}
