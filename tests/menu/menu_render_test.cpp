// The menu text byte for byte: titles, tab bars, setting rows, windows of
// long pages and lists, the footer and the clock.
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "core/queues.h"
#include "core/udp.h"
#include "menu/menu_render.h"
#include "menu/menu_tables.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"
#include "services/masters.h"

namespace {

// Text in the coloured set.
std::string C(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c != '\n' && c != '\r' && c != 0x7F)
            c = static_cast<char>(c | 0x80);
    return out;
}

std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}

std::string bar(int n)
{
    return "\x80" + std::string(static_cast<std::size_t>(n), '\x81') + "\x82";
}

const std::string bottom = bar(34) + "\n";
const std::string sel_l = "\x90", sel_r = "\x91";

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

struct Menu_Render_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        host_name = host;
        std::strcpy(host, "gamebox");
    }
    void TearDown() override
    {
        host_name = nullptr;
        Command_Test::TearDown();
    }
    // The built menu with the 8 clock characters replaced by "<clock!>",
    // after checking that they stand where menu_clock_pos says.
    std::string drawn(Client_Profile* p)
    {
        serve(p);
        std::string text = generate_menu();
        EXPECT_EQ(p->menu_redraw, 0);
        EXPECT_EQ(p->menu_clock_pos, text.size() - 9);
        if (p->menu_clock_pos == 0 || p->menu_clock_pos + 8u > text.size())
            return text;
        return text.replace(p->menu_clock_pos, 8, "<clock!>");
    }
    static std::string footer(const std::string& host_line)
    {
        return bottom + C(host_line) + "<clock!>\n";
    }
    char host[64] = {};
};

} // namespace

TEST_F(Menu_Render_Test, ConnectPageWithItsFooter)
{
    first->menu_page = 1;
    first->menu_item = 0;
    const std::string expected = bar(9) + " " + C("Connect") + " " + C("Menu") + " " + bar(9) + "\n\n" + sel_l +
                                 C("Connect IP") + sel_r + "\n" + "\nDisconnect\n" + "\nReconnect\n" +
                                 "\nScan Local\n" + "\nback to Main Menu\n" + "\n" +
                                 footer("Host[1/1]:gamebox" + blanks(11));
    EXPECT_EQ(drawn(first), expected);
}

TEST_F(Menu_Render_Test, SettingsPageUnderItsTab)
{
    // Configuration, tab "Clock": a yes/no row, a pair, a choice, the back row.
    first->menu_page = 38;
    first->menu_item = 1;
    first->menu_sub_page = 41;
    first->menu_sub_item = 0;
    first->settings.clock = 0;
    first->settings.clockpos_row = 3;
    first->settings.clockpos_column = 31;
    first->settings.clockcolor = 1;
    const std::string title = bar(6) + " " + C("Configuration") + "\xA0" + C("Menu") + " " + bar(6) + "\n";
    const std::string tabs = "[Misc] " + sel_l + C("Clock") + sel_r + " [Chat] [Triggers]\n" + bottom;
    const std::string body = "\n" + blanks(14) + C("Clock") + " \x8D No" + blanks(35) + "\n" + blanks(5) +
                             C("Clock Position") + "   3,31" + blanks(26) + "\n" + blanks(3) + C("Clock Color Mode") +
                             "   white" + blanks(24) + "\n" + "\nback to Configuration Menu\n" + "\n";
    EXPECT_EQ(drawn(first), title + tabs + body + footer("Host[1/1]:gamebox" + blanks(11)));
}

TEST_F(Menu_Render_Test, LongPageIsCutToThirteenLines)
{
    // Administration, tab "Q2": 16 rows on 18 lines.
    first->menu_page = 4;
    first->menu_item = 2;
    first->menu_sub_page = 8;
    q2_proxy = 1;
    PROXY_MAX_CLIENTS = 24;
    q2_hb_addr[1] = address("0.0.0.0", 27910);
    struct Case {
        u8 cursor;
        std::string first_line, last_line;
    };
    const std::vector<Case> cases = {
        // On row 0 the window starts at the first line; it shows no prompt
        // mark but the fixed one (the value cannot be changed).
        {0, blanks(14) + C("Proxy") + " \x8B Yes" + blanks(35), blanks(5) + C("HeartBeat IP 2") + "   HostIP:27910" + blanks(26)},
        // On the back row the window holds the last 13 lines.
        {15, blanks(7) + C("Masterserver") + "   No" + blanks(28), sel_l + C("back to Main Menu") + sel_r},
    };
    for (const Case& c : cases) {
        first->menu_sub_item = c.cursor;
        const std::vector<std::string> lines = lines_of(drawn(first));
        // Title, tab bar, bar, the empty line before the body.
        ASSERT_EQ(lines.size(), 4u + 13u + 1u + 2u) << int(c.cursor);
        EXPECT_EQ(lines[3], "");
        EXPECT_EQ(lines[4], c.first_line) << int(c.cursor);
        EXPECT_EQ(lines[16], c.last_line) << int(c.cursor);
        EXPECT_EQ(lines[17], "");
    }
}

