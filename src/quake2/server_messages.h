// The Quake 2 (protocol 34) server-packet analyser: every sequenced packet
// of a client's game server is rebuilt message by message into the client's
// packet behind the 8-byte header its caller wrote.
#pragma once

#include <string_view>

#include "core/types.h"

// Server message codes.
enum Q2_Svc : u8 {
    q2_svc_muzzleflash = 1,
    q2_svc_muzzleflash2 = 2,
    q2_svc_temp_entity = 3,
    q2_svc_layout = 4,
    q2_svc_inventory = 5,
    q2_svc_nop = 6,
    q2_svc_disconnect = 7,
    q2_svc_reconnect = 8,
    q2_svc_sound = 9,
    q2_svc_print = 10,
    q2_svc_stufftext = 11,
    q2_svc_serverdata = 12,
    q2_svc_configstring = 13,
    q2_svc_spawnbaseline = 14,
    q2_svc_centerprint = 15,
    q2_svc_download = 16,
    q2_svc_playerinfo = 17,
    q2_svc_packetentities = 18,
    q2_svc_frame = 20,
};

// Server-side restriction bits of the status reply.
inline constexpr u32 q2_flag_no_blood_filter = 1u << 24;
inline constexpr u32 q2_flag_no_effect_filter = 1u << 25;
inline constexpr u32 q2_flag_no_view_filter = 1u << 28;

// Analyses data from byte 8 to length (the received datagram; some bytes
// may be changed in place) for the current client and appends the rebuilt
// messages to client->packet. Writing stops short of the packet's end.
void q2_analyse_server_data(u8* data, int length);

// A stufftext of the server on its way to the client; returns the text.
// A server that forces a name gets the player's typed name back after it.
const char* q2_analyse_stuffed(const char* text);

// A game directory that may stand in a file name: not empty and without
// "..", '/', '\\' or ':'. The server sends it, so it is checked before any
// path is built from it.
bool q2_gamedir_usable_in_path(std::string_view gamedir);
