// The proxy's own tiny game server for a client with the proxy alone: the
// fixed messages that load a world in which the menu is drawn, and the
// messages that hold the player's view still in it.
#pragma once

#include <array>

#include "core/types.h"

// The userinfo of the proxy's own player in the QuakeWorld menu map.
inline constexpr const char* menu_player_info = "\\topcolor\\13\\bottomcolor\\2\\name\\Wexal2\\team\\zq\\skin\\base";

// Quake 2 serverdata: protocol 34, server count 42, no game directory,
// player 0, level "Wexal2".
extern const std::array<u8, 20> q2_menu_serverinfo;
// QuakeWorld serverdata (protocol 28, server count 1, "qw", player 0,
// level "Wexal2", the ten movement variables all 0) and cd track 4.
extern const std::array<u8, 62> qw_menu_serverinfo;
// Sixteen QuakeWorld long stat updates: health 666, the others 0.
extern const std::array<u8, 96> qw_menu_stats;
// Queued with every answered packet while the menu shows in the menu map:
// QuakeWorld playerinfo, an empty entity list and the view angles.
extern const std::array<u8, 18> qw_menu_player_move;
// Quake 2: a frame with a frozen player state and no entities.
extern const std::array<u8, 53> q2_menu_player_move;