TEST_F(Menu_Render_Test, FirewallTabsAndBanList)
{
    first->menu_page = 23;
    first->menu_item = 1;
    first->menu_sub_item = 0;
    const std::string head = bar(9) + " " + C("Firewalling") + " " + bar(10) + "\n" + "[Main] " + sel_l + C("BanList") +
                             sel_r + " [AllowList]\n" + bottom;
    const std::string foot = footer("Host[1/1]:gamebox" + blanks(11));
    EXPECT_EQ(drawn(first), head + "No ips to list!\n" + foot);

    IP_List entries[2] = {{{192, 168, 255, 255}}, {{10, 0, 0, 7}}};
    ip_ban_list = entries;
    ip_ban_list_number = 2;
    first->menu_sub_item = 9;  // clamped to the last entry
    EXPECT_EQ(drawn(first), head + "192.168.  *.  *\n" + C(" 10.  0.  0.  7") + "\n" + foot);
    EXPECT_EQ(first->menu_sub_item, 1);
    ip_ban_list = nullptr;
    ip_ban_list_number = 0;
}

TEST_F(Menu_Render_Test, FooterOfTheSecondOfThreeProxies)
{
    std::strcpy(host, "a-very-long-host-name.example.org");
    first->chain_position = 1;
    first->chain_length = 3;
    const std::string text = drawn(first);
    EXPECT_TRUE(text.ends_with(footer("Host[2/3]:a-very-long-host-n")));
    // A host name cannot break the footer line.
    std::strcpy(host, "two\nlines");
    EXPECT_TRUE(drawn(first).ends_with(footer("Host[2/3]:two lines" + blanks(9))));
}

TEST_F(Menu_Render_Test, ClientListWindowAndRows)
{
    // 20 clients, the cursor on the last: entries 6 to 19 are shown.
    std::vector<Client_Profile*> added;
    for (int i = 1; i < 20; ++i) {
        Client_Profile* p = add_test_client(27001 + i, 0);
        std::snprintf(p->name, sizeof p->name, "c%02d", i);
        added.push_back(p);
    }
    std::strcpy(first->name, "bad\nname\x01that is long");
    first->menu_page = 2;
    first->menu_sub_item = 19;
    serve(first);
    std::vector<std::string> rows = lines_of(generate_clients_list());
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows.front(), "c06           IDLE                 ");
    EXPECT_EQ(rows.back(), C("c19           IDLE                 "));

    // The first rows, the cursor on entry 0; names cannot break a row.
    first->menu_sub_item = 0;
    set_state(added[0], CLIENT_CONNECTED_TO_SERVER);
    added[0]->server_addr = address("10.1.2.3", 27500);
    added[0]->admin = 1;
    added[0]->server_is_proxy = 1;
    set_state(added[1], CLIENT_DISCONNECTING_PROXY);
    for (int i = 0; i < connected_clients; ++i)
        clients[static_cast<std::size_t>(i)]->admin = 0;
    added[0]->admin = 1;
    rows = lines_of(generate_clients_list());
    EXPECT_EQ(rows[0], C("bad name that IDLE                 "));
    EXPECT_EQ(rows[1], "c01           10.1.2.3:27500       ");
    EXPECT_EQ(rows[2], "c02           UNAVAILABLE          ");
    rows = lines_of(generate_admin_clients_list());
    EXPECT_EQ(rows[0], C("bad name that 127.0.0.1       P    "));
    EXPECT_EQ(rows[1], "c01           127.0.0.1       SA  +");
    EXPECT_EQ(rows[2], "c02           127.0.0.1       U    ");

    // An observer shows whom it watches, found by the whole client id.
    for (int i = 0; i < connected_clients; ++i)
        set_client_id(clients[static_cast<std::size_t>(i)], 1000 + static_cast<u32>(i));
    set_client_id(added[2], 257);
    set_client_id(added[3], 1);
    std::strcpy(added[2]->name, "watched");
    set_state(added[4], CLIENT_OBSERVING);
    added[4]->observe_id = 257;
    rows = lines_of(generate_clients_list());
    EXPECT_EQ(rows[5], "c05           ->watched            ");

    // With 3 clients a cursor of 7 becomes 2.
    while (connected_clients > 3)
        remove_client(connected_clients - 1);
    first->menu_sub_item = 7;
    EXPECT_EQ(lines_of(generate_clients_list()).size(), 3u);
    EXPECT_EQ(first->menu_sub_item, 2);
}

