// The menu keys on the pages: moving the highlight, tabs, text scrolling,
// list cursors, selecting rows of every kind, prompts and their answers,
// the list actions and their refusals.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/command_fixture.h"
#include "commands/stuffed_commands.h"
#include "menu/menu_test_text.h"
#include "menu/menu_navigation.h"
#include "menu/menu_render.h"
#include "menu/menu_tables.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"
#include "support/process.h"

namespace {

using Strings = std::vector<std::string>;

// Key numbers of the menu commands.
enum Key { up = 1, down = 2, left = 3, right = 4, choose = 5, pgup = 6, pgdown = 7, home = 8, end = 9, ins = 10,
           del = 11, help = 14, back = 15 };

const std::string move_sound = "play misc/menu3.wav\n";
const std::string tab_sound = "play misc/menu2.wav\n";
const std::string page_sound = "play misc/menu1.wav\n";

std::string C(const std::string& text)
{
    return coloured_text(text);
}

void type(const std::string& command)
{
    static char text[512];
    std::snprintf(text, sizeof text, "%s", command.c_str());
    analyse_console_command(text);
}

struct Menu_Navigation_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        ASSERT_EQ(compose_help_pages(), nullptr);
        set_state(first, CLIENT_CONNECTED);
        first->menu_on = 1;
        first->admin = 1;
        first->settings.echo = 0;
    }
    void open(u8 page, u8 item, u8 sub_page = 0, u8 sub_item = 0)
    {
        client->menu_page = page;
        client->menu_item = item;
        client->menu_sub_page = sub_page;
        client->menu_sub_item = sub_item;
        client->menu_redraw = 0;
        clear_queues(client);
    }
    void key(int k) { execute_menu_cmd(k); }
    static Strings prompts(const Client_Profile* p) { return prints(p, 7); }
};

} // namespace

// Up, down, home and end on item pages: wrap-around, separators passed
// over, and the sound only when the highlight moves.
TEST_F(Menu_Navigation_Test, RowMovesWrapAndSkipSeparators)
{
    struct Case {
        u8 page, sub_page;  // sub_page 0: the page's own rows
        u8 from;
        int key;
        u8 to;
        bool sound;
    };
    const Case cases[] = {
        {0, 0, 0, up, 5, true},       // main page: up on row 0 goes to the last row
        {0, 0, 5, down, 0, true},     // and down on the last row to row 0
        {0, 0, 2, down, 3, true},
        {0, 0, 0, home, 0, false},    // home on row 0 does nothing
        {0, 0, 3, home, 0, true},
        {0, 0, 5, end, 5, false},
        {0, 0, 1, end, 5, true},
        {38, 40, 3, up, 1, true},     // Misc settings: row 2 is a separator
        {38, 40, 1, down, 3, true},
        {38, 40, 5, up, 3, true},     // row 4 too
        {38, 40, 10, down, 0, true},
        {38, 40, 0, up, 10, true},
        {38, 40, 4, end, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << int(c.page) << " from " << int(c.from) << " key " << c.key);
        if (c.sub_page == 0)
            open(c.page, c.from);
        else
            open(c.page, 0, c.sub_page, c.from);
        key(c.key);
        EXPECT_EQ(c.sub_page == 0 ? first->menu_item : first->menu_sub_item, c.to);
        EXPECT_EQ(first->menu_redraw, c.sound ? 1 : 0);
        EXPECT_EQ(stufftexts(first), c.sound ? Strings{move_sound} : Strings{});
    }
}

