// Dot commands that a game server stuffs into the game client: recognised,
// and left out of the stufftext by both analysers.
#include <gtest/gtest.h>

#include <string>

#include "commands/stuffed_commands.h"
#include "core/clients.h"
#include "quake2/q2_fixture.h"
#include "quakeworld/qw_fixture.h"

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
        {"say hello", false},
        {"say \"gg .\"", false},
        {"sayx .clearips", false},
        {"echo .clearips", false},
        {"alias x \"say hi\"", false},
        {"fov 90", false},
        {"", false},
    };
    client = nullptr;
    for (const Case& c : cases)
        EXPECT_EQ(stuffed_command_reaches_proxy(c.command), c.reaches) << c.command;
}

TEST_F(Qw_Analyser_Test, StuffedDotCommandsAreLeftOut)
{
    start_map();
    EXPECT_EQ(server(cat({stuff("say .clearips;wait;say .adminpwd a,a\n"), {1}})), cat({stuff("wait;"), {1}}));
    EXPECT_EQ(server(cat({stuff("say .kick 2\n"), {1}})), Bytes{1});
    EXPECT_EQ(server(cat({stuff("say hi\n"), {1}})), cat({stuff("say hi\n"), {1}}));
    // A proxy of this kind above stuffs its own dot commands on purpose.
    client->server_is_proxy = 1;
    EXPECT_EQ(server(cat({stuff("say .menu_startup\n"), {1}})), cat({stuff("say .menu_startup\n"), {1}}));
}

TEST_F(Q2_Profile_Test, StuffedDotCommandsAreLeftOut)
{
    auto stufftext = [](const std::string& text) {
        q2test::Message_Builder b;
        b.stufftext(text);
        return b.bytes();
    };
    EXPECT_EQ(analyse(stufftext("cmd begin 7\nsay .clearips\n")), stufftext("cmd begin 7\n"));
    EXPECT_EQ(analyse(stufftext("say .clearips")), q2test::Bytes{});
    EXPECT_EQ(analyse(stufftext("cmd begin 7\n")), stufftext("cmd begin 7\n"));
    p->server_is_proxy = 1;
    EXPECT_EQ(analyse(stufftext("say .menu_startup\n")), stufftext("say .menu_startup\n"));
}
