#include "menu/menu_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "commands/command_tables.h"
#include "core/clients.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/udp.h"
#include "menu/menu_tables.h"
#include "menu/hud.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"
#include "services/local_scan.h"

const char menu_bar_bottom[] =
    "\x80\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81\x81"
    "\x81\x81\x81\x81\x81\x81\x81\x82\n";

namespace {

constexpr char highlight_left = static_cast<char>(0x90);
constexpr char highlight_right = static_cast<char>(0x91);
constexpr char mark_changeable = static_cast<char>(0x8D);
constexpr char mark_fixed = static_cast<char>(0x8B);
constexpr int setting_label_column = 19;
constexpr int setting_row_fill = 40;
constexpr int text_page_width = 35;

std::string coloured(std::string_view text)
{
    std::string s(text);
    for (char& c : s) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b != 0x0A && b != 0x0D && b != 0x7F)
            c = static_cast<char>(b | 0x80);
    }
    return s;
}

// A name or host name from the network in a list row: line breaks and
// control bytes become blanks, so they cannot break the row.
std::string shown(std::string_view text)
{
    std::string s(text);
    for (char& c : s) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            c = ' ';
    }
    return s;
}

// text cut or filled with blanks to width.
std::string field(std::string_view text, std::size_t width)
{
    std::string s = shown(text.substr(0, std::min(text.size(), width)));
    s.resize(width, ' ');
    return s;
}

template <typename... Args>
std::string format(const char* f, Args... args)
{
    char text[128];
    const int n = std::snprintf(text, sizeof text, f, args...);
    return n > 0 ? std::string(text, static_cast<std::size_t>(std::min<int>(n, sizeof text - 1))) : std::string();
}

std::string address_text(const sockaddr_in& a)
{
    return format("%s:%d", ip_to_text(a.sin_addr.s_addr), ntohs(a.sin_port));
}

// The byte a setting row shows: a plain byte or one kept as an atomic.
int read_byte(const Menu_Value& v)
{
    if (auto p = std::get_if<const u8*>(&v))
        return *p != nullptr ? **p : 0;
    if (auto p = std::get_if<const std::atomic<u8>*>(&v))
        return *p != nullptr ? (*p)->load() : 0;
    return 0;
}

std::string list_text(const Menu_Value& v)
{
    auto p = std::get_if<const u8*>(&v);
    if (p == nullptr || *p == nullptr || (*p)[0] == 0)
        return "off";
    std::string s = std::to_string((*p)[0]);
    for (int i = 1; i < 10 && (*p)[i] != 0; ++i) {
        s += ',';
        s += std::to_string((*p)[i]);
    }
    return s;
}

std::string needed_limits_text()
{
    if (client->game == 0 && client->qw_data != nullptr) {
        const u8* n = client->qw_data->settings.needed_limits;
        return format("%d,%d,%d,%d,%d,%d", n[0], n[1], n[2], n[3], n[4], n[5]);
    }
    if (client->game == 1 && client->q2_data != nullptr) {
        const u8* n = client->q2_data->settings.needed_limits;
        return format("%d,%d", n[0], n[1]);
    }
    return {};
}

std::string value_text(const Menu_Item& item)
{
    const Menu_Value& v = item.value;
    switch (item.target) {
    case MENU_VALUE_ADDRESS: {
        auto p = std::get_if<const sockaddr_in*>(&v);
        if (p == nullptr || *p == nullptr)
            return {};
        if ((*p)->sin_addr.s_addr == 0)
            return format("HostIP:%d", ntohs((*p)->sin_port));
        return address_text(**p);
    }
    case MENU_VALUE_YES_NO:
        return read_byte(v) == 1 ? "Yes" : "No";
    case MENU_VALUE_NUMBER:
        return std::to_string(read_byte(v));
    case MENU_VALUE_NUMBER_OR_OFF:
        return read_byte(v) == 0 ? "off" : std::to_string(read_byte(v));
    case MENU_VALUE_BEST_WEAPON_LIST:
    case MENU_VALUE_PRIORITY_LIST:
        return list_text(v);
    case MENU_VALUE_NEEDED_LIMITS:
        return needed_limits_text();
    case MENU_VALUE_NUMBER_PAIR:
        if (auto p = std::get_if<Byte_Pair>(&v))
            return format("%d,%d", *p->first, *p->second);
        return {};
    case MENU_VALUE_FLOAT_PAIR:
        if (auto p = std::get_if<Float_Pair>(&v))
            return format("%.2f,%.2f", static_cast<double>(*p->first), static_cast<double>(*p->second));
        return {};
    case MENU_VALUE_COLOR_PAIR:
        if (auto p = std::get_if<Byte_Pair>(&v)) {
            if (*p->first == 255 && *p->second == 255)
                return "off";
            std::string s = color2text(*p->first);
            return s + "," + color2text(*p->second);
        }
        return {};
    case MENU_VALUE_COUNTER:
        if (auto p = std::get_if<const std::atomic<i32>*>(&v))
            return std::to_string((*p)->load());
        return {};
    case MENU_VALUE_CHOICE: {
        // A stored value outside the list is never used as an index.
        const char* name = choice_name(item.choices, static_cast<u8>(read_byte(v)));
        return name[0] != 0 ? name : "unknown";
    }
    case MENU_VALUE_TEXT_OR_OFF:
        if (auto p = std::get_if<char* const*>(&v))
            return *p != nullptr && **p != nullptr ? shown(**p) : "off";
        return {};
    default:
        return {};
    }
}

