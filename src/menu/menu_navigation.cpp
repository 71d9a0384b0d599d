#include "menu/menu_navigation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "commands/command_filter.h"
#include "commands/command_tables.h"
#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "menu/menu_prompt.h"
#include "menu/menu_render.h"
#include "menu/menu_tables.h"
#include "services/ip_lists.h"
#include "services/local_scan.h"

namespace {

constexpr const char* sound_page = "play misc/menu1.wav\n";
constexpr const char* sound_tab = "play misc/menu2.wav\n";
constexpr const char* sound_move = "play misc/menu3.wav\n";
constexpr const char* no_help = "no help available ...\n";
constexpr const char* client_unavailable = "client is unavailable...\n";
constexpr const char* server_unavailable = "Server is unavailable...\n";
constexpr int list_page = 13;
constexpr int text_page = 12;
constexpr int scan_list_page = 32;
constexpr int firewall_page = 23;

void sound(const char* text)
{
    print_to_client(client, text, print_kind_stufftext);
}

void say(const char* text, u8 kind)
{
    print_to_client(client, text, kind);
}

void redraw()
{
    client->menu_redraw = 1;
}

int row_count(int page)
{
    return page < menu_page_count ? menus[static_cast<std::size_t>(page)].item_count : 0;
}

// The row of a page for the client's game, null for none.
const Menu_Item* row_of(int page, int row)
{
    if (page >= menu_page_count || row < 0 || row >= row_count(page))
        return nullptr;
    return &menu_page_items(page, client->game)[row];
}

bool admin_refused(const Menu_Item& item)
{
    return item.admin_only == 1 && client->admin == 0;
}

// Points the help pointers at the label of a row (the whole text of a
// text page).
void show_text_of(int page, int row)
{
    const Menu_Item* item = row_of(page, row);
    client->help_text = item != nullptr ? item->label : nullptr;
    client->help_line = client->help_text;
}

u8 highlight_on(int page, u8 flags)
{
    const int row = flags & menu_highlight_mask;
    return static_cast<u8>(row < row_count(page) ? row : 0);
}

bool is_separator(int page, int row)
{
    const Menu_Item* item = row_of(page, row);
    return item != nullptr && item->type == MENU_ITEM_SEPARATOR;
}

// Row movement on an item page, by the highlight of that page.
void row_up(int page, u8& row)
{
    const int n = row_count(page);
    if (n == 0)
        return;
    if (row == 0) {
        row = static_cast<u8>(n - 1);
    } else {
        --row;
        if (row != 0 && is_separator(page, row))
            --row;
    }
    redraw();
    sound(sound_move);
}

void row_down(int page, u8& row)
{
    const int n = row_count(page);
    if (n == 0)
        return;
    if (row + 1 < n) {
        ++row;
        if (row + 1 < n && is_separator(page, row))
            ++row;
    } else {
        row = 0;
    }
    redraw();
    sound(sound_move);
}

void row_home(u8& row)
{
    if (row == 0)
        return;
    row = 0;
    redraw();
    sound(sound_move);
}

void row_end(int page, u8& row)
{
    const int n = row_count(page);
    if (n == 0 || row == n - 1)
        return;
    row = static_cast<u8>(n - 1);
    redraw();
    sound(sound_move);
}

void row_help(int page, int row)
{
    const Menu_Item* item = row_of(page, row);
    say(item != nullptr && item->help != nullptr ? item->help : no_help, print_kind_proxy);
}

// A tab to the left (step -1) or right (+1) of the selected one; with
// whole false only the page under the tab changes (the list pages keep
// their cursor).
void change_tab(int step, bool whole)
{
    const int page = client->menu_page;
    const int tab = client->menu_item + step;
    if (tab < 0 || tab >= row_count(page))
        return;
    const Menu_Item* row = row_of(page, tab);
    client->menu_item = static_cast<u8>(tab);
    client->menu_sub_page = static_cast<u8>(row->target < menu_page_count ? row->target : 0);
    if (whole) {
        client->menu_sub_item = highlight_on(client->menu_sub_page, row->flags);
        show_text_of(client->menu_sub_page, client->menu_sub_item);
    }
    redraw();
    sound(sound_tab);
}

// A list cursor over n entries.
enum class Move { up, down, pgup, pgdown, home, end };

void move_cursor(Move move, int n)
{
    u8& cursor = client->menu_sub_item;
    int to = cursor;
    switch (move) {
    case Move::up: if (cursor > 0) to = cursor - 1; break;
    case Move::down: if (cursor < n - 1) to = cursor + 1; break;
    case Move::pgup: if (cursor > 0) to = std::max(cursor - list_page, 0); break;
    case Move::pgdown: if (cursor < n - 1) to = std::min(cursor + list_page, n - 1); break;
    case Move::home: to = 0; break;
    case Move::end: to = std::max(n - 1, 0); break;
    }
    if (to == cursor)
        return;
    cursor = static_cast<u8>(std::clamp(to, 0, 255));
    redraw();
}

void fixed_back(u8 page, u8 item, u8 sub_page, u8 sub_item)
{
    client->menu_page = page;
    client->menu_item = item;
    client->menu_sub_page = sub_page;
    client->menu_sub_item = sub_item;
    redraw();
    sound(sound_page);
}

// A text page: help_line moves by lines of the text that help_text starts.
bool text_shown()
{
    return client->help_text != nullptr && client->help_line != nullptr && client->help_line >= client->help_text &&
           client->help_line <= client->help_text + std::strlen(client->help_text);
}

void text_line_up()
{
    const char* start = client->help_text;
    const char* p = client->help_line;
    if (p <= start)
        return;
    --p;
    while (p > start && p[-1] != '\n')
        --p;
    client->help_line = p;
}

void text_line_down()
{
    const char* next = std::strchr(client->help_line, '\n');
    if (next != nullptr && next[1] != 0)
        client->help_line = next + 1;
}

void ask_for(const Menu_Item& item)
{
    open_menu_prompt(item.prompt != nullptr ? item.prompt : "", item.command);
}

// "%s:%d" of an address.
const char* address_text(const sockaddr_in& a)
{
    static char text[32];
    std::snprintf(text, sizeof text, "%s:%d", ip_to_text(a.sin_addr.s_addr), ntohs(a.sin_port));
    return text;
}

void run_with(const char* format, const char* a)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a);
    run_menu_command(text);
}

