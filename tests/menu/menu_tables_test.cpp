// The menu's page and item tables, the key dispatch and the help pages.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "commands/command_tables.h"
#include "core/clients.h"
#include "menu/menu_tables.h"
#include "menu/menu_navigation.h"

namespace {

// The row of a command text ("."-led or not, an argument behind a blank)
// in the tables of every game, null for none.
const Console_Command* find_command(const char* command)
{
    std::string name = command[0] == '.' ? command + 1 : command;
    name = name.substr(0, name.find(' '));
    struct Table {
        const Console_Command* rows;
        int count;
    };
    const Table tables[] = {{proxy_commands.data(), proxy_commands_count},
                            {qw_proxy_commands.data(), qw_proxy_commands_count},
                            {q2_proxy_commands.data(), q2_proxy_commands_count}};
    for (const Table& t : tables) {
        std::string text = name;
        char* args = nullptr;
        const int row = identify_command(t.rows, t.count, static_cast<int>(text.size()), text.data(), &args);
        if (row < t.count)
            return &t.rows[row];
        if (row < 2 * t.count)
            return &t.rows[row - t.count];
    }
    return nullptr;
}

// Whether a row's command is completed by an argument: typed input, the
// " on"/" off" of a yes/no row, the next name of a choice row, or a number
// written into the command itself.
bool row_passes_argument(const Menu_Item& item)
{
    if (item.type == MENU_ITEM_ACTION)
        return std::strchr(item.command, ' ') != nullptr;
    return true;
}

bool value_fits_kind(const Menu_Item& item)
{
    const Menu_Value& v = item.value;
    switch (item.target) {
    case MENU_VALUE_ADDRESS:
        return std::holds_alternative<const sockaddr_in*>(v);
    case MENU_VALUE_YES_NO:
    case MENU_VALUE_NUMBER:
        return std::holds_alternative<const u8*>(v) || std::holds_alternative<const std::atomic<u8>*>(v);
    case MENU_VALUE_NUMBER_OR_OFF:
    case MENU_VALUE_BEST_WEAPON_LIST:
    case MENU_VALUE_PRIORITY_LIST:
    case MENU_VALUE_CHOICE:
        return std::holds_alternative<const u8*>(v);
    case MENU_VALUE_NEEDED_LIMITS:
        return std::holds_alternative<std::monostate>(v);
    case MENU_VALUE_NUMBER_PAIR:
    case MENU_VALUE_COLOR_PAIR:
        return std::holds_alternative<Byte_Pair>(v);
    case MENU_VALUE_FLOAT_PAIR:
        return std::holds_alternative<Float_Pair>(v);
    case MENU_VALUE_COUNTER:
        return std::holds_alternative<const std::atomic<i32>*>(v);
    case MENU_VALUE_TEXT_OR_OFF:
        return std::holds_alternative<char* const*>(v);
    default:
        return false;
    }
}

// The columns a title takes on screen (its newlines not counted).
int title_columns(const Menu_Page& p)
{
    return static_cast<int>(std::string(p.title.data()).find('\n'));
}

} // namespace

