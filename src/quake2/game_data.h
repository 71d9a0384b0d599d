// A Quake 2 client's state of its game connection, allocated with its
// profile. The server-message analyser adds the serverinfo, players, player
// state, entities and frames it tracks here.
#pragma once

#include "commands/settings.h"
#include "core/types.h"

inline constexpr int q2_max_configstrings = 2080;

struct Q2_Game_Data {
    Q2_Settings settings;
    char* password;                               // owned
    char* configstrings[q2_max_configstrings];    // owned
};

// Frees every text the block owns (not the block itself).
void q2_release_game_data(Q2_Game_Data* q2);