void client_info(const Client_Profile& c)
{
    char text[512];
    int n = std::snprintf(text, sizeof text,
                          "Name: %s\nUserID:%d Port:%d\nLink status: %d/%d Time:%d Min.\nConnected to: ", c.name,
                          static_cast<int>(c.client_id), ntohs(c.client_addr.sin_port), c.chain_position + 1,
                          c.chain_length, static_cast<int>((received_packet_time - c.connect_time) / 60));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text)
        n = static_cast<int>(std::strlen(text));
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%s\n",
                  c.state == CLIENT_CONNECTED_TO_SERVER ? address_text(c.server_addr) : "None");
    say(text, print_kind_proxy);
}

// The selected client of a client list, null when the cursor points past
// the table.
const Client_Profile* listed_client()
{
    if (client->menu_sub_item >= connected_clients) {
        say(client_unavailable, print_kind_proxy);
        return nullptr;
    }
    return clients[client->menu_sub_item];
}

void chat_with(const Client_Profile& c)
{
    char command[32];
    std::snprintf(command, sizeof command, "say %u", c.client_id);
    open_menu_prompt(nullptr, command);
}

void run_for(const char* command, const Client_Profile& c)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %u", command, c.client_id);
    run_menu_command(text);
}

// The firewall page's list tabs: 1 the ban list, 2 the allow list.
int firewall_tab()
{
    return client->menu_item;
}