TEST(MenuTables, CountsAndEveryRowChecked)
{
    // 52 pages over 53 item tables (page 37 switches between two) of 234
    // rows in all.
    std::set<const Menu_Item*> tables;
    int rows = 0;
    auto count_table = [&](const Menu_Item* items, int n) {
        if (tables.insert(items).second)
            rows += n;
    };
    for (const Menu_Page& p : menus)
        count_table(p.items, p.item_count);
    count_table(q2_menu_settings_main_items, 5);
    EXPECT_EQ(tables.size(), 53u);
    EXPECT_EQ(rows, 234);
    EXPECT_EQ(menus[37].items, qw_menu_settings_main_items);
    EXPECT_EQ(menu_page_items(37, 1), q2_menu_settings_main_items);
    EXPECT_EQ(menu_page_items(37, 0), qw_menu_settings_main_items);

    int commands = 0, settings = 0, titled = 0;
    const std::set<int> tabbed = {2, 3, 4, 5, 17, 23, 32, 38, 39};
    for (int page = 0; page < menu_page_count; ++page) {
        const Menu_Page& p = menus[static_cast<std::size_t>(page)];
        if (p.title[0] != 0) {
            ++titled;
            EXPECT_EQ(title_columns(p), 36) << page;
        }
        for (u8 game = 0; game < 2; ++game) {
            const Menu_Item* items = menu_page_items(page, game);
            for (int i = 0; i < p.item_count; ++i) {
                const Menu_Item& item = items[i];
                const std::string where = std::to_string(page) + "/" + std::to_string(i) + " " + item.label;
                ASSERT_LE(item.type, static_cast<u32>(MENU_ITEM_SEPARATOR)) << where;
                if (item.type == MENU_ITEM_PAGE || item.type == MENU_ITEM_TABBED_PAGE || item.type == MENU_ITEM_TEXT) {
                    ASSERT_LT(item.target, static_cast<u32>(menu_page_count)) << where;
                    // The row to highlight on the page opened lies on it
                    // (a tab names the page shown under it instead).
                    if (!tabbed.count(page)) {
                        EXPECT_LT(item.flags & menu_highlight_mask, menus[item.target].item_count) << where;
                    }
                }
                if (item.type == MENU_ITEM_SETTING) {
                    settings += game == 0;
                    EXPECT_TRUE(value_fits_kind(item)) << where;
                    EXPECT_EQ(item.target == MENU_VALUE_CHOICE, item.choices != nullptr) << where;
                    if (item.choices != nullptr) {
                        int n = 0;
                        while (item.choices[n] != nullptr)
                            ++n;
                        EXPECT_GE(n, 2) << where;
                    }
                }
                if (item.command != nullptr) {
                    commands += game == 0;
                    const Console_Command* c = find_command(item.command);
                    ASSERT_NE(c, nullptr) << where << ": " << item.command;
                    EXPECT_EQ(c->admin_only, item.admin_only) << where;
                    EXPECT_EQ(c->takes_args != 0, row_passes_argument(item)) << where;
                }
            }
        }
    }
    EXPECT_EQ(titled, 14);
    EXPECT_EQ(settings, 103);
    // 92 rows run a command; two of them are the Quake 2 configuration
    // rows, counted here as their QuakeWorld twins.
    EXPECT_EQ(commands, 90);
    // Back rows: configuration highlights "Configuration", the info page
    // "Wexal2 Info", the admin sub pages "Administration".
    EXPECT_EQ(qw_menu_settings_main_items[4].flags, 0x82);
    EXPECT_EQ(menus[6].items[0].flags, 0x85);
    EXPECT_EQ(menus[9].items[15].flags, 0x83);
}

TEST(MenuTables, TitlesInTheColouredSet)
{
    struct Case {
        int page;
        const char* words;
        int n, m, newlines;
        u8 space;
    };
    const Case cases[] = {
        {0, "Wexal2 V0.50", 9, 9, 2, 0x20},      {5, "Help Menu", 10, 11, 1, 0x20},
        {37, "Configuration Menu", 6, 6, 2, 0xA0}, {3, "Quake2 Proxy", 9, 9, 1, 0xA0},
    };
    for (const Case& c : cases) {
        std::string expected = "\x80" + std::string(static_cast<std::size_t>(c.n), '\x81') + "\x82 ";
        for (const char* w = c.words; *w; ++w)
            expected += *w == ' ' ? static_cast<char>(c.space) : static_cast<char>(*w | 0x80);
        expected += " \x80" + std::string(static_cast<std::size_t>(c.m), '\x81') + "\x82" +
                    std::string(static_cast<std::size_t>(c.newlines), '\n');
        EXPECT_EQ(std::string(menus[static_cast<std::size_t>(c.page)].title.data()), expected) << c.page;
    }
}