// Tabs, help, and the pages that the keys open and leave.
TEST_F(Menu_Navigation_Test, TabsHelpAndBack)
{
    // Configuration tabs: right to Clock shows its rows, then left again.
    open(38, 0, 40, 5);
    key(right);
    EXPECT_EQ(first->menu_item, 1);
    EXPECT_EQ(first->menu_sub_page, 41);
    EXPECT_EQ(first->menu_sub_item, 0);
    EXPECT_EQ(stufftexts(first), Strings{tab_sound});
    clear_queues(first);
    key(right), key(right), key(right);  // the last tab is Triggers
    EXPECT_EQ(first->menu_item, 3);
    EXPECT_EQ(stufftexts(first).size(), 2u);
    key(left);
    EXPECT_EQ(first->menu_sub_page, 42);

    // The help key prints the row's help, or says there is none.
    open(38, 0, 40, 0);
    key(help);
    EXPECT_EQ(proxy_messages(first), Strings{"enable/disable the p_modified query\nif disabled no files will be "
                                             "checked on\np_modified queries\n\n"});
    open(2, 1, 29, 0);
    key(help);
    EXPECT_EQ(proxy_messages(first), Strings{"Observe the selected Client\n\n\n\n"});
    open(17, 1, 19, 0);
    key(help);
    EXPECT_EQ(proxy_messages(first), Strings{"Kick the selected Client\n\n\n\n"});
    open(38, 0, 40, 0);
    menu_help();  // the tab row "Misc" has none
    EXPECT_EQ(proxy_messages(first), Strings{"no help available ...\n"});

    // Select on a page row opens it; back goes to the row marked as back.
    open(0, 2);
    key(choose);
    EXPECT_EQ(first->menu_page, 37);
    EXPECT_EQ(first->menu_item, 0);
    EXPECT_EQ(stufftexts(first), Strings{page_sound});
    open(38, 1, 41, 1);
    key(back);  // "back to Configuration Menu"
    EXPECT_EQ(first->menu_page, 37);
    EXPECT_EQ(first->menu_item, 0);
    open(1, 0);
    key(back);
    EXPECT_EQ(first->menu_page, 0);
    EXPECT_EQ(first->menu_item, 0);
    open(0, 3);
    key(back);  // the main page's back closes the menu through the client
    EXPECT_EQ(stufftexts(first), Strings{"say .menu\n"});

    // The fixed backs of the list pages.
    struct Back {
        u8 page, tab;
        int key;
        u8 menu_page, menu_item, sub_page, sub_item;
    };
    const Back backs[] = {
        {17, 0, back, 4, 0, 7, 2}, {17, 4, choose, 4, 0, 7, 2}, {23, 1, back, 4, 0, 7, 4},
        {2, 0, back, 0, 1, 0, 0},  {2, 3, choose, 0, 1, 0, 0},  {32, 0, back, 1, 3, 0, 0},
        {32, 3, choose, 1, 3, 0, 0},
    };
    for (const Back& b : backs) {
        SCOPED_TRACE(int(b.page));
        open(b.page, b.tab, 0, 0);
        key(b.key);
        EXPECT_EQ(first->menu_page, b.menu_page);
        EXPECT_EQ(first->menu_item, b.menu_item);
        EXPECT_EQ(first->menu_sub_page, b.sub_page);
        EXPECT_EQ(first->menu_sub_item, b.sub_item);
        EXPECT_EQ(stufftexts(first), Strings{page_sound});
    }
}

// A text page scrolls by lines, never before its start nor past its last
// line; page keys move 12 lines, end shows the last 13.
TEST_F(Menu_Navigation_Test, TextPageScrolling)
{
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "line" + std::to_string(i) + "\n";
    text += "last";
    open(5, 0, 10, 0);
    first->help_text = first->help_line = text.c_str();
    auto line = [&] { return std::string(first->help_line).substr(0, std::string(first->help_line).find('\n')); };

    key(up);
    EXPECT_EQ(line(), "line0");
    key(down), key(down);
    EXPECT_EQ(line(), "line2");
    EXPECT_EQ(first->menu_redraw, 1);
    key(up);
    EXPECT_EQ(line(), "line1");
    key(pgdown);
    EXPECT_EQ(line(), "line13");
    key(pgup);
    EXPECT_EQ(line(), "line1");
    key(pgup);
    EXPECT_EQ(line(), "line0");
    key(end);
    EXPECT_EQ(line(), "line18");  // 18..29 and "last": 13 lines
    for (int i = 0; i < 20; ++i)
        key(down);
    EXPECT_EQ(line(), "last");
    key(home);
    EXPECT_EQ(line(), "line0");
    EXPECT_TRUE(stufftexts(first).empty());
}

