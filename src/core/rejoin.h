// A QuakeWorld player's own "reconnect" while the proxy relays him to a
// game server: his client drops that server and at once shakes hands anew
// with the proxy from the same address and port. The server he left is
// kept for that address and port for a few seconds, and a connect from
// there with the challenge the proxy gave it takes him back to it.
#pragma once

#include "core/types.h"
#include "platform/platform.h"

// How long after his drop a player's new handshake still takes him back
// to the server he left (seconds). The game client sends its connect
// right after its drop; a player who quits and starts his game again on
// the same port takes longer than this.
constexpr u32 rejoin_window = 5;

// The player at `player` dropped the server at `server` at time `now`.
void note_server_left(const sockaddr_in& player, const sockaddr_in& server, u32 now);

// The server the player at `player` dropped within the window before
// `now`, and when: true once, and the note is gone.
bool take_server_left(const sockaddr_in& player, u32 now, sockaddr_in* server, u32* left_at);

// Every note is forgotten.
void forget_servers_left();
