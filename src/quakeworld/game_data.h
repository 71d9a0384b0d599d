// A QuakeWorld client's state of its game connection, allocated with its
// profile. The server-message analyser adds the serverinfo, players,
// entities and frames it tracks here.
#pragma once

#include "commands/settings.h"
#include "core/types.h"

struct QW_Game_Data {
    QW_Settings settings;
    // Second at which the client last left a server by command: a new
    // connect waits two seconds after it.
    u32 disconnect_time;
    char* hostname;  // owned
    char* pmodel;    // owned
    char* emodel;    // owned
};

// Frees every text the block owns (not the block itself).
void qw_release_game_data(QW_Game_Data* qw);