int firewall_count()
{
    std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
    return firewall_tab() == 1 ? ip_ban_list_number : firewall_tab() == 2 ? ip_allow_list_number : 0;
}

// A key on the firewall page: the Main tab's rows move as on any item
// page (on_main, null for nothing), the list tabs move their cursor.
void firewall_key(void (*on_main)(), Move move)
{
    if (firewall_tab() != 0)
        move_cursor(move, firewall_count());
    else if (on_main != nullptr)
        on_main();
}

} // namespace

void run_menu_command(const char* text)
{
    if (text == nullptr || client == nullptr)
        return;
    char copy[execute_command_buffer_size];
    std::snprintf(copy, sizeof copy, "%s", text);
    analyse_console_command(copy);
}

void menu_select_main(u8 page, u8 row)
{
    const Menu_Item* found = row_of(page, row);
    if (found == nullptr)
        return;
    const Menu_Item& item = *found;
    switch (item.type) {
    case MENU_ITEM_PAGE:
    case MENU_ITEM_TEXT:
        if (admin_refused(item)) {
            say("you need admin status to enter the menu!\n", 3);
            return;
        }
        if (item.target >= menu_page_count)
            return;
        client->menu_page = static_cast<u8>(item.target);
        client->menu_item = highlight_on(client->menu_page, item.flags);
        client->menu_sub_page = 0;
        client->menu_sub_item = 0;
        show_text_of(client->menu_page, client->menu_item);
        redraw();
        sound(sound_page);
        return;
    case MENU_ITEM_TABBED_PAGE: {
        if (admin_refused(item)) {
            say("you need admin status to enter the menu!\n", 3);
            return;
        }
        if (item.target >= menu_page_count)
            return;
        const u8 target = static_cast<u8>(item.target);
        const u8 tab = highlight_on(target, item.flags);
        const Menu_Item* tab_row = row_of(target, tab);
        client->menu_page = target;
        client->menu_item = tab;
        client->menu_sub_page = 0;
        client->menu_sub_item = 0;
        if (tab_row != nullptr && tab_row->target < menu_page_count) {
            client->menu_sub_page = static_cast<u8>(tab_row->target);
            client->menu_sub_item = highlight_on(client->menu_sub_page, tab_row->flags);
        }
        show_text_of(client->menu_sub_page, client->menu_sub_item);
        redraw();
        sound(sound_page);
        if (target == scan_list_page && sl_in_progress == 0 && local_server_count(client->game) == 0) {
            sl_start_scan = 1;
            say("local scan initialised\n", print_kind_proxy);
        }
        return;
    }
    case MENU_ITEM_INPUT:
    case MENU_ITEM_SETTING: {
        if (!menu_item_has_prompt(item)) {
            say("this Value can't be changed!\n", 3);
            return;
        }
        if (admin_refused(item)) {
            say("you need admin status to change this!\n", 3);
            return;
        }
        if (item.type == MENU_ITEM_SETTING && item.target == MENU_VALUE_YES_NO) {
            char text[160];
            std::snprintf(text, sizeof text, "%s %s", item.command, menu_shown_byte(item) == 0 ? "on" : "off");
            run_menu_command(text);
            sound(sound_move);
            redraw();
            return;
        }
        if (item.type == MENU_ITEM_SETTING && item.target == MENU_VALUE_CHOICE) {
            u8 next = static_cast<u8>(menu_shown_byte(item) + 1);
            if (choice_name(item.choices, next)[0] == 0)
                next = 0;
            char text[160];
            std::snprintf(text, sizeof text, "%s %s", item.command, choice_name(item.choices, next));
            run_menu_command(text);
            sound(sound_move);
            redraw();
            return;
        }
        ask_for(item);
        return;
    }
    case MENU_ITEM_ACTION:
        if (admin_refused(item)) {
            say("you need admin status to do this!\n", 3);
            return;
        }
        run_menu_command(item.command);
        return;
    default:
        return;
    }
}