TEST_F(Menu_Render_Test, EachClientSeesItsOwnGameAndValues)
{
    // A Quake 2 client drawn first, then a QuakeWorld client: each sees its
    // own configuration rows and its own values.
    Client_Profile* quake2 = add_test_client(27910, 1);
    quake2->menu_page = 37;
    first->menu_page = 37;
    EXPECT_NE(drawn(quake2).find("Quake2 Proxy Configuration"), std::string::npos);
    const std::string qw_page = drawn(first);
    EXPECT_NE(qw_page.find("QuakeWorld Proxy Configuration"), std::string::npos);
    EXPECT_EQ(qw_page.find("Quake2 Proxy Configuration"), std::string::npos);

    quake2->q2_data->settings.bloodfilter = 1;
    quake2->q2_data->settings.explosion_style = 9;  // outside its list
    quake2->menu_page = 3;
    quake2->menu_sub_page = 47;
    quake2->menu_sub_item = 20;
    const std::string weapons = drawn(quake2);
    EXPECT_NE(weapons.find(C("Explosion Style") + "   unknown"), std::string::npos);
    quake2->menu_sub_page = 45;
    EXPECT_NE(drawn(quake2).find(C("Blood Filter") + "   Yes"), std::string::npos);
    // The QuakeWorld client, drawn next, holds no Quake 2 value.
    drawn(first);
    EXPECT_EQ(q2_settings.bloodfilter, 0);

    // Needed limits are read from the client's own game settings.
    first->qw_data->settings.needed_limits[0] = 50;
    first->qw_data->settings.needed_limits[5] = 9;
    first->menu_page = 39;
    first->menu_sub_page = 48;
    EXPECT_NE(drawn(first).find(C("Needed Limits") + "   50,"), std::string::npos);
    quake2->q2_data->settings.needed_limits[0] = 70;
    quake2->q2_data->settings.needed_limits[1] = 30;
    quake2->menu_sub_page = 44;
    EXPECT_NE(drawn(quake2).find(C("Needed Limits") + "   70,30" + blanks(27)), std::string::npos);
}

TEST_F(Menu_Render_Test, ValueTexts)
{
    // One row of each kind of text, the cursor elsewhere.
    QW_Settings& s = first->qw_data->settings;
    first->menu_page = 39;
    first->menu_sub_item = 20;
    struct Case {
        u8 sub_page;
        std::string row;
    };
    s.gllego = 0;
    std::memset(s.weapon_priority, 0, sizeof s.weapon_priority);
    s.weapon_priority[0] = 7;
    s.weapon_priority[1] = 8;
    s.bestweapon_slots[1][0] = 0;
    s.teamcolor[0] = 255;
    s.teamcolor[1] = 255;
    s.enemycolor[0] = 255;
    s.enemycolor[1] = 4;
    s.explosion_style = 2;
    const std::vector<Case> cases = {
        {48, C("GL Lego") + "   off" + blanks(33)},
        {51, C("Weapon Priority") + "   7,8" + blanks(25)},
        {51, C("Best Weapon Slot2") + "   off" + blanks(23)},
        {51, C("Explosion Style") + "   tarbaby" + blanks(25)},
        {50, C("Team Skin") + "   off" + blanks(31)},
        {50, C("Team Color") + "   off" + blanks(30)},
        {50, C("Enemy Color") + "   *,4" + blanks(29)},
    };
    for (const Case& c : cases) {
        first->menu_sub_page = c.sub_page;
        EXPECT_NE(drawn(first).find(c.row + "\n"), std::string::npos) << int(c.sub_page) << ": " << plain(c.row);
    }
    // The administration page's QuakeWorld tab: the master's counter and
    // the proxy's own address.
    qw_registered_servers = 1;
    qw_own_client_addr = address("0.0.0.0", 27501);
    first->menu_page = 4;
    first->menu_item = 1;
    first->menu_sub_page = 9;
    const std::string admin = drawn(first);
    EXPECT_NE(admin.find(blanks(9) + C("Registered") + "   1" + blanks(30) + "\n"), std::string::npos);
    EXPECT_NE(admin.find(blanks(14) + C("on IP") + "   HostIP:27501" + blanks(35) + "\n"), std::string::npos);
    EXPECT_STREQ(color2text(255), "*");
    EXPECT_STREQ(color2text(13), "13");
}

