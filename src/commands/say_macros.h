// The say macros and team markers: a relayed player's say or say_team text
// has its macros (the client's token and one letter, "%h" for the health)
// replaced by values the proxy knows from the game, and a say_team text
// gets the marker bytes other proxies of this kind act on. The rebuilt
// command passes DidiDuvu and is closed with a double quote.
#pragma once

#include <cstddef>

#include "core/common.h"
#include "core/types.h"

// The team marker codes: 0x7F, the code and, for most, the slot byte.
inline constexpr u8 team_marker = 0x7F;
inline constexpr u8 team_marker_fullstatus = 0xF7;
inline constexpr u8 team_marker_reply = 0xF8;
inline constexpr u8 team_marker_status = 0xF9;
inline constexpr u8 team_marker_centerprint = 0xFA;
inline constexpr u8 team_marker_group = 0xFB;
inline constexpr u8 team_marker_hide_own = 0xFC;
inline constexpr u8 team_marker_near = 0xFD;
inline constexpr u8 team_marker_sound = 0xFE;

// The slot byte of a marker: 0x41 plus the slot. A slot above 190 would
// wrap onto 0x00, a line feed or a double quote and end or break the line
// on its way: -1, and the marker is left out.
int team_marker_slot_byte(int slot);

// How many bytes the rebuilt command (without its NUL) may take in the
// packet towards the server. The client-packet analysers set it before
// each string command, so that a say grown by its macros never pushes the
// move behind it out of the datagram; any other caller leaves it at
// say_room_unlimited.
inline constexpr std::size_t say_room_unlimited = console_string_buffer_size - 1;
extern std::size_t say_command_room;

// The room for a string command whose text is text_length bytes long, read
// from a client packet whose rebuilt part is written_length bytes long with
// still_to_read bytes of the received packet behind the command. Never less
// than the text itself as a quoted say takes.
std::size_t say_room_in_packet(std::size_t written_length, std::size_t still_to_read, std::size_t text_length);

// Rebuilds the chat text (quotes stripped, length bytes) of the current
// client behind the head_length bytes ("say \"" or "say_team \"") already in
// console_string_buffer. Returns the complete command (console_string_buffer
// or DidiDuvu's easy_string) ending in a double quote, or null when the
// line is swallowed (QuakeWorld "%!" under debug_mode2) or does not fit the
// room even without its text (the player is told).
char* expand_say_command(const char* text, std::size_t length, bool say_team, std::size_t head_length);