// Selecting settings: a Yes/No row runs its command with on or off, a
// choice row the next choice (back to the first after the last); rows that
// cannot change and admin rows refuse, leaving the menu as it was.
TEST_F(Menu_Navigation_Test, SelectingRowsOfEveryKind)
{
    Client_Profile* q2c = add_test_client(27002, 1);
    q2c->admin = 0;
    // With its menu on, a Quake 2 client's prints would wait among its
    // chat lines.
    q2c->menu_on = 0;
    set_state(q2c, CLIENT_CONNECTED);

    struct Case {
        Client_Profile** who;
        u8 page, tab, sub_page, row;
        void (*before)(Client_Profile*);
        bool (*after)(const Client_Profile*);
        const char* refusal;  // kind 3 text, null for none
    };
    static Client_Profile* qwc;
    static Client_Profile* q2p;
    qwc = first;
    q2p = q2c;
    const Case cases[] = {
        {&qwc, 38, 1, 41, 0, [](Client_Profile* p) { p->settings.clock = 0; },
         [](const Client_Profile* p) { return p->settings.clock == 1; }, nullptr},
        {&qwc, 38, 1, 41, 0, [](Client_Profile* p) { p->settings.clock = 1; },
         [](const Client_Profile* p) { return p->settings.clock == 0; }, nullptr},
        {&qwc, 38, 1, 41, 2, [](Client_Profile* p) { p->settings.clockcolor = 0; },
         [](const Client_Profile* p) { return p->settings.clockcolor == 1; }, nullptr},
        {&qwc, 38, 1, 41, 2, [](Client_Profile* p) { p->settings.clockcolor = 1; },
         [](const Client_Profile* p) { return p->settings.clockcolor == 0; }, nullptr},
        {&q2p, 3, 1, 45, 0, [](Client_Profile* p) { p->q2_data->settings.bloodfilter = 1; },
         [](const Client_Profile* p) { return p->q2_data->settings.bloodfilter == 0; }, nullptr},
        {&q2p, 3, 1, 45, 1, [](Client_Profile* p) { p->q2_data->settings.gibfilter = 0; },
         [](const Client_Profile* p) { return p->q2_data->settings.gibfilter == 1; }, nullptr},
        {&q2p, 3, 1, 45, 2, [](Client_Profile* p) { p->q2_data->settings.deadbodyfilter = 1; },
         [](const Client_Profile* p) { return p->q2_data->settings.deadbodyfilter == 0; }, nullptr},
        {&q2p, 3, 3, 47, 6, [](Client_Profile* p) { p->q2_data->settings.explosion_style = 2; },
         [](const Client_Profile* p) { return p->q2_data->settings.explosion_style == 0; }, nullptr},
        {&q2p, 3, 3, 47, 6, [](Client_Profile* p) { p->q2_data->settings.explosion_style = 0; },
         [](const Client_Profile* p) { return p->q2_data->settings.explosion_style == 1; }, nullptr},
        {&qwc, 39, 3, 51, 1, [](Client_Profile* p) { p->qw_data->settings.explosion_style = 8; },
         [](const Client_Profile* p) { return p->qw_data->settings.explosion_style == 0; }, nullptr},
        // A counter cannot be changed; the public switch needs the rights.
        {&q2p, 4, 1, 9, 7, [](Client_Profile*) {}, [](const Client_Profile*) { return true; },
         "this Value can't be changed!\n"},
        {&q2p, 4, 1, 9, 10, [](Client_Profile*) { proxy_public = 0; },
         [](const Client_Profile*) { return proxy_public == 0; }, "you need admin status to change this!\n"},
        {&q2p, 4, 0, 7, 1, [](Client_Profile*) {}, [](const Client_Profile* p) { return p->awaiting_input == 0; },
         "you need admin status to change this!\n"},
        {&q2p, 4, 0, 7, 2, [](Client_Profile*) {}, [](const Client_Profile* p) { return p->menu_page == 4; },
         "you need admin status to enter the menu!\n"},
        {&q2p, 15, 0, 15, 2, [](Client_Profile*) {}, [](const Client_Profile*) { return true; },
         "you need admin status to do this!\n"},
    };
    for (const Case& c : cases) {
        Client_Profile* p = *c.who;
        SCOPED_TRACE(testing::Message() << "page " << int(c.sub_page) << " row " << int(c.row));
        serve(p);
        if (c.page == 15)
            open(15, c.row);
        else
            open(c.page, c.tab, c.sub_page, c.row);
        c.before(p);
        const u8 page = p->menu_page, item = p->menu_item, sub_page = p->menu_sub_page, sub_item = p->menu_sub_item;
        key(choose);
        EXPECT_TRUE(c.after(p));
        if (c.refusal != nullptr) {
            EXPECT_EQ(prints(p, 3), Strings{c.refusal});
            EXPECT_EQ(p->menu_page, page);
            EXPECT_EQ(p->menu_item, item);
            EXPECT_EQ(p->menu_sub_page, sub_page);
            EXPECT_EQ(p->menu_sub_item, sub_item);
            EXPECT_EQ(p->menu_redraw, 0);
        } else {
            EXPECT_EQ(stufftexts(p), Strings{move_sound});
            EXPECT_EQ(p->menu_redraw, 1);
        }
    }
    // The value a selection reads is the client's own, whatever the menu
    // last drawn for another client showed.
    q2c->settings.clock = 1;
    serve(q2c);
    generate_menu();
    serve(first);
    first->settings.clock = 0;
    open(38, 1, 41, 0);
    key(choose);
    EXPECT_EQ(first->settings.clock, 1);
    EXPECT_EQ(q2c->settings.clock, 1);

    // The choice lists the rows cycle through end in null.
    for (const Menu_Item* rows : {menus[41].items, menus[47].items, menus[51].items})
        for (int i = 0; rows[i].type != MENU_ITEM_PAGE; ++i)
            if (rows[i].target == MENU_VALUE_CHOICE && rows[i].type == MENU_ITEM_SETTING) {
                int n = 0;
                while (n < 20 && rows[i].choices[n] != nullptr)
                    ++n;
                EXPECT_LT(n, 20);
            }
}

