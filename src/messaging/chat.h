// Incoming chat analysis: every chat line the game server sends a relayed
// client passes here. The team markers other proxies of this kind put into
// say_team lines are read, acted on and removed, the line is recoloured and
// sent at level 2 with the talk sound played by the proxy, the talker gets a
// small effect, and chat queries go to their handler. The Quake 2 waves
// filter drops the acknowledgements of the gestures.
#pragma once

#include <cstddef>

#include "core/types.h"

inline constexpr std::size_t tmp_name_buffer_size = 256;
extern char tmp_name_buffer[tmp_name_buffer_size];

// Seconds between two status (or full-status) triggers a teammate's request
// may run on this client.
inline constexpr u32 status_request_interval = 5;

// A chat line (NUL-terminated) of the current client: null shows it
// unchanged at its level, an empty text hides it, any other text (buffer)
// replaces it and is sent at print level 2.
const char* analyse_chat_message(const char* text);

// A print of another level: the text, or null when it is dropped (the
// Quake 2 gesture acknowledgements with the waves filter on).
const char* check_for_trigger(const char* text, int level);

// True when the current client is the game the proxy started itself.
bool client_local();

// The player slot whose whole name opens the chat line (after one "(" of a
// team line, followed by ':' or ')'), or -1 when no player's name does.
// With living_only a dead QuakeWorld player is passed over.
int chat_talker_slot(const char* line, bool living_only = false);
