// The game client the proxy started itself.
#pragma once

// True when the proxy started the game and it has ended since.
bool started_game_has_ended();