// A prompt row opens the chat line; the player's typed answer becomes the
// command. A say that the game server stuffed in the meantime is no answer.
TEST_F(Menu_Navigation_Test, PromptsAndTheirAnswers)
{
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    open(38, 1, 41, 1);  // "Clock Position"
    key(choose);
    EXPECT_EQ(prompts(first), Strings{"\n\n\nInsert new line,column for the Clock:\n"});
    EXPECT_EQ(to_client(first).at(0).substr(2, 4), C("\n\n\nI").substr(0, 4));
    EXPECT_EQ(stufftexts(first), Strings{"messagemode\n"});
    EXPECT_EQ(first->awaiting_input, 1);
    EXPECT_STREQ(first->input_command, "clockpos");
    EXPECT_EQ(first->menu_redraw, 0);

    // The server stuffs a say; the client's say for it goes to the server
    // as chat, and the prompt still waits for the player.
    ASSERT_FALSE(drop_stuffed_dot_command("say gg"));
    clear_queues(first);
    type("say gg");
    EXPECT_EQ(first->awaiting_input, 1);
    EXPECT_EQ(first->settings.clockpos_row, 13);
    type("say 5,10");
    EXPECT_EQ(first->awaiting_input, 0);
    EXPECT_EQ(first->settings.clockpos_row, 5);
    EXPECT_EQ(first->settings.clockpos_column, 10);

    // Quake 2 stufftexts count the same way; a stuffed dot command that is
    // dropped never comes back and counts for nothing.
    open(38, 1, 41, 1);
    key(choose);
    u8 out[64];
    Message_Writer w(out, sizeof out);
    EXPECT_FALSE(write_stufftext_without_dot_commands(w, 11, "echo hi;say ready\n"));
    EXPECT_TRUE(write_stufftext_without_dot_commands(w, 11, "say .clearips\n"));
    type("say ready");
    EXPECT_EQ(first->awaiting_input, 1);
    type("say 7,8");
    EXPECT_EQ(first->settings.clockpos_row, 7);

    // The chat tab of the client list asks with no prompt text and
    // remembers "say <id>".
    open(2, 0, 28, 0);
    key(choose);
    EXPECT_TRUE(prompts(first).empty());
    EXPECT_EQ(stufftexts(first), Strings{"messagemode\n"});
    EXPECT_EQ(std::string(first->input_command), "say " + std::to_string(first->client_id));
    first->awaiting_input = 0;

    // A downstream proxy's player is asked through the link.
    first->client_is_proxy = 1;
    open(38, 1, 41, 1);
    key(choose);
    EXPECT_EQ(first->awaiting_input, 0);
    EXPECT_EQ(to_client(first), Strings{std::string("\x7A" "Insert new line,column for the Clock\0clockpos\0", 47)});
}

