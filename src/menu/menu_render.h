// Drawing the menu: the current client's page as one centerprint text of
// 36- to 40-column lines (title, tab bar, body, footer with host line and
// clock), the list windows and the value texts.
#pragma once

#include <string>

#include "core/types.h"

struct Client_Profile;
struct IP_List;
struct Menu_Item;

inline constexpr int menu_window_lines = 13;
inline constexpr int menu_list_rows = 14;
inline constexpr int menu_text_limit = 2047;
inline constexpr int menu_clock_column = 28;
inline constexpr int menu_clock_length = 8;

// The 37-byte bar line under the tab bar and above the footer.
extern const char menu_bar_bottom[];

// Refreshes the working copies of the settings from the current client:
// its own settings and those of its own game; the other game's copy is
// cleared, so no client ever sees another client's values.
void refresh_menu_values();

// The byte a setting row shows (a Yes/No or a choice index), read from the
// current client's own values.
int menu_shown_byte(const Menu_Item& item);

// Builds the current client's menu text into its menu_text, sets
// menu_clock_pos, clears menu_redraw; returns menu_text.
const char* generate_menu();

// The body of a page (rows for the client's game), with row `selected`
// highlighted: the text, its line count and the line of the highlighted row
// (-1 for none).
std::string generate_items(u8 page, u8 selected, int* lines, int* selected_line);

// A window of `window` lines of text around selected_line; the text as it
// is when nothing is highlighted or it has no more lines than the window.
std::string cut_menu(const std::string& text, int window, int lines, int selected_line);

// The list windows: at most 14 rows around the cursor (menu_sub_item,
// clamped to the list), the cursor's row in the coloured set.
std::string generate_admin_clients_list();
std::string generate_clients_list();
std::string generate_scan_local_list();
std::string generate_admin_fw_list(int count, const IP_List* list);

// Index into clients of the client with that id, -1 for none.
int identify_client(u32 client_id);

// "*" for 255, otherwise the number; valid until the next call.
const char* color2text(u8 c);

// The clock's 8 characters written into a client's stored menu, and the
// stored menu queued to the client as a centerprint: both serialised with
// the rebuild of the text, so the clock never lands in a half-built menu.
void write_menu_clock(Client_Profile* profile, const char* time8);
void queue_menu_text(Client_Profile* profile);
