// The HUD: the rings of chat lines and their word wrap, the QuakeWorld
// centerprint with the clock, the chat block and the server's centerprint,
// the Quake 2 layout, and the clock's tick into the menu text.
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "menu/menu_test_text.h"
#include "menu/chat_lines.h"
#include "core/config.h"
#include "menu/hud.h"
#include "menu/menu_render.h"
#include "quakeworld/game_data.h"

namespace {

using Strings = std::vector<std::string>;

std::string C(const std::string& text)
{
    return coloured_text(text);
}

std::string white(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(c & 0x7F);
    return out;
}

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

const std::string clock8 = C("12:34:56");

struct Hud_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        std::memcpy(time_buffer, clock8.data(), 9);
        Client_Settings& s = first->settings;
        s.clock = 0;
        s.cchat = 0;
        s.filtercenterprint = 0;
    }
    static Strings ring(const Menu_Status_Line* lines, int n)
    {
        Strings texts;
        for (int i = 0; i < n; ++i)
            if (lines[i].text != nullptr)
                texts.emplace_back(lines[i].text);
        return texts;
    }
    static void clear_ring(Menu_Status_Line* lines, int n)
    {
        for (int i = 0; i < n; ++i)
            own_free(&lines[i].text);
    }
    static std::string hud()
    {
        const char* text = build_centerprint();
        return text != nullptr ? text : "<none>";
    }
    void server_centerprint(const std::string& text, u32 at)
    {
        own_free(&first->centerprint_text);
        first->centerprint_text = own_strdup(text.c_str());
        first->centerprint_time = at;
        int lines = 0;
        for (char c : text)
            lines += c == '\n';
        first->centerprint_lines = static_cast<u8>(lines);
        first->centerprint_length = static_cast<u32>(text.size());
    }
};

} // namespace

// The four menu lines of a Quake 2 print: split after each newline, the
// oldest pushed out by a fifth, chat and proxy prints in the coloured set,
// a chat line with the talk sound.
TEST_F(Hud_Test, ChatRingHoldsTheLastFourLines)
{
    first->hud_time = 5;
    add_to_chat_lines(first, "one\ntwo\nthree", 2);
    EXPECT_EQ(first->hud_time, 0u);
    EXPECT_EQ(ring(first->chat_lines, 4), (Strings{"one\n", "two\n", "three"}));
    EXPECT_TRUE(stufftexts(first).empty());
    add_to_chat_lines(first, "four\n", 3);
    add_to_chat_lines(first, "five\n", 5);
    EXPECT_EQ(ring(first->chat_lines, 4), (Strings{"two\n", "three", C("four\n"), C("five\n")}));
    EXPECT_EQ(stufftexts(first), Strings{"play misc/talk.wav\n"});
    EXPECT_EQ(first->chat_lines[3].time, received_packet_time);
    EXPECT_EQ(first->menu_redraw, 1);
    // A line is kept to 255 characters and still ends its line.
    add_to_chat_lines(first, (std::string(300, 'x') + "\nnext\n").c_str(), 2);
    EXPECT_EQ(std::string(first->chat_lines[2].text), std::string(254, 'x') + "\n");
    EXPECT_EQ(std::string(first->chat_lines[3].text), "next\n");
    clear_ring(first->chat_lines, 4);
}