// The list pages: cursor moves clamp to the list; selections act on the
// client or entry at the cursor, or refuse when it is gone.
TEST_F(Menu_Navigation_Test, ListsAndTheirActions)
{
    for (int i = 0; i < 19; ++i)
        add_test_client(27100 + i, 0);
    serve(first);
    struct Case {
        u8 from;
        int key;
        u8 to;
    };
    const Case moves[] = {{10, pgdown, 19}, {19, down, 19}, {0, up, 0}, {5, pgup, 0}, {15, pgup, 2},
                          {3, end, 19},     {19, end, 19},  {7, home, 0}, {4, down, 5}, {0, pgdown, 13}};
    for (const Case& m : moves) {
        open(17, 0, 18, m.from);
        key(m.key);
        EXPECT_EQ(first->menu_sub_item, m.to) << int(m.from) << " " << m.key;
        EXPECT_EQ(first->menu_redraw, m.from != m.to ? 1 : 0);
        EXPECT_TRUE(stufftexts(first).empty());
    }
    // The list tabs keep the cursor.
    open(17, 0, 18, 6);
    key(right);
    EXPECT_EQ(first->menu_item, 1);
    EXPECT_EQ(first->menu_sub_page, 19);
    EXPECT_EQ(first->menu_sub_item, 6);
    EXPECT_EQ(stufftexts(first), Strings{tab_sound});

    // Info on the client at the cursor.
    Client_Profile* other = clients[3];
    std::snprintf(other->name, sizeof other->name, "%s", "Ranger");
    other->chain_position = 1;
    other->chain_length = 3;
    other->connect_time = received_packet_time - 125;
    set_state(other, CLIENT_CONNECTED_TO_SERVER);
    other->server_addr = address("10.1.2.3", 27500);
    open(17, 3, 21, 3);
    key(choose);
    char info[200];
    std::snprintf(info, sizeof info,
                  "Name: Ranger\nUserID:%u Port:%d\nLink status: 2/3 Time:2 Min.\nConnected to: 10.1.2.3:27500\n",
                  other->client_id, ntohs(other->client_addr.sin_port));
    EXPECT_EQ(proxy_messages(first), Strings{info});
    set_state(other, CLIENT_CONNECTED);
    clear_queues(first);
    key(choose);
    EXPECT_NE(proxy_messages(first).at(0).find("Connected to: None\n"), std::string::npos);

    // A cursor past a list that shrank.
    open(17, 1, 19, 25);
    key(choose);
    EXPECT_EQ(proxy_messages(first), Strings{"client is unavailable...\n"});
    open(2, 2, 30, 40);
    key(choose);
    EXPECT_EQ(proxy_messages(first), Strings{"client is unavailable...\n"});

    // The scan list: opening it with no results starts a scan; with no
    // servers its actions refuse.
    open(1, 3);
    key(choose);
    EXPECT_EQ(first->menu_page, 32);
    EXPECT_EQ(first->menu_sub_page, 34);
    EXPECT_EQ(proxy_messages(first), Strings{"local scan initialised\n"});
    for (u8 tab : {0, 2}) {
        open(32, tab, 34, 0);
        key(choose);
        EXPECT_EQ(proxy_messages(first), Strings{"Server is unavailable...\n"});
    }
    open(32, 0, 34, 0);
    key(down);
    EXPECT_EQ(first->menu_sub_item, 0);
}