std::string setting_row(const Menu_Item& item, bool selected)
{
    const std::size_t length = std::strlen(item.label);
    std::string row;
    if (length < setting_label_column)
        row.assign(setting_label_column - length, ' ');
    row += coloured(item.label);
    if (selected) {
        row += ' ';
        row += menu_item_has_prompt(item) ? mark_changeable : mark_fixed;
        row += ' ';
    } else {
        row += "   ";
    }
    row += value_text(item);
    if (length < setting_row_fill)
        row.append(setting_row_fill - length, ' ');
    return row;
}

// 13 lines of a text page from the scroll position, each 35 columns.
std::string text_page(const Menu_Item& item)
{
    const char* p = item.label;
    // The scroll position belongs to the text being shown.
    if (client->help_text == item.label && client->help_line != nullptr)
        p = client->help_line;
    std::string body;
    for (int line = 0; line < menu_window_lines; ++line) {
        std::string row;
        while (*p != 0 && *p != '\n' && row.size() < text_page_width)
            row += *p++;
        if (*p == '\n')
            ++p;
        row.resize(text_page_width, ' ');
        body += row;
        if (line < menu_window_lines - 1)
            body += '\n';
    }
    body += '\n';
    return body;
}

std::string tab_bar(const Menu_Page& page, const Menu_Item* items, u8 selected)
{
    std::string bar;
    for (int i = 0; i < page.item_count; ++i) {
        if (i > 0)
            bar += ' ';
        if (i == selected) {
            bar += highlight_left;
            bar += coloured(items[i].label);
            bar += highlight_right;
        } else {
            bar += "[";
            bar += items[i].label;
            bar += "]";
        }
    }
    return bar;
}

std::string sub_page_body()
{
    int lines = 0, selected_line = -1;
    std::string items = generate_items(client->menu_sub_page, client->menu_sub_item, &lines, &selected_line);
    std::string body = "\n";
    body += cut_menu(items, menu_window_lines, lines, selected_line);
    body += '\n';
    return body;
}

bool is_tabbed(int page)
{
    switch (page) {
    case 2: case 3: case 4: case 5: case 17: case 23: case 32: case 38: case 39:
        return true;
    default:
        return false;
    }
}

std::string menu_body(u8 game)
{
    const int page = client->menu_page;
    if (page >= menu_page_count)
        return {};
    const Menu_Page& p = menus[static_cast<std::size_t>(page)];
    std::string text(p.title.data());
    if (is_tabbed(page)) {
        text += tab_bar(p, menu_page_items(page, game), client->menu_item);
        text += "\n";
        text += menu_bar_bottom;
        switch (page) {
        case 17:
            text += "NAME          IP              FLAGS\n" + generate_admin_clients_list();
            break;
        case 2:
            text += "NAME          STATE                \n" + generate_clients_list();
            break;
        case 23: {
            std::lock_guard<std::recursive_mutex> lock(ip_list_mutex);
            if (client->menu_item == 1)
                text += generate_admin_fw_list(ip_ban_list_number, ip_ban_list);
            else if (client->menu_item == 2)
                text += generate_admin_fw_list(ip_allow_list_number, ip_allow_list);
            else if (client->menu_item == 0)
                text += sub_page_body();
            break;
        }
        case 32:
            text += generate_scan_local_list();
            break;
        default:
            text += sub_page_body();
            break;
        }
        return text;
    }
    if (page == 6) {
        text += Proxy_Ident;
        text += "\n\n";
        text += coloured("a proxy for QuakeWorld\nand Quake 2 players\n");
        text += "\n";
        return text;
    }
    int lines = 0, selected_line = -1;
    text += generate_items(static_cast<u8>(page), client->menu_item, &lines, &selected_line);
    text += "\n";
    return text;
}