TEST_F(Menu_Render_Test, HelpTextPageScrollsInThirteenLines)
{
    ASSERT_EQ(compose_help_pages(), nullptr);
    first->menu_page = 5;
    first->menu_item = 2;
    first->menu_sub_page = 12;
    const std::vector<std::string> lines = lines_of(drawn(first));
    // Title, tab bar, bar, empty line, 13 text lines, empty line, footer.
    ASSERT_EQ(lines.size(), 4u + 13u + 1u + 2u);
    EXPECT_EQ(lines[4], C("DidiDuvu Help Page:") + blanks(16));
    EXPECT_EQ(lines[5], blanks(35));
    EXPECT_EQ(lines[6], "use $ instead of @ in QuakeWorld!  ");
    for (int i = 4; i < 17; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].size(), 35u) << i;
    // From a scroll position near the end the rest is blank lines.
    first->help_text = PROXY_HELP_FONT_STRING;
    first->help_line = PROXY_HELP_FONT_STRING + std::strlen(PROXY_HELP_FONT_STRING) - 14;
    const std::vector<std::string> end = lines_of(drawn(first));
    EXPECT_EQ(end[4], std::string(first->help_line) + blanks(21));
    EXPECT_EQ(end[5], blanks(35));
    EXPECT_EQ(end[16], blanks(35));
}

TEST_F(Menu_Render_Test, ClockWritesLandOnlyInTheFooter)
{
    const std::string text = generate_menu();
    const u16 at = first->menu_clock_pos;
    write_menu_clock(first, "12:34:56");
    EXPECT_EQ(std::string(first->menu_text), text.substr(0, at) + "12:34:56\n");
    // No clock in the text, or a position past its end: nothing is written.
    first->menu_clock_pos = 0;
    write_menu_clock(first, "99:99:99");
    first->menu_clock_pos = static_cast<u16>(std::strlen(first->menu_text) - 4);
    write_menu_clock(first, "99:99:99");
    EXPECT_EQ(std::string(first->menu_text).find("99"), std::string::npos);
}

TEST_F(Menu_Render_Test, EveryPageFitsOneCenterprint)
{
    // Every page, every tab and every highlighted row, for both games, with
    // a full client list and the longest host line: the text always fits
    // one centerprint record (code byte, text, NUL).
    ASSERT_EQ(compose_help_pages(), nullptr);
    std::strcpy(host, "a-very-long-host-name.example.org");
    for (int i = 1; i < 20; ++i)
        std::snprintf(add_test_client(27001 + i, 0)->name, 132, "%s", "a-long-player-name");
    Client_Profile* quake2 = add_test_client(27910, 1);
    std::size_t longest = 0;
    for (Client_Profile* p : {first, quake2}) {
        for (int page = 0; page < menu_page_count; ++page) {
            const Menu_Page& m = menus[static_cast<std::size_t>(page)];
            if (m.title[0] == 0)
                continue;
            p->menu_page = static_cast<u8>(page);
            const Menu_Item* items = menu_page_items(page, p->game);
            for (int tab = 0; tab < m.item_count; ++tab) {
                p->menu_item = static_cast<u8>(tab);
                p->menu_sub_page = static_cast<u8>(items[tab].target);
                for (int row = 0; row < 20; ++row) {
                    p->menu_sub_item = static_cast<u8>(row);
                    serve(p);
                    const std::size_t n = std::strlen(generate_menu());
                    longest = std::max(longest, n);
                    EXPECT_LE(n + 2, static_cast<std::size_t>(max_client_record)) << page << "/" << tab << "/" << row;
                }
            }
        }
    }
    EXPECT_GT(longest, 900u);
}
