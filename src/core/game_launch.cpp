#include "core/game_launch.h"

// Starting the game is not built yet, so no started game can end.
bool started_game_has_ended() { return false; }
