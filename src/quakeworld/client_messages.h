// The QuakeWorld client-message analyser: every sequenced packet a game
// client sends to the proxy is rebuilt here message by message. Moves are
// read for the view angles and may have their impulse replaced by the
// best-weapon rule (with a recomputed checksum byte); string commands go
// through the command filter.
#pragma once

#include <array>
#include <cstddef>

#include "core/types.h"

// `data` is the received datagram with its 10-byte header (sequence,
// acknowledge, qport). The caller has copied the header into client->packet
// (packet_length 10) and set `client`, `client_state` and `qw`.
void qw_analyse_client_data(const u8* data, std::size_t length);

// Length of a delta move command (its flags byte, the fields those flags
// name, its msec byte) by its flags byte, the command's first: for readers
// that test a record's whole length at once (the server's player records).
extern const std::array<u8, 256> qw_move_lengths;
// Length of the delta move command at `command` (at most `available` bytes),
// 0 when it runs past them. No side effects.
int qw_parse_movement_server(const u8* command, std::size_t available);
// The same, storing the angles the command carries into client->angles and
// replacing a carried impulse in place by the best-weapon rule; `changed`
// is set when an impulse was replaced.
int qw_parse_movement_client(u8* command, std::size_t available, bool& changed);
// The impulse to send for the one the player pressed.
int qw_check_best_weapon(int impulse);

// CRC-16-CCITT (start 0xFFFF, polynomial 0x1021, not reflected, no final
// XOR); 0xFFFF for a length of 0.
u16 Com_BlockChecksumCRC(const u8* data, std::size_t length);
// The checksum byte of a move: the low byte of the CRC over `length` bytes
// (the lossage byte and the three commands) and four bytes of the
// protocol's sequence table picked and mixed by the sequence number (the
// packet's first u32 without the reliable bit).
u8 qw_sequence_checksum(const u8* data, std::size_t length, u32 sequence);

extern const std::array<u16, 256> qw_crc_tab;
extern const std::array<u8, 1028> qw_magic_bytes;