TEST(MenuTables, KeyNumbersAndHandlerSets)
{
    // Both numberings of every key, and the numbers that select nothing.
    const std::vector<std::pair<int, int>> keys = {
        {1, 0}, {25, 0}, {2, 1}, {26, 1}, {5, 4}, {29, 4}, {11, 10}, {35, 10}, {14, 11}, {42, 11}, {15, 12},
        {56, 12}, {0, -1}, {12, -1}, {13, -1}, {24, -1}, {36, -1}, {38, -1}, {39, -1}, {255, -1}, {-1, -1},
    };
    for (const auto& [key, slot] : keys)
        EXPECT_EQ(menu_key_slot(key), slot) << key;
    EXPECT_EQ(Menu_Translate, (std::array<u8, 16>{36, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 39, 42, 56}));
    // What the local ids of the menu keys send up a chain is a number the
    // proxy up there maps back to the same slot.
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15})
        EXPECT_EQ(menu_key_slot(Menu_Translate[static_cast<std::size_t>(id)]), menu_key_slot(id)) << id;

    using Set = std::array<Menu_Handler, 13>;
    const Menu_Handler q = menu_quiet_fkt;
    const Set main = {menu_up, menu_down, q, q, menu_select, q, q, menu_home, menu_end, q, q, menu_help, menu_main_back};
    Set plain = main;
    plain[12] = menu_back;
    const Set info = {q, q, q, q, menu_select, q, q, q, q, q, q, menu_help, menu_back};
    const Set tabbed = {menu_sub_up, menu_sub_down, menu_left, menu_right, menu_sub_select, q, q, menu_sub_home,
                        menu_sub_end, q, q, menu_sub_help, menu_sub_back};
    const Set text = {menu_text_up,     menu_text_down,   menu_left,      menu_right,    menu_sub_select,
                      menu_text_pgup,   menu_text_pgdown, menu_text_home, menu_text_end, q,
                      q,                menu_sub_help,    menu_sub_back};
    const Set client_list = {menu_sub_admin_clients_up,     menu_sub_admin_clients_down,   menu_admin_clients_left,
                             menu_admin_clients_right,      menu_sub_clients_select,       menu_sub_admin_clients_pgup,
                             menu_sub_admin_clients_pgdown, menu_sub_admin_clients_home,   menu_sub_admin_clients_end,
                             q,                             q,                             menu_admin_clients_help,
                             menu_sub_clients_back};
    Set admin_list = client_list;
    admin_list[4] = menu_sub_admin_clients_select;
    admin_list[12] = menu_sub_admin_clients_back;
    const Set scan = {menu_scan_local_up,     menu_scan_local_down, menu_admin_clients_left, menu_admin_clients_right,
                      menu_scan_local_select, menu_scan_local_pgup, menu_scan_local_pgdown,  menu_scan_local_home,
                      menu_scan_local_end,    q,                    q,                       menu_admin_clients_help,
                      menu_scan_local_back};
    const Set firewall = {menu_sub_admin_firewall_up,   menu_sub_admin_firewall_down,   menu_left,
                          menu_right,                   menu_sub_admin_firewall_select, menu_sub_admin_firewall_pgup,
                          menu_sub_admin_firewall_pgdown, menu_sub_admin_firewall_home, menu_sub_admin_firewall_end,
                          menu_sub_admin_firewall_ins,  menu_sub_admin_firewall_del,    menu_sub_help,
                          menu_sub_admin_firewall_back};
    Set quiet;
    quiet.fill(q);
    std::array<const Set*, menu_page_count> expected;
    expected.fill(&quiet);
    expected[0] = &main;
    for (int p : {1, 15, 37})
        expected[static_cast<std::size_t>(p)] = &plain;
    expected[6] = &info;
    for (int p : {3, 4, 38, 39})
        expected[static_cast<std::size_t>(p)] = &tabbed;
    expected[5] = &text;
    expected[2] = &client_list;
    expected[17] = &admin_list;
    expected[32] = &scan;
    expected[23] = &firewall;
    for (int page = 0; page < menu_page_count; ++page)
        for (int slot = 0; slot < menu_slot_count; ++slot)
            EXPECT_EQ(menu_handler(menus[static_cast<std::size_t>(page)], slot),
                      (*expected[static_cast<std::size_t>(page)])[static_cast<std::size_t>(slot)])
                << "page " << page << " slot " << slot;
    EXPECT_EQ(menu_handler(menus[0], 13), nullptr);
}

