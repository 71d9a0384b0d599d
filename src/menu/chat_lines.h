// The chat lines a client keeps: the four game prints shown while the
// Quake 2 menu covers the screen.
#pragma once

#include "core/types.h"

struct Client_Profile;

// Stores a game print among the four lines the Quake 2 menu shows.
void add_to_chat_lines(Client_Profile* profile, const char* text, u8 level);