void menu_back_main(u8 page)
{
    for (int row = 0; row < row_count(page); ++row) {
        if (row_of(page, row)->flags & menu_back_row) {
            menu_select_main(page, static_cast<u8>(row));
            return;
        }
    }
    say("no back available ...\n", print_kind_proxy);
}

void menu_up() { row_up(client->menu_page, client->menu_item); }
void menu_down() { row_down(client->menu_page, client->menu_item); }
void menu_home() { row_home(client->menu_item); }
void menu_end() { row_end(client->menu_page, client->menu_item); }
void menu_help() { row_help(client->menu_page, client->menu_item); }
void menu_select() { menu_select_main(client->menu_page, client->menu_item); }
void menu_back() { menu_back_main(client->menu_page); }
void menu_main_back() { sound("say .menu\n"); }

void menu_sub_up() { row_up(client->menu_sub_page, client->menu_sub_item); }
void menu_sub_down() { row_down(client->menu_sub_page, client->menu_sub_item); }
void menu_sub_home() { row_home(client->menu_sub_item); }
void menu_sub_end() { row_end(client->menu_sub_page, client->menu_sub_item); }
void menu_sub_help() { row_help(client->menu_sub_page, client->menu_sub_item); }
void menu_sub_select() { menu_select_main(client->menu_sub_page, client->menu_sub_item); }
void menu_sub_back() { menu_back_main(client->menu_sub_page); }

void menu_left() { change_tab(-1, true); }
void menu_right() { change_tab(1, true); }
void menu_admin_clients_left() { change_tab(-1, false); }
void menu_admin_clients_right() { change_tab(1, false); }
void menu_admin_clients_help() { row_help(client->menu_sub_page, 0); }

void menu_text_up()
{
    if (!text_shown() || client->help_line == client->help_text)
        return;
    text_line_up();
    redraw();
}

void menu_text_down()
{
    if (!text_shown())
        return;
    text_line_down();
    redraw();
}

void menu_text_pgup()
{
    for (int i = 0; i < text_page; ++i)
        menu_text_up();
}

void menu_text_pgdown()
{
    for (int i = 0; i < text_page; ++i)
        menu_text_down();
}

void menu_text_home()
{
    if (client->help_text == nullptr)
        return;
    client->help_line = client->help_text;
    redraw();
}

void menu_text_end()
{
    if (client->help_text == nullptr)
        return;
    client->help_line = client->help_text + std::strlen(client->help_text);
    for (int i = 0; i < menu_window_lines; ++i)
        text_line_up();
    redraw();
}

void menu_sub_admin_clients_up() { move_cursor(Move::up, connected_clients); }
void menu_sub_admin_clients_down() { move_cursor(Move::down, connected_clients); }
void menu_sub_admin_clients_pgup() { move_cursor(Move::pgup, connected_clients); }
void menu_sub_admin_clients_pgdown() { move_cursor(Move::pgdown, connected_clients); }
void menu_sub_admin_clients_home() { move_cursor(Move::home, connected_clients); }
void menu_sub_admin_clients_end() { move_cursor(Move::end, connected_clients); }

void menu_sub_admin_clients_back() { fixed_back(4, 0, 7, 2); }
void menu_sub_clients_back() { fixed_back(0, 1, 0, 0); }
void menu_scan_local_back() { fixed_back(1, 3, 0, 0); }
void menu_sub_admin_firewall_back() { fixed_back(4, 0, 7, 4); }

void menu_sub_admin_clients_select()
{
    const Client_Profile* c = listed_client();
    if (c == nullptr)
        return;
    switch (client->menu_item) {
    case 0: chat_with(*c); break;
    case 1: run_for(".kick", *c); break;
    case 2: run_for(".ban", *c); break;
    case 3: client_info(*c); break;
    case 4: menu_sub_admin_clients_back(); break;
    default: break;
    }
}

