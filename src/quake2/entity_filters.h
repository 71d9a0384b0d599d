// The Quake 2 gib and dead-body filters: which entities of a frame the
// client is not sent, and a packetentities message rebuilt without them so
// that the client's own frame lists stay those it was sent.
#pragma once

#include <cstddef>

#include "core/message.h"
#include "core/types.h"
#include "quake2/entity_codec.h"

// Whether the current client's gib or dead-body filter is on and its server
// allows them (bit 24 of its restriction flags clear).
bool q2_entity_filters_on();

// Whether the current client is not to see entity number in state e: with
// the gib filter, an entity drawn with one of the map's gib models; with the
// dead-body filter, a player body that is no longer solid (model 255, solid
// 0: a dead player or a body the game leaves behind). The player's own
// entity is always seen.
bool q2_entity_filtered(u16 number, const Q2_Entity& e);

// One entity update of a packetentities message: its number, whether it
// removes the entity, and where its bytes (header, number, fields) lie in
// the datagram.
struct Q2_Entity_Update {
    u16 number;
    bool removal;
    std::size_t start;
    std::size_t end;
};

// The entity updates of a packetentities message (without its code and its
// terminating number) as the client is to get them. base is the frame list
// the message is compressed against as it was before the message, list the
// new frame's list after it; updates (ascending numbers) point into data.
// Per entity, in ascending order:
// - shown and held by the client in base: its update goes on as received;
// - shown and new to the client: the server's update when the server, too,
//   sends it against its baseline, else the whole entity against its
//   baseline (an entity withheld until now);
// - filtered and held by the client: a removal;
// - filtered and not held: nothing.
// An entity's update (or its removal in place of it) is never longer than
// the received one; what the client did not have before (a whole entity or a
// removal without an update) is written only within extra_room bytes, else
// it waits for a later frame. The withheld marks of list say what the
// client holds of the new frame.
void q2_write_client_entities(const Q2_Frame& base, Q2_Frame& list, const Q2_Entity_Update* updates, int count,
                              const u8* data, std::size_t extra_room, Message_Writer& w);