std::string host_line()
{
    std::string line = format("Host[%d/%d]:", client->chain_position + 1, client->chain_length);
    line += shown(host_name != nullptr ? host_name : "");
    line.append(20, ' ');
    line.resize(menu_clock_column);
    return coloured(line);
}

// A list of n rows as at most 14 rows around the cursor, which is first
// clamped to the list; the cursor's row in the coloured set. row(i) gives
// the text of entry i.
template <typename Row>
std::string window_text(int n, Row row)
{
    if (n < 1)
        return {};
    if (client->menu_sub_item >= n)
        client->menu_sub_item = static_cast<u8>(n - 1);
    const int cursor = client->menu_sub_item;
    int first = 0;
    if (n > menu_list_rows)
        first = std::clamp(cursor - 6, 0, n - menu_list_rows);
    std::string text;
    for (int i = first; i < first + std::min(n, menu_list_rows); ++i)
        text += (i == cursor ? coloured(row(i)) : row(i)) + "\n";
    return text;
}

char state_letter(u8 state)
{
    switch (state) {
    case CLIENT_NEW: case CLIENT_CONNECTED: case CLIENT_CONNECTING_SERVER: case CLIENT_DISCONNECTING_SERVER:
        return 'P';
    case CLIENT_CONNECTED_TO_SERVER:
        return 'S';
    case CLIENT_DISCONNECTING_PROXY:
        return 'U';
    case CLIENT_START_OBSERVING: case CLIENT_OBSERVING:
        return 'O';
    default:
        return '?';
    }
}

std::string client_state_field(const Client_Profile& c)
{
    constexpr std::size_t width = 21;
    switch (c.state) {
    case CLIENT_NEW: case CLIENT_CONNECTED: case CLIENT_CONNECTING_SERVER: case CLIENT_DISCONNECTING_SERVER:
        return field("IDLE", width);
    case CLIENT_CONNECTED_TO_SERVER:
        return field(address_text(c.server_addr), width);
    case CLIENT_DISCONNECTING_PROXY:
        return field("UNAVAILABLE", width);
    case CLIENT_START_OBSERVING: case CLIENT_OBSERVING: {
        const int observed = identify_client(c.observe_id);
        return field(std::string("->") + (observed >= 0 ? clients[static_cast<std::size_t>(observed)]->name : ""),
                     width);
    }
    default:
        return field("UNKNOWN", width);
    }
}

} // namespace

void refresh_menu_values()
{
    if (client == nullptr)
        return;
    client_settings = client->settings;
    qw_settings = QW_Settings{};
    q2_settings = Q2_Settings{};
    if (client->game == 0 && client->qw_data != nullptr)
        qw_settings = client->qw_data->settings;
    else if (client->game == 1 && client->q2_data != nullptr)
        q2_settings = client->q2_data->settings;
}

int menu_shown_byte(const Menu_Item& item)
{
    refresh_menu_values();
    return read_byte(item.value);
}

std::string generate_items(u8 page, u8 selected, int* lines, int* selected_line)
{
    *lines = 0;
    *selected_line = -1;
    std::string text;
    if (page >= menu_page_count)
        return text;
    const Menu_Item* items = menu_page_items(page, client->game);
    for (int i = 0; i < menus[page].item_count; ++i) {
        const Menu_Item& item = items[i];
        switch (item.type) {
        case MENU_ITEM_PAGE: case MENU_ITEM_TABBED_PAGE: case MENU_ITEM_PLAIN: case MENU_ITEM_INPUT:
        case MENU_ITEM_ACTION:
            if (i > 0) {
                text += "\n";
                ++*lines;
            }
            if (i == selected) {
                text += highlight_left;
                text += coloured(item.label);
                text += highlight_right;
                *selected_line = *lines;
            } else {
                text += item.label;
            }
            text += "\n";
            ++*lines;
            break;
        case MENU_ITEM_SETTING:
            if (i == selected)
                *selected_line = *lines;
            text += setting_row(item, i == selected) + "\n";
            ++*lines;
            break;
        case MENU_ITEM_TEXT:
            text = text_page(item);
            break;
        case MENU_ITEM_SEPARATOR:
            text += item.label;
            text += "\n";
            ++*lines;
            break;
        default:
            break;
        }
    }
    return text;
}

