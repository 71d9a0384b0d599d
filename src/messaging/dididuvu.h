// DidiDuvu: plain-key escapes for the special glyphs of the game's character
// set (bar pieces, gold digits and brackets, coloured squares, letters in the
// second colour), used on player names and on say and say_team texts.
#pragma once

#include <cstddef>

// The last rewritten text: at most easy_string_max_length bytes and a NUL.
// Every call overwrites it; a caller copies the text out before the next call.
inline constexpr std::size_t easy_string_size = 512;
inline constexpr std::size_t easy_string_max_length = 254;
extern char easy_string[easy_string_size];

// The escape character of a game: '$' for QuakeWorld (game 0), '@' for
// Quake 2 and Quake 3 (games 1 and 2).
char dididuvu_escape(int game);

// Rewrites text (NUL-terminated) for the game of the packet being handled
// (received_game):
//   hash_colouring        '#' puts the next character into the second colour
//                         (bit 7 set); "##" is one '#'; a closing '#' is dropped;
//   hash_without_high_bit with hash_colouring, '#' is only dropped and the next
//                         character copied unchanged;
//   backslash_line_break  escape + backslash gives a carriage return, not a blank.
// Returns easy_string when at least one escape or '#' was replaced, null when
// the text had nothing to replace (the caller then keeps its own text, which
// may be longer than easy_string_max_length). The output stops after
// easy_string_max_length bytes and the rest of the input is ignored.
char* dididuvu(const char* text, int game, bool hash_colouring, bool hash_without_high_bit,
               bool backslash_line_break);
