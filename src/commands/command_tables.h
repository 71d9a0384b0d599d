// The proxy's dot-command vocabulary: one table for every game and one per
// game, the lookup of a typed command in them, and the argument parsers the
// command bodies share.
#pragma once

#include <array>
#include <cstddef>

#include "core/types.h"

// One row of a command table. id is the case of execute_command that runs
// the command; takes_args 1 lets an argument follow the name after a blank;
// admin_only 1 reserves the command to a client with administrator rights.
struct Console_Command {
    u32 id;
    const char* short_name;
    const char* long_name;
    u8 takes_args;
    u8 admin_only;
};

inline constexpr int proxy_commands_count = 93;     // ids 0 to 92, every game
inline constexpr int q2_proxy_commands_count = 29;  // ids 93 to 121, Quake 2
inline constexpr int qw_proxy_commands_count = 29;  // ids 122 to 150, QuakeWorld
inline constexpr int command_id_count = proxy_commands_count + q2_proxy_commands_count + qw_proxy_commands_count;

extern const std::array<Console_Command, proxy_commands_count> proxy_commands;
extern const std::array<Console_Command, q2_proxy_commands_count> q2_proxy_commands;
extern const std::array<Console_Command, qw_proxy_commands_count> qw_proxy_commands;

// Looks the command text (without its mark, length bytes, NUL-terminated)
// up in the table: all short names in row order first, then all long names.
// Returns the row index, or 2 * count when no row matches (args then stays
// as it was). On a match *args points at the argument inside text, past the
// blanks behind the name, or is null when there is none.
int identify_command(const Console_Command* table, int count, int length, char* text, char** args);

// An on/off setting from "on", "off" or "toggle". Returns " enabled\n" or
// " disabled\n", or, for any other word, the usage text in buffer with
// accepted and changed cleared and the setting left as it was.
const char* parse_parameter(const char* text, u8* setting, bool* accepted, bool* changed);

// A setting chosen from a null-terminated list of names: "toggle" moves to
// the next name (wrapping to the first), a name of the list selects it.
// Returns the name now chosen, or the usage text in buffer (accepted
// cleared). "choice" lists the names without the complaint line.
const char* parse_parameter_choice(const char* text, u8* value, const char* const* choices, bool* accepted,
                                   bool* changed);

// The name at a stored choice value, "" when the value lies outside the
// list (a value read from a stored setting is never trusted as an index).
const char* choice_name(const char* const* choices, u8 value);

// " enabled\n" for exactly 1, " disabled\n" for every other value.
const char* bool2text(u8 value);

// Two colours "a,b" (or "a b") into pair: each number keeps its low 4 bits,
// "*" stands for no colour (255), "off" clears both, a missing number reads
// as 0.
void read_colors_parameter(u8 pair[2], const char* text);
