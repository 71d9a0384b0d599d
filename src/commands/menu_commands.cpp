#include "commands/menu_commands.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "commands/menu_map.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "menu/menu_tables.h"
#include "menu/proxy_link.h"

namespace {

constexpr const char* only_first_proxy = "only the 1. proxy will accept menu commands!\n";
constexpr const char* starting_up = "starting up menu...\n";

void stuff(const char* text)
{
    print_to_client(client, text, print_kind_stufftext);
}

// The game client says ".menu_startup" back, which loads the menu map. A
// Quake 2 client without a world forwards only "cmd".
void start_menu_map(Command_Call& call)
{
    stuff(client->game == 1 ? "cmd say .menu_startup\n" : "say .menu_startup\n");
    call.reply = starting_up;
}

void send_menu_key_up(u8 hops, u8 key)
{
    link_menu_key_up(hops, key);
}

Command_End menu_toggle(Command_Call& call, char*)
{
    if (client->menu_on == 0) {
        client->menu_on = 1;
        stuff("con_notifytime 999\n");
        if (client->in_game == 0 && client->connect_pending == 0)
            start_menu_map(call);
        client->menu_redraw = 1;
        return Command_End::reply_step;
    }
    client->menu_on = 0;
    char line[32];
    std::snprintf(line, sizeof line, "con_notifytime %d\n", client->settings.chattime);
    stuff(line);
    print_to_client(client, "", print_kind_centerprint);
    return Command_End::reply_step;
}

Command_End menu_on_command(Command_Call& call, char* argument)
{
    client->menu_on = 0;
    return menu_toggle(call, argument);
}

// Opens a closed menu for a menu key; the key itself is not carried out.
void open_for_key(Command_Call& call)
{
    client->menu_on = 1;
    if (client->in_game == 0)
        start_menu_map(call);
}

// Menu keys from a client that is itself a proxy go no further.
bool refused_down_the_chain(Command_Call& call)
{
    if (client->client_is_proxy)
        call.reply = only_first_proxy;
    return client->client_is_proxy != 0;
}

template <int Id>
Command_End menu_key(Command_Call& call, char*)
{
    if (refused_down_the_chain(call))
        return Command_End::reply_step;
    if (client->menu_on == 0) {
        if (client->settings.smartmenu)
            open_for_key(call);
        return Command_End::reply_step;
    }
    if (client->menu_proxy == 0)
        execute_menu_cmd(Id);
    else
        send_menu_key_up(client->menu_proxy, Menu_Translate[Id]);
    return Command_End::reply_step;
}

// 12 moves up the chain, 13 back down.
template <bool Up>
Command_End menu_proxy_switch(Command_Call& call, char*)
{
    if (refused_down_the_chain(call))
        return Command_End::reply_step;
    if (client->menu_on == 0)
        open_for_key(call);
    if (Up && client->menu_proxy + 1 < client->chain_length) {
        ++client->menu_proxy;
        send_menu_key_up(client->menu_proxy, 255);
        stuff("play misc/menu2.wav\n");
    } else if (!Up && client->menu_proxy > 0) {
        --client->menu_proxy;
        if (client->menu_proxy > 0)
            send_menu_key_up(client->menu_proxy, 255);
        else
            client->menu_redraw = 1;
        stuff("play misc/menu2.wav\n");
    }
    return Command_End::reply_step;
}

// The keys bound by .bindmenu and .bindmenu_kp, and what each says.
struct Key_Binding {
    const char* key;
    const char* command;
};

constexpr std::array<Key_Binding, 16> cursor_keys = {{
    {"uparrow", ".menu_up"}, {"downarrow", ".menu_down"}, {"leftarrow", ".menu_left"},
    {"rightarrow", ".menu_right"}, {"enter", ".menu_select"}, {"pgup", ".menu_pgup"},
    {"pgdn", ".menu_pgdown"}, {"home", ".menu_home"}, {"end", ".menu_end"}, {"ins", ".menu_ins"},
    {"del", ".menu_del"}, {"pause", ".menu"}, {"f10", ".menu_help"}, {"f11", ".menu_proxy-"},
    {"f12", ".menu_proxy+"}, {"backspace", ".menu_back"},
}};

constexpr std::array<Key_Binding, 16> keypad_keys = {{
    {"kp_uparrow", ".menu_up"}, {"kp_downarrow", ".menu_down"}, {"kp_leftarrow", ".menu_left"},
    {"kp_rightarrow", ".menu_right"}, {"kp_enter", ".menu_select"}, {"kp_pgup", ".menu_pgup"},
    {"kp_pgdn", ".menu_pgdown"}, {"kp_home", ".menu_home"}, {"kp_end", ".menu_end"}, {"kp_ins", ".menu_ins"},
    {"kp_del", ".menu_del"}, {"kp_5", ".menu"}, {"kp_minus", ".menu_proxy-"}, {"kp_plus", ".menu_proxy+"},
    {"kp_slash", ".menu_help"}, {"*", ".menu_back"},
}};

Command_End bind_keys(Command_Call& call, const std::array<Key_Binding, 16>& keys, const char* closing)
{
    for (const Key_Binding& k : keys) {
        char line[64];
        std::snprintf(line, sizeof line, "bind %s \"say %s\"\n", k.key, k.command);
        stuff(line);
    }
    call.reply = closing;
    return Command_End::reply_step;
}

Command_End bindmenu(Command_Call& call, char*)
{
    return bind_keys(call, cursor_keys,
                     "Menu Commands bound to CursorKeys\nuse F11/F12 to change Proxies when linked,\nF10 for help on "
                     "Menu items,\nBACKSPACE to go one menu back\nand PAUSE to turn the menu on/off\n");
}

Command_End bindmenu_kp(Command_Call& call, char*)
{
    return bind_keys(call, keypad_keys,
                     "Menu Commands bound to Keypad\nuse PLUS/MINUS to change Proxies when linked,\nDIV for help on "
                     "Menu items,\nMUL to go one menu back\nand 5 to turn the menu on/off\n");
}

Command_End menu_welcome(Command_Call& call, char*)
{
    call.reply = "Welcome to the Wexal2 Menu System\n\ntype .menuinfo to get help!\n";
    return Command_End::reply_step;
}

Command_End menuinfo(Command_Call& call, char*)
{
    client->menu_on = 0;
    call.reply =
        "Menu Info:\nthe menu is controlled by commands,\nyou can bind them to the normal\nCursorKeys by typing "
        ".bindmenu\nor you can bind them to your KeyPad\nby typing .bindmenu_kp\n\nyou can toggle the menu "
        "on/off\nwith the the .menu command\n\nfor a list of the menu commands type\n.helpmenu\n";
    return Command_End::reply_step;
}

Command_End help_index(Command_Call& call, char*)
{
    call.reply =
        "type                   for help on\n.ha   .helpadmin       Administration\n.hc   .helpconnect     "
        "Connecting\n.hf   .helpfont        using DidiDuvu\n.hm   .helpmark        Marking\n.hme  .helpmenu        "
        "Menu Controlls\n.hmi  .helpmisc        Misc Features\n.h%   .helpmessage     Message Cmds\n.hh   .helphud  "
        "       Screen layout\n.hqw  .helpquakeworld  QuakeW specific\n.hq2  .helpquake2      Quake2 specific\n.ht "
        "  .helpteam        Teamplay\n\nif you are only connected to the Proxy\nyou have to type: say .command\nif "
        "you are connected to a server you\ncan use commands without the say\njust type: .command\n";
    return Command_End::reply_step;
}

// The pages of ids 23 to 33.
constexpr std::array<const char*, 11> help_pages = {
    PROXY_HELP_CONNECT_STRING, PROXY_HELP_MARK_STRING, PROXY_HELP_MESSAGES_STRING, PROXY_HELP_MISC_STRING,
    PROXY_HELP_ADMIN_STRING,   PROXY_HELP_FONT_STRING, PROXY_HELP_TEAM_STRING,     PROXY_HELP_HUD_STRING,
    PROXY_HELP_MENU_STRING,    PROXY_HELP_Q2_STRING,   PROXY_HELP_QW_STRING,
};

template <int Id>
Command_End help_page(Command_Call& call, char*)
{
    print_long_proxy_text(help_pages[Id - 23]);
    call.reply = "\n";
    return Command_End::reply_step;
}

// The menu-map bodies run for a game client of its own (no proxy) whose
// menu is on and that has no world yet.
bool wants_menu_map()
{
    return client->client_is_proxy == 0 && client->menu_on == 1 && client->in_game == 0;
}

// And the start-up may send it now. A connect the player has typed
// meanwhile goes first: a world of the proxy's own would come between the
// client and its server (a Quake 2 client that cannot load the menu map
// would leave, connect and all; a QuakeWorld client would get the menu
// map's players and stats in the middle of the server's sign-on).
// Relayed to a proxy above, which has no world of its own for a proxy, the
// menu map is the world the player gets while that proxy is alone; once a
// world has come from above (from the game server that proxy relays), it
// would be pushed into that server's sign-on.
bool menu_map_may_start()
{
    const bool no_world_yet = client->state == CLIENT_CONNECTED ||
                              (client->state == CLIENT_CONNECTED_TO_SERVER && client->server_is_proxy == 1 &&
                               client->world_from_above == 0);
    return wants_menu_map() && no_world_yet && client->connect_pending == 0;
}

Command_End q2_menu_startup(Command_Call&, char*)
{
    if (!menu_map_may_start())
        return Command_End::reply_step;
    add_to_client(client, q2_menu_serverinfo.data(), q2_menu_serverinfo.size());
    cfgstr_to_client(client, 0, "Wexal2");
    cfgstr_to_client(client, 2, "unit1_");
    cfgstr_to_client(client, 3, "0.000000 0.000000 0.000000");
    cfgstr_to_client(client, 4, "0.000000");
    cfgstr_to_client(client, 30, "8");
    cfgstr_to_client(client, 31, "-891091424");
    cfgstr_to_client(client, 33, "maps/base1.bsp");
    stuff("precache 42\n");
    stuff("con_notifytime 999\n");
    stuff("cmd say .menu_welcome\n");  // the client is not in the game yet
    client->in_menu_map = 1;
    return Command_End::reply_step;
}

Command_End qw_menu_startup(Command_Call&, char*)
{
    if (!menu_map_may_start())
        return Command_End::reply_step;
    stuff("con_notifytime 999\n");
    add_to_client(client, nullptr, 0);
    add_to_client(client, qw_menu_serverinfo.data(), qw_menu_serverinfo.size());
    stuff("fullserverinfo \"\\map\\end\\maxclients\\32\\teamplay\\0\\spawn\\0\"\n");
    sound_to_client(client, 0, "misc/talk.wav");
    model_to_client(client, 0, "maps/end.bsp");
    stuff("cmd spawn 2 0\n");
    stuff("say .menu_startup1\n");
    return Command_End::reply_step;
}

Command_End qw_menu_startup1(Command_Call&, char*)
{
    if (!menu_map_may_start())
        return Command_End::reply_step;
    userdata_to_client(client, 0, 666, 1, 0, 0.0f);
    userinfo_to_client(client, 0, 1, menu_player_info);
    for (u8 slot = 1; slot < 32; ++slot) {
        userdata_to_client(client, slot, 0, 9999, 0, 0.0f);
        userinfo_to_client(client, slot, 0, "");
    }
    for (u8 style = 0; style < 64; ++style)
        lightstyle_to_client(client, style, "");
    add_to_client(client, qw_menu_stats.data(), qw_menu_stats.size());
    stuff("skins\n");
    client->in_menu_map = 1;
    return Command_End::reply_step;
}

} // namespace

