// Length rules of the Quake 2 (protocol 34) messages whose fields depend on
// bit words: entity updates and the player state. Each steps a reader over
// the fields; a message that runs past the datagram leaves the reader bad.
#pragma once

#include "core/message.h"
#include "core/types.h"

inline constexpr int q2_max_entities = 1024;

// Entity update bits that decide the header and the removal.
inline constexpr u32 q2_u_morebits1 = 1u << 7;
inline constexpr u32 q2_u_number16 = 1u << 8;
inline constexpr u32 q2_u_remove = 1u << 6;
inline constexpr u32 q2_u_morebits2 = 1u << 15;
inline constexpr u32 q2_u_morebits3 = 1u << 23;

// The 1 to 4 bit bytes and the entity number (1 byte, or 2 with bit 8).
bool q2_read_entity_header(Message_Reader& r, u32& bits, int& number);
// The number of field bytes that bits announce.
int q2_entity_fields_length(u32 bits);
// Playerinfo behind its code byte: the flag word, the fields, the stats.
bool q2_skip_playerinfo(Message_Reader& r);