// The firewall page: the Main tab moves rows, the list tabs move their
// cursor; del and ins act on the lists, with their refusals.
TEST_F(Menu_Navigation_Test, FirewallLists)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(make_test_dir("menu_firewall_lists"));
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    cleanup_iplist(&ip_allow_list, &ip_allow_list_number);

    open(23, 0, 24, 0);
    key(down);
    EXPECT_EQ(first->menu_sub_item, 1);
    key(del);
    key(ins);
    EXPECT_TRUE(to_client(first).size() == 1);  // only the move sound

    open(23, 1, 25, 0);
    key(del);
    EXPECT_EQ(proxy_messages(first), Strings{"ip is unavailable...\n"});
    clear_queues(first);
    key(choose);
    EXPECT_EQ(proxy_messages(first), Strings{"use your menu del/ins keys to edit!\n"});

    for (const char* ip : {"10.0.0.1", "10.0.0.2", "192.168.*"}) {
        ASSERT_TRUE(interprete_ip(ip));
        ASSERT_TRUE(add_ip(new_ip_list_entry, &ip_ban_list, &ip_ban_list_number));
    }
    open(23, 1, 25, 0);
    key(end);
    EXPECT_EQ(first->menu_sub_item, 2);
    key(pgup);
    EXPECT_EQ(first->menu_sub_item, 0);
    key(down);
    key(del);  // deletes 10.0.0.2
    EXPECT_EQ(ip_ban_list_number, 2);
    EXPECT_EQ(ip_ban_list[1].octet[0], 192);
    first->menu_sub_item = 1;
    key(del);  // the wildcard entry, named with 255
    EXPECT_EQ(ip_ban_list_number, 1);
    EXPECT_EQ(first->menu_redraw, 1);

    // ins asks for the address to add, for an administrator only.
    open(23, 2, 26, 0);
    key(ins);
    EXPECT_EQ(prompts(first), Strings{"\n\n\nInsert ip to be added to allow list:\n"});
    EXPECT_STREQ(first->input_command, "allowip");
    type("say 172.16.0.9");
    EXPECT_EQ(ip_allow_list_number, 1);
    first->admin = 0;
    open(23, 1, 25, 0);
    key(ins);
    EXPECT_EQ(proxy_messages(first), Strings{"admin status is required for this operation!\n"});
    EXPECT_EQ(first->awaiting_input, 0);

    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    cleanup_iplist(&ip_allow_list, &ip_allow_list_number);
    std::filesystem::current_path(previous);
}

// An action row runs its command from a copy: the table's text is never
// written.
TEST_F(Menu_Navigation_Test, ActionRowsRunFromACopy)
{
    const Menu_Item& row = qw_menu_settings_main_items[3];  // "Load Wexal2.cfg"
    ASSERT_STREQ(row.command, ".loadconfig");
    open(37, 3);
    key(choose);
    key(choose);
    EXPECT_STREQ(row.command, ".loadconfig");
    EXPECT_EQ(stufftexts(first), (Strings{"exec Wexal2.cfg\n", "exec Wexal2.cfg\n"}));
}
