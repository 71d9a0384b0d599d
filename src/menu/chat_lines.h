// The two rings of stored lines a client keeps: the four game prints shown
// while the Quake 2 menu covers the screen, and up to eight centerprinted
// chat lines, word-wrapped.
#pragma once

#include "core/types.h"

struct Client_Profile;
struct Menu_Status_Line;

// Stores one line in a ring of n slots: the first free slot, or the oldest
// line is dropped. Levels 3 and 5 are stored in the coloured set.
void add_chat_line(Client_Profile* profile, const char* text, u8 level, int n, Menu_Status_Line* ring);

// Stores a game print among the four lines the Quake 2 menu shows, split
// after each newline; a line is kept to 255 characters.
void add_to_chat_lines(Client_Profile* profile, const char* text, u8 level);
// Whether the four lines keep the text whole: at most four lines, none
// longer than a stored line. A longer text (a command's answer, a help
// page) is printed as it stands instead, so that the client's console gets
// every line of it.
bool chat_lines_hold(const char* text);

// Word-wraps a chat text at the client's cchatwrap column into its
// centerprint chat lines.
void add_to_centerprint_lines(Client_Profile* profile, const char* text);