// The word wrap of the centerprint chat.
TEST_F(Hud_Test, CenterprintChatWrap)
{
    struct Case {
        u8 wrap;
        const char* text;
        Strings lines;
    };
    const std::string long_word(50, 'w');
    const std::string long_text = long_word + " tail";
    const Case cases[] = {
        {10, "abc def ghi jkl", {"abc def", "ghi jkl"}},
        {0, "abc def ghi jkl", {"abc def ghi jkl"}},
        {40, "two\nwords", {"two\n", "words"}},
        {40, "dropped\rkept", {"kept"}},
        {10, long_text.c_str(), {long_word, "tail"}},
        {10, "a b c d e f g h i j k l", {"a b c d e", "f g h i j", "k l"}},
        {40, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        first->settings.cchatwrap = c.wrap;
        first->settings.cchatlines = 8;
        first->hud_time = 9;
        add_to_centerprint_lines(first, c.text);
        EXPECT_EQ(ring(first->cchat_lines, 8), c.lines);
        EXPECT_EQ(first->hud_time, 0u);
        clear_ring(first->cchat_lines, 8);
    }
    // Only the first cchatlines slots take lines: the oldest goes.
    first->settings.cchatlines = 2;
    first->settings.cchatwrap = 0;
    for (const char* t : {"1\n", "2\n", "3\n"})
        add_to_centerprint_lines(first, t);
    EXPECT_EQ(ring(first->cchat_lines, 8), (Strings{"2\n", "3\n"}));
    clear_ring(first->cchat_lines, 8);
}

// The QuakeWorld HUD: clock placement and colour, the fpd bit, the server
// centerprint for three seconds, the chat block and the order of the two.
TEST_F(Hud_Test, QuakeWorldCenterprint)
{
    Client_Settings& s = first->settings;
    const u32 now = received_packet_time;

    EXPECT_EQ(hud(), "<none>");

    s.clock = 1;
    s.clockpos_row = 13;
    s.clockpos_column = 32;
    s.clockcolor = 0;
    EXPECT_EQ(hud(), std::string(13, '\n') + blanks(32) + clock8);
    s.clockcolor = 1;
    EXPECT_EQ(hud(), std::string(13, '\n') + blanks(32) + white(clock8));
    first->qw_data->fpd = 0x02;
    EXPECT_EQ(hud(), std::string(13, '\n') + blanks(32) + white(clock8).substr(0, 5) + blanks(3));
    first->qw_data->fpd = 0;
    s.clockcolor = 0;
    s.clockpos_row = 0;
    s.clockpos_column = 2;
    EXPECT_EQ(hud(), blanks(2) + clock8 + blanks(30));

    // The server's centerprint comes first, for seconds 0 to 2.
    s.clockpos_row = 3;
    server_centerprint("Welcome\nto ktx", now - 2);
    EXPECT_EQ(hud(), "Welcome\nto ktx\n\n" + blanks(2) + clock8 + blanks(30));
    server_centerprint("Welcome\nto ktx", now - 3);
    EXPECT_EQ(hud(), std::string(3, '\n') + blanks(2) + clock8 + blanks(30));
    server_centerprint("Welcome", now);
    s.filtercenterprint = 1;
    EXPECT_EQ(hud(), std::string(3, '\n') + blanks(2) + clock8 + blanks(30));
    s.clock = 0;
    EXPECT_EQ(hud(), "<none>");
    s.filtercenterprint = 0;
    EXPECT_EQ(hud(), "Welcome");  // the server's text alone
    own_free(&first->centerprint_text);

    // Chat lines, shown for cchattime seconds; the chat block before the
    // clock when the clock stands lower.
    s.cchat = 1;
    s.cchatpos = 9;
    s.cchattime = 4;
    s.cchatlines = 8;
    s.cchatwrap = 40;
    s.cchatcentered = 0;
    received_packet_time = now - 3;
    add_to_centerprint_lines(first, "old: line\n");
    received_packet_time = now;
    add_to_centerprint_lines(first, "new: text");
    s.clock = 1;
    s.clockpos_row = 13;
    s.clockpos_column = 32;
    const std::string old_line = "old: line" + blanks(30) + "\n";
    const std::string new_line = "new: text" + blanks(31) + "\n";
    EXPECT_EQ(hud(), std::string(9, '\n') + old_line + new_line + "\n\n" + blanks(32) + clock8);
    received_packet_time = now + 1;  // the old line is 4 seconds old
    EXPECT_EQ(hud(), std::string(9, '\n') + new_line + "\n\n\n" + blanks(32) + clock8);
    s.cchatcentered = 1;
    s.clockpos_row = 2;
    EXPECT_EQ(hud(), "\n\n" + blanks(32) + clock8 + "\n\n\n\n\n\n\nnew: text\n");
    s.clock = 0;
    received_packet_time = now + 10;
    EXPECT_EQ(hud(), "<none>");
    received_packet_time = now;
    clear_ring(first->cchat_lines, 8);
}

// A HUD text stays within one datagram's message: the chat lines are cut
// first, then the server's text; never dropped whole.
TEST_F(Hud_Test, HudTextIsBounded)
{
    Client_Settings& s = first->settings;
    s.cchat = 1;
    s.cchatpos = 0;
    s.cchattime = 4;
    s.cchatlines = 8;
    s.cchatwrap = 0;
    s.cchatcentered = 1;
    s.clock = 0;
    const std::string scoreboard = std::string(1000, 's') + "\n";
    server_centerprint(scoreboard, received_packet_time);
    for (int i = 0; i < 8; ++i)
        add_to_centerprint_lines(first, (std::string(100, static_cast<char>('a' + i)) + "\n").c_str());
    const std::string text = hud();
    EXPECT_EQ(text.size(), static_cast<std::size_t>(hud_text_limit));
    EXPECT_EQ(text.substr(0, scoreboard.size()), scoreboard);
    EXPECT_EQ(text.substr(scoreboard.size(), 101), std::string(100, 'a') + "\n");
    EXPECT_EQ(text.back(), '\n');

    // A server text longer than the limit on its own is cut, with the clock.
    own_free(&first->centerprint_text);
    server_centerprint(std::string(1400, 'q'), received_packet_time);
    s.cchat = 0;
    s.clock = 1;
    s.clockpos_row = 0;
    s.clockpos_column = 0;
    const std::string cut = hud();
    EXPECT_EQ(cut.size(), static_cast<std::size_t>(hud_text_limit));
    EXPECT_EQ(cut.substr(cut.size() - 40), clock8 + blanks(32));
    own_free(&first->centerprint_text);
    clear_ring(first->cchat_lines, 8);
}

// The Quake 2 layout: the server's layout first, the clock, the chat lines
// at cchatpos; a chat text cannot close its string early.
TEST_F(Hud_Test, QuakeTwoLayout)
{
    Client_Settings& s = first->settings;
    EXPECT_STREQ(build_layout(), "");
    s.clock = 1;
    s.clockpos_row = 22;
    s.clockpos_column = 32;
    s.clockcolor = 1;
    EXPECT_EQ(std::string(build_layout()), "xv 256 yv 176 string2 \"" + clock8 + "\" ");
    s.clockcolor = 0;
    first->layout_text = own_strdup("xv 0 yv 0 picn inventory");
    s.cchat = 1;
    s.cchatpos = 9;
    s.cchattime = 4;
    s.cchatlines = 8;
    s.cchatwrap = 0;
    s.cchatcentered = 0;
    add_to_centerprint_lines(first, "Ranger: hi\n");
    add_to_centerprint_lines(first, "Bad\" xv 0 yv 0 picn x \"");
    EXPECT_EQ(std::string(build_layout()),
              "xv 0 yv 0 picn inventory xv 256 yv 176 string \"" + clock8 +
                  "\" xv 0 yv 72 string \"Ranger: hi\" xv 0 yv 80 string \"Bad' xv 0 yv 0 picn x '\" ");
    s.cchatcentered = 1;
    s.clock = 0;
    own_free(&first->layout_text);
    EXPECT_EQ(std::string(build_layout()),
              "xv 0 yv 72 cstring \"Ranger: hi\" xv 0 yv 80 cstring \"Bad' xv 0 yv 0 picn x '\" ");
    clear_ring(first->cchat_lines, 8);
}

// Once a second: the QuakeWorld HUD is queued as a centerprint and the
// Quake 2 layout when the proxy's own is wanted.
TEST_F(Hud_Test, HudSendsOncePerSecond)
{
    first->settings.clock = 1;
    first->settings.clockpos_row = 0;
    first->settings.clockpos_column = 0;
    first->hud_time = 0;
    qw_hud_step();
    qw_hud_step();
    const Strings records = to_client(first);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], std::string(1, 26) + clock8 + blanks(32) + '\0');

    Client_Profile* q2c = add_test_client(27003, 1);
    serve(q2c);
    q2c->settings.clock = 1;
    q2c->hud_time = 0;
    q2c->layout_wanted = 0;
    q2_hud_step();
    EXPECT_TRUE(to_client(q2c).empty());
    q2c->hud_time = 0;
    q2c->layout_wanted = 1;
    q2_hud_step();
    ASSERT_EQ(to_client(q2c).size(), 1u);
    EXPECT_EQ(static_cast<u8>(to_client(q2c)[0][0]), 4);
}

