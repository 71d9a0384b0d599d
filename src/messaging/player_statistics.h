// The frag counters of one player slot, kept with each QuakeWorld and
// Quake 2 player and cleared when the game data are reset for a new map.
// Each counter wraps at its width.
#pragma once

#include "core/types.h"

struct Player_Statistics {
    u8 suicides;     // "Sc"
    u8 team_kills;   // "TF": teammates killed
    u8 team_deaths;  // "TK": killed by a teammate
    u16 kills;       // "KiE": enemies killed
    u16 deaths;      // "KiA": killed by an enemy
    float effi;      // "Effi.": efficiency in percent, 0 to 100
};
