// A Quake 2 client's state of its game connection, allocated with its
// profile and reset at every map change by q2_init_game_data. The global q2
// points at the block of the client being served.
#pragma once

#include "commands/settings.h"
#include "core/types.h"

struct Client_Profile;

inline constexpr int q2_max_configstrings = 2080;
inline constexpr int q2_configstring_world_model = 33;
inline constexpr int q2_serverdata_keep = 255;

struct Q2_Game_Data {
    i32 player_count;
    u16 server_packets;       // server packets since the last client packet
    u8 frame_seen;            // a frame message came in this packet
    u8 first_spawn;           // the first spawn of the map is still to come
    u16 pickup_string;
    u8 teamplay_by_model;     // teams are told by model (Battleground, Action Quake 2)
    u8 ra2;                   // Rocket Arena 2 game directory
    u8 weapons_factory;       // WeaponsFactory game directory
    u8 ctf;                   // CTF game directory
    u8 flag_carrier;
    u16 tech;
    u16 death_tech;
    char* password;           // owned: the server password from the client's userinfo
    u8 status_received;       // the status reply of this map was seen
    u32 server_flags;         // restriction flags from the status reply
    char* status_text;        // owned: the last status reply
    char* hostname;           // owned: its hostname value
    // The proxy's own status query: sent and not yet answered, and when it
    // last left.
    u8 status_queried;
    u32 status_query_time;
    u8 fov;
    u8 explosion_sound;       // sound number of the injected explosion sound
    char* configstrings[q2_max_configstrings];  // owned, null for an empty one
    i32 serverframe;
    i32 deltaframe;
    u8 serverdata[q2_serverdata_keep];  // this connection's serverdata message
    u8 serverdata_length;     // 0 when none is kept
    u8 observed;              // observers watch this client (for one server packet)
    u8 map_changed;           // a map change was seen while observed
    Q2_Settings settings;
};

// Resets the block for a new map (keep false, from the serverdata message)
// or before it is freed (keep true, from remove_client).
void q2_init_game_data(Client_Profile& c, bool keep);
// Frees every text the block owns (not the block itself).
void q2_release_game_data(Q2_Game_Data* q2);