void menu_sub_clients_select()
{
    const Client_Profile* c = listed_client();
    if (c == nullptr)
        return;
    switch (client->menu_item) {
    case 0: chat_with(*c); break;
    case 1: run_for(".observe", *c); break;
    case 2: run_for(".follow", *c); break;
    case 3: menu_sub_clients_back(); break;
    default: break;
    }
}

void menu_scan_local_up() { move_cursor(Move::up, local_server_count(client->game)); }
void menu_scan_local_down() { move_cursor(Move::down, local_server_count(client->game)); }
void menu_scan_local_pgup() { move_cursor(Move::pgup, local_server_count(client->game)); }
void menu_scan_local_pgdown() { move_cursor(Move::pgdown, local_server_count(client->game)); }
void menu_scan_local_home() { move_cursor(Move::home, local_server_count(client->game)); }
void menu_scan_local_end() { move_cursor(Move::end, local_server_count(client->game)); }

void menu_scan_local_select()
{
    if (sl_in_progress != 0) {
        say("new serverscan is in progress\ntry again ...\n", print_kind_proxy);
        return;
    }
    const int cursor = client->menu_sub_item;
    Local_Server row{};
    const bool listed = cursor < local_server_count(client->game) && local_server_copy(client->game, cursor, &row);
    const sockaddr_in& server = row.addr;
    switch (client->menu_item) {
    case 0:
        if (listed)
            run_with(".connect %s", address_text(server));
        else
            say(server_unavailable, print_kind_proxy);
        break;
    case 1:
        run_menu_command(".scanlocal");
        break;
    case 2:
        if (listed) {
            refresh_local_server(server);
            char text[64];
            std::snprintf(text, sizeof text, "refreshing %s\n", address_text(server));
            say(text, print_kind_proxy);
        } else {
            say(server_unavailable, print_kind_proxy);
        }
        break;
    case 3:
        menu_scan_local_back();
        break;
    default:
        break;
    }
}

void menu_sub_admin_firewall_up() { firewall_key(menu_sub_up, Move::up); }
void menu_sub_admin_firewall_down() { firewall_key(menu_sub_down, Move::down); }
void menu_sub_admin_firewall_pgup() { firewall_key(nullptr, Move::pgup); }
void menu_sub_admin_firewall_pgdown() { firewall_key(nullptr, Move::pgdown); }
void menu_sub_admin_firewall_home() { firewall_key(menu_sub_home, Move::home); }
void menu_sub_admin_firewall_end() { firewall_key(menu_sub_end, Move::end); }

void menu_sub_admin_firewall_select()
{
    if (firewall_tab() == 0)
        menu_sub_select();
    else
        say("use your menu del/ins keys to edit!\n", print_kind_proxy);
}

void menu_sub_admin_firewall_del()
{
    const int tab = firewall_tab();
    if (tab != 1 && tab != 2)
        return;
    IP_List entry{};
    bool listed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
        const IP_List* list = tab == 1 ? ip_ban_list : ip_allow_list;
        const int count = tab == 1 ? ip_ban_list_number : ip_allow_list_number;
        if (list != nullptr && client->menu_sub_item < count) {
            entry = list[client->menu_sub_item];
            listed = true;
        }
    }
    if (!listed) {
        say("ip is unavailable...\n", print_kind_proxy);
        return;
    }
    char text[40];
    std::snprintf(text, sizeof text, ".deleteip %d.%d.%d.%d", entry.octet[0], entry.octet[1], entry.octet[2],
                  entry.octet[3]);
    run_menu_command(text);
    redraw();
}

void menu_sub_admin_firewall_ins()
{
    if (client->admin == 0) {
        say("admin status is required for this operation!\n", print_kind_proxy);
        return;
    }
    if (firewall_tab() == 1)
        open_menu_prompt("Insert ip to be added to ban list", "banip");
    else if (firewall_tab() == 2)
        open_menu_prompt("Insert ip to be added to allow list", "allowip");
}