TEST(MenuTables, RedrawKeyOnlyMarksTheMenu)
{
    Client_Profile profile{};
    client = &profile;
    for (int key : {36, 38, 39, 0, 300})
        execute_menu_cmd(key);
    EXPECT_EQ(profile.menu_redraw, 0);
    execute_menu_cmd(menu_key_redraw);
    EXPECT_EQ(profile.menu_redraw, 1);
    // A page index past the table is ignored rather than read.
    profile.menu_page = 200;
    execute_menu_cmd(1);
    client = nullptr;
}

TEST(MenuHelpPages, ComposedWithinTheirLimits)
{
    ASSERT_EQ(compose_help_pages(), nullptr);
    struct Case {
        const char* page;
        std::size_t capacity;
        std::size_t length;
    };
    const Case cases[] = {
        {PROXY_HELP_MAIN_STRING, help_main_size, 1662},
        {PROXY_HELP_COMMANDS_STRING, help_commands_size, 4157},
        {PROXY_HELP_FONT_STRING, help_font_size, 370},
        {PROXY_HELP_MESSAGES_STRING, help_messages_size, 1231},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::strlen(c.page), c.length);
        EXPECT_LT(std::strlen(c.page), c.capacity);
    }

    // The commands page: the coloured title, then the eleven sections in
    // order, each after an empty line.
    std::string expected;
    for (const char* c = "Commands Help Page:"; *c; ++c)
        expected += static_cast<char>(*c | 0x80);
    for (const char* section : {PROXY_HELP_ADMIN_STRING, PROXY_HELP_CONNECT_STRING, PROXY_HELP_MARK_STRING,
                                PROXY_HELP_BAN_STRING, PROXY_HELP_MISC_STRING, PROXY_HELP_TEAM_STRING,
                                PROXY_HELP_HUD_STRING, PROXY_HELP_QW_STRING, PROXY_HELP_Q2_STRING,
                                PROXY_HELP_MENU_STRING, PROXY_HELP_PARAMETER_STRING})
        expected += std::string("\n\n") + section;
    EXPECT_EQ(PROXY_HELP_COMMANDS_STRING, expected);

    // The messages page: "%%" of its format is one "%", "%%%%" two.
    const std::string messages = PROXY_HELP_MESSAGES_STRING;
    EXPECT_NE(messages.find("\n %a   Armor (short)\n"), std::string::npos);
    EXPECT_EQ(messages.find("%%"), messages.find(" %%   hand a % to the mod") + 1);
    EXPECT_TRUE(messages.ends_with("hand a % to the mod"));

    // The font page shows the glyphs beside their codes.
    const std::string font = PROXY_HELP_FONT_STRING;
    EXPECT_NE(font.find(" @(:\x80  @=:\x81  @a:\x83  @):\x82\n"), std::string::npos);
    EXPECT_NE(font.find(" @b:\x8B  @c:\x8D\n"), std::string::npos);
    EXPECT_TRUE(std::string(PROXY_HELP_MAIN_STRING).ends_with("\xA0\xF2\xE5\xE1\xE4"
                                                              "\xA0\xF4\xE8\xE5\xA0\xD7\xE5\xF8\xE1\xEC\xB2\xAE"
                                                              "\xE8\xF4\xED\xA0\xE6\xEF\xF2\xA0\xE4\xE5\xF4\xE1"
                                                              "\xE9\xEC\xF3\xA1"));
}
