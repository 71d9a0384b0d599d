// The QuakeWorld server-message analyser: every sequenced packet a game
// server sends to a relayed client is rebuilt here message by message into
// the client's packet before the client sees it.
#pragma once

#include <cstddef>

#include "core/types.h"

// `data` is the received datagram with its 8-byte sequence header. The
// caller has copied the header into client->packet (packet_length 8) and set
// `client` and `qw`; the rebuilt messages are appended there. An unknown
// code, a message that runs past the datagram or one that no longer fits
// the packet ends the analysis; what was rebuilt before it stays. After an
// unknown code (a protocol the proxy does not read) the player is told and
// leaves the server for the proxy, and the console names the code.
void qw_analyse_server_data(const u8* data, std::size_t length);

// Records one stat of the own player and returns the value to forward.
i32 qw_analyse_state(int stat, i32 value);
