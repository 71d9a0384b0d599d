// The proxy's in-game menu as data: 52 pages, each with its item table and
// the 13 key handlers that serve it, the key numbers and how a key reaches
// a page's handler, and the help texts (four of them composed at start-up).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <variant>

#include "commands/settings.h"
#include "core/types.h"
#include "platform/platform.h"

enum Menu_Item_Type : u32 {
    MENU_ITEM_PAGE = 0,         // opens page target
    MENU_ITEM_TABBED_PAGE = 1,  // opens tabbed page target, its tab given by flags
    MENU_ITEM_PLAIN = 2,
    MENU_ITEM_INPUT = 3,        // prompts for typed input completing command
    MENU_ITEM_SETTING = 4,      // label and value; target is the value kind
    MENU_ITEM_TEXT = 5,         // 13 lines of label from the scroll position
    MENU_ITEM_ACTION = 6,       // runs command
    MENU_ITEM_SEPARATOR = 7,    // an empty line
};

enum Menu_Value_Kind : u32 {
    MENU_VALUE_ADDRESS = 0,
    MENU_VALUE_YES_NO = 1,
    MENU_VALUE_NUMBER = 2,
    MENU_VALUE_NUMBER_OR_OFF = 3,
    MENU_VALUE_BEST_WEAPON_LIST = 4,
    MENU_VALUE_PRIORITY_LIST = 5,
    MENU_VALUE_NEEDED_LIMITS = 6,
    MENU_VALUE_NUMBER_PAIR = 7,
    MENU_VALUE_FLOAT_PAIR = 8,
    MENU_VALUE_COLOR_PAIR = 9,
    MENU_VALUE_COUNTER = 10,
    MENU_VALUE_CHOICE = 11,
    MENU_VALUE_TEXT_OR_OFF = 12,
};

// Two values shown together that live in two fields.
struct Byte_Pair {
    const u8* first;
    const u8* second;
};
struct Float_Pair {
    const float* first;
    const float* second;
};

// What a setting row shows, typed by where it lives: a byte (or the first
// of a list of ten bytes), a byte or a counter kept as an atomic by a
// service thread, an address, a text field (the pointer to the text), or a
// pair of fields.
using Menu_Value = std::variant<std::monostate, const u8*, const std::atomic<u8>*, const std::atomic<i32>*,
                                const sockaddr_in*, char* const*, Byte_Pair, Float_Pair>;

struct Menu_Item {
    const char* label;
    u32 type;    // Menu_Item_Type
    u32 target;  // page index, or for a setting row its Menu_Value_Kind
    u8 flags;    // bit 7: the back row; bits 0..6: row to highlight on the page opened
    const char* command;
    // The prompt for typed input; "" toggles without a prompt; null: the
    // value cannot be changed from the menu. Choice rows have choices (a
    // null-ended list of names) in its place.
    const char* prompt;
    const char* const* choices;
    Menu_Value value;
    u8 admin_only;
    const char* help;  // null: "no help available ..."
};

inline constexpr u8 menu_back_row = 0x80;
inline constexpr u8 menu_highlight_mask = 0x7F;

// A row whose value the menu can change: it has a prompt or a choice list.
constexpr bool menu_item_has_prompt(const Menu_Item& item)
{
    return item.prompt != nullptr || item.choices != nullptr;
}

using Menu_Handler = void (*)();

inline constexpr int menu_title_size = 42;
inline constexpr int menu_slot_count = 13;

struct Menu_Page {
    u8 item_count;
    std::array<char, menu_title_size> title;  // empty for pages shown only under a tab
    const Menu_Item* items;
    Menu_Handler on_up, on_down, on_left, on_right, on_select, on_pgup, on_pgdown, on_home, on_end, on_ins, on_del,
        on_help, on_back;
};

inline constexpr int menu_page_count = 52;
extern const std::array<Menu_Page, menu_page_count> menus;

// The configuration page, whose rows follow the game of the client.
inline constexpr int menu_configuration_page = 37;
// The rows of a page for a client of the game (0 QuakeWorld, 1 Quake 2):
// page 37 shows the game's own configuration rows; every other page its
// table's.
const Menu_Item* menu_page_items(int page, u8 game);

// The handler in slot 0..12 of a page (up, down, left, right, select,
// pgup, pgdown, home, end, ins, del, help, back).
Menu_Handler menu_handler(const Menu_Page& page, int slot);
// The slot a menu key number selects, -1 for none (255 included).
int menu_key_slot(int key);
inline constexpr int menu_key_redraw = 255;

// For a local menu command id 0..15, the key number sent up a chain.
extern const std::array<u8, 16> Menu_Translate;

// Runs the handler of the key on the current client's current page; 255
// marks the menu for rebuilding; every other number is ignored.
void execute_menu_cmd(int key);

// The page handler that does nothing.
void menu_quiet_fkt();

// The two configuration tables that page 37 switches between.
extern const Menu_Item q2_menu_settings_main_items[5];
extern const Menu_Item qw_menu_settings_main_items[5];

// The working copies of the current client's settings that setting rows
// point at, refreshed before every build of the menu text.
extern Client_Settings client_settings;
extern QW_Settings qw_settings;
extern Q2_Settings q2_settings;

// Help texts shared by many rows.
extern const char MAIN_MENU_RETURN_MESSAGE[];
extern const char MENU_RETURN_MESSAGE[];
extern const char MASTER_REGISTERED_MESSAGE[];
extern const char MASTER_SERVED_MESSAGE[];
extern const char HEARTBEAT_CHANGE_MESSAGE[];

// The fixed help sections.
extern const char PROXY_HELP_ADMIN_STRING[];
extern const char PROXY_HELP_CONNECT_STRING[];
extern const char PROXY_HELP_MARK_STRING[];
extern const char PROXY_HELP_BAN_STRING[];
extern const char PROXY_HELP_MISC_STRING[];
extern const char PROXY_HELP_TEAM_STRING[];
extern const char PROXY_HELP_HUD_STRING[];
extern const char PROXY_HELP_QW_STRING[];
extern const char PROXY_HELP_Q2_STRING[];
extern const char PROXY_HELP_MENU_STRING[];
extern const char PROXY_HELP_PARAMETER_STRING[];

// The pages composed once at start-up, and their capacities (with the NUL).
inline constexpr std::size_t help_main_size = 1800;
inline constexpr std::size_t help_commands_size = 4300;
inline constexpr std::size_t help_font_size = 512;
inline constexpr std::size_t help_messages_size = 1250;
extern char PROXY_HELP_MAIN_STRING[help_main_size];
extern char PROXY_HELP_COMMANDS_STRING[help_commands_size];
extern char PROXY_HELP_FONT_STRING[help_font_size];
extern char PROXY_HELP_MESSAGES_STRING[help_messages_size];

// Composes the four pages; a page over its capacity prints its message on
// standard output and ends the program with status 1.
void build_help_pages();
// The same, but a page over its capacity returns its message line instead
// (null when all fit).
const char* compose_help_pages();