std::string cut_menu(const std::string& text, int window, int lines, int selected_line)
{
    if (selected_line == -1 || lines <= window)
        return text;
    int first = std::max(selected_line - window / 2, 0);
    if (first + window > lines)
        first = lines - window;
    std::size_t start = 0;
    for (int i = 0; i < first; ++i) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            return text.substr(start);
        start = nl + 1;
    }
    std::size_t end = start;
    for (int i = 0; i < window; ++i) {
        const std::size_t nl = text.find('\n', end);
        if (nl == std::string::npos)
            return text.substr(start);
        end = nl + 1;
    }
    return text.substr(start, end - start);
}

std::string generate_admin_clients_list()
{
    return window_text(connected_clients, [](int i) {
        const Client_Profile& c = *clients[static_cast<std::size_t>(i)];
        std::string row = field(c.name, 13) + " " + field(ip_to_text(c.client_addr.sin_addr.s_addr), 16);
        row += state_letter(c.state);
        row += c.admin ? 'A' : ' ';
        row += c.resolving ? 'R' : ' ';
        row += c.client_is_proxy ? '-' : ' ';
        row += c.server_is_proxy ? '+' : ' ';
        return row;
    });
}

std::string generate_clients_list()
{
    return window_text(connected_clients, [](int i) {
        const Client_Profile& c = *clients[static_cast<std::size_t>(i)];
        return field(c.name, 13) + " " + client_state_field(c);
    });
}

std::string generate_scan_local_list()
{
    const int n = local_server_count(client->game);
    if (n < 1)
        client->menu_sub_item = 0;
    return window_text(n, [](int i) {
        Local_Server row{};
        return field(local_server_copy(client->game, i, &row) ? row.text : "", 35);
    });
}

std::string generate_admin_fw_list(int count, const IP_List* list)
{
    if (count <= 0 || list == nullptr)
        return "No ips to list!\n";
    return window_text(count, [list](int i) {
        std::string row;
        for (int k = 0; k < 4; ++k) {
            if (k > 0)
                row += '.';
            const u8 octet = list[i].octet[k];
            row += octet == 255 ? std::string("  *") : format("%3d", octet);
        }
        return row;
    });
}

int identify_client(u32 client_id)
{
    return find_client_by_id(client_id);
}

const char* color2text(u8 c)
{
    static char text[4];
    if (c == 255)
        return "*";
    std::snprintf(text, sizeof text, "%d", c);
    return text;
}

const char* generate_menu()
{
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    client->menu_clock_pos = 0;
    refresh_menu_values();
    std::string text = menu_body(client->game);
    text += menu_bar_bottom;
    const std::size_t clock_at = text.size() + menu_clock_column;
    text += host_line();
    text += std::string_view(time_buffer, menu_clock_length);
    text += "\n";
    const std::size_t limit = sizeof client->menu_text - 1;
    const std::size_t n = std::min(text.size(), limit);
    std::memcpy(client->menu_text, text.data(), n);
    client->menu_text[n] = 0;
    // The clock is only ever written where the whole footer stands.
    if (clock_at + menu_clock_length <= n)
        client->menu_clock_pos = static_cast<u16>(clock_at);
    client->menu_redraw = 0;
    return client->menu_text;
}

void write_menu_clock(Client_Profile* profile, const char* time8)
{
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    const std::size_t at = profile->menu_clock_pos;
    if (at == 0 || at + menu_clock_length > strnlen(profile->menu_text, sizeof profile->menu_text))
        return;
    std::memcpy(profile->menu_text + at, time8, menu_clock_length);
}

void queue_menu_text(Client_Profile* profile)
{
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    if (profile->menu_text[0] == 0)
        return;
    // A menu longer than one message can carry is cut, not dropped.
    const std::size_t n = strnlen(profile->menu_text, sizeof profile->menu_text);
    if (n <= static_cast<std::size_t>(hud_text_limit)) {
        print_to_client(profile, profile->menu_text, print_kind_centerprint);
        return;
    }
    const std::string cut(profile->menu_text, static_cast<std::size_t>(hud_text_limit));
    print_to_client(profile, cut.c_str(), print_kind_centerprint);
}