void print_long_proxy_text(const char* text)
{
    // color() keeps 1023 characters: longer texts go in pieces that end
    // at a line end where one lies in reach.
    constexpr std::size_t piece = color_buffer_size - 1;
    std::size_t length = std::strlen(text);
    char part[color_buffer_size];
    while (length > 0) {
        std::size_t n = length;
        if (n > piece) {
            n = piece;
            for (std::size_t k = piece; k > 0; --k)
                if (text[k - 1] == '\n') {
                    n = k;
                    break;
                }
        }
        std::memcpy(part, text, n);
        part[n] = 0;
        print_to_client(client, part, print_kind_proxy);
        text += n;
        length -= n;
    }
}

Command_Body menu_command_body(int id)
{
    static constexpr std::array<Command_Body, 34> low = {
        &menu_toggle,           &menu_key<1>,        &menu_key<2>,        &menu_key<3>,        &menu_key<4>,
        &menu_key<5>,           &menu_key<6>,        &menu_key<7>,        &menu_key<8>,        &menu_key<9>,
        &menu_key<10>,          &menu_key<11>,       &menu_proxy_switch<true>, &menu_proxy_switch<false>,
        &menu_key<14>,          &menu_key<15>,       &menu_on_command,    &bindmenu,           &bindmenu_kp,
        &menu_welcome,          &menuinfo,           nullptr,             &help_index,         &help_page<23>,
        &help_page<24>,         &help_page<25>,      &help_page<26>,      &help_page<27>,      &help_page<28>,
        &help_page<29>,         &help_page<30>,      &help_page<31>,      &help_page<32>,      &help_page<33>,
    };
    if (id >= 0 && id < static_cast<int>(low.size()))
        return low[static_cast<std::size_t>(id)];
    if (id == 101)
        return &q2_menu_startup;
    if (id == 129)
        return &qw_menu_startup;
    if (id == 130)
        return &qw_menu_startup1;
    return nullptr;
}
