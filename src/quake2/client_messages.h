// The Quake 2 client-packet analyser: every sequenced packet of a game
// client is rebuilt into client->packet behind the header its caller wrote.
#pragma once

#include "core/types.h"

// Analyses data from byte 10 to length for the current client and appends
// the rebuilt messages to client->packet.
void q2_analyse_client_data(u8* data, int length);

class Message_Reader;

// Steps over a move message (its code byte included); false when it runs
// past the datagram.
bool q2_skip_move(Message_Reader& r);
