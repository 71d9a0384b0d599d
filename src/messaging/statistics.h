// Frag statistics: the death-message tables of each game ("qwstats.ini",
// "q2stats.ini"), the counting of kills, deaths, suicides and team kills
// from the server's level-1 prints, and the frag list the client is shown.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/types.h"
#include "messaging/player_statistics.h"

// One death-message pattern: [prefix] first name middle [second name]
// [suffix]. The texts are owned; null when the field was empty.
struct Statistics_Data {
    char* gamedir;  // the game directory the row applies to; null = any
    char* prefix;   // null: the message begins with the first name
    char* middle;   // a row without it never matches
    char* suffix;
    u8 flags;
    u8 prefix_len;
    u8 middle_len;
    u8 suffix_len;
};

// The type of a row, its order of names and its number of players.
inline constexpr u8 statistics_kill = 1;
inline constexpr u8 statistics_suicide = 2;
inline constexpr u8 statistics_team_kill = 4;
inline constexpr u8 statistics_victim_first = 8;
inline constexpr u8 statistics_killer_first = 16;
inline constexpr u8 statistics_one_player = 32;

inline constexpr int statistics_rows = 256;
// A field of a row line holds at most this many characters; the rest is cut.
inline constexpr std::size_t statistics_field_max = 128;
// A line of the file holds at most this many characters; further
// characters are read as the next line.
inline constexpr std::size_t statistics_line_max = 256;

extern Statistics_Data qw_statistics_data[statistics_rows];
extern u8 qw_statistics_number;
extern Statistics_Data q2_statistics_data[statistics_rows];
extern u8 q2_statistics_number;

// Clears the table and reads the file into it from row 0: lines of game
// directory;prefix;middle;suffix;type;order;players, where type is K, S or
// T, order K (killer first) or V (victim first), players 1 or 2 (only the
// first character of these three counts). Empty lines and lines beginning
// with '#' or "//" are skipped; a line with a missing or unknown type,
// order or players field leaves nothing. At most 255 rows, so the count
// never wraps. Returns the console line in the shared buffer.
const char* load_statistic_table(const char* file_name, Statistics_Data* table, u8* count);

// Copies the field at line + position, up to the next ';', LF, CR or the
// end, into info_value (cut at 128 characters). True when the field ended
// at ';' (the position then moves past it) or is not empty.
bool get_next_value(const char* line, std::size_t& position);

// Counts the death message, when the client's statistics setting is on and
// a row of the game's table matches; returns the text unchanged.
const char* parse_death_message(const char* text);

// The player slot whose whole name the text has at the position: of the
// names that stand there the longest, the lowest slot among equals; the
// position moves past it. -1 (and the position unchanged) when none.
int identify_player(std::string_view text, std::size_t& position);

// The first row of the game's table that the text matches, with the first
// and the second player slot (-1 when absent); null for none.
const Statistics_Data* find_statistic_message(std::string_view text, int& first, int& second);

// Adds the event of a matched row to the counters (second null for a row
// that names one player).
void statistics_logik(Player_Statistics* first, Player_Statistics* second, u8 flags, bool same_team);

// Computes effi from the counters (floating point, 0 to 100); false, and
// effi untouched, when the player has no event at all.
bool calculate_effi(Player_Statistics& counters);

// One line of the frag list in the shared buffer: the name in 14 columns,
// then team kills, team deaths, suicides, kills, deaths and efficiency.
const char* print_statistics_line(const char* name, const Player_Statistics& counters);

// Sends the frag list of the current client's game (header, underline, a
// line per player with events, highest efficiency first); false, and
// nothing sent, when nobody has an event.
bool qw_listfrags();
bool q2_listfrags();

// The order of the list: efficiency in whole hundredths, highest first,
// then the lower slot. Sorts the slots in place.
struct Frag_List_Entry {
    int slot;
    float effi;
};
void sort_frag_list(Frag_List_Entry* entries, std::size_t count);

// The underline of the list's header, one segment under each column.
extern const char proxy_list_frags_line[];