// The clock's tick writes the time into every menu that shows a clock, at
// its place, and into no other.
TEST_F(Hud_Test, ClockTickWritesIntoMenus)
{
    Client_Profile* second = add_test_client(27004, 0);
    serve(first);
    generate_menu();
    const u16 at = first->menu_clock_pos;
    ASSERT_GT(at, 0);
    second->menu_clock_pos = 0;
    std::strcpy(second->menu_text, "no clock here");
    std::memcpy(time_buffer, "\x01\x02\x03\x04\x05\x06\x07\x08", 9);
    time_control_tick();
    // The tick takes the real time again.
    EXPECT_EQ(std::string(time_buffer).size(), 8u);
    EXPECT_EQ(static_cast<u8>(time_buffer[2]), 0xBA);  // ':' in the coloured set
    EXPECT_EQ(std::string(first->menu_text + at, 8), std::string(time_buffer, 8));
    EXPECT_STREQ(second->menu_text, "no clock here");
}

// A menu text longer than one message can carry is sent cut.
TEST_F(Hud_Test, LongMenuTextIsCutNotDropped)
{
    std::memset(first->menu_text, 'm', 1500);
    first->menu_text[1500] = 0;
    queue_menu_text(first);
    ASSERT_EQ(to_client(first).size(), 1u);
    EXPECT_EQ(to_client(first)[0], std::string(1, 26) + std::string(hud_text_limit, 'm') + '\0');
}

// The clock thread starts with the time already set and ends in order at
// shut-down.
TEST_F(Hud_Test, ClockThreadStartsWithTheTimeAndStopsInOrder)
{
    std::memcpy(time_buffer, "\x01\x02\x03\x04\x05\x06\x07\x08", 9);
    start_time_control();
    const std::array<char, 9> at_start = current_time_text();
    EXPECT_EQ(static_cast<u8>(at_start[2]), 0xBA);
    EXPECT_EQ(static_cast<u8>(at_start[5]), 0xBA);
    EXPECT_EQ(time_control_down, 0);
    wexal_shutdown = 1;
    for (int i = 0; i < 50 && !time_control_down; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(time_control_down, 1);
    stop_time_control();
    wexal_shutdown = 0;
}
