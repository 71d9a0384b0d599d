// A Quake 2 client's state of its game connection, allocated with its
// profile and reset at every map change by q2_init_game_data. The global q2
// points at the block of the client being served.
#pragma once

#include "commands/settings.h"
#include "core/types.h"
#include "messaging/player_statistics.h"
#include "quake2/entity_codec.h"
#include "quake2/player_state.h"

struct Client_Profile;

inline constexpr int q2_max_configstrings = 2080;
inline constexpr int q2_configstring_world_model = 33;
inline constexpr int q2_serverdata_keep = 255;
inline constexpr int q2_max_players = 256;
inline constexpr int q2_gib_models = 11;
inline constexpr int q2_observer_frame_size = 2051;

// One player slot as the proxy sees it, from the player-skin configstring
// "name\\model/skin". The texts are owned; name is null for an empty slot.
struct Q2_Player {
    char* skin_sent;  // the player-skin text last sent to the client
    char* model;
    char* skin;
    char* name;
    u8 teammate;
    Player_Statistics statistics;
};

struct Q2_Game_Data {
    i32 player_count;         // player slots in use
    u8 skins_changed;         // forced skins are compared again at the end of the packet
    u16 server_packets;       // server packets since the last client packet
    u8 frame_seen;            // a frame message came in this packet
    u8 death_pending;         // the own player died in this packet
    u8 first_spawn;           // the first spawn of the map is still to come
    u16 pickup_string;
    // AND mask of the entity effects the client sees; keeps everything
    // until a trail setting says otherwise.
    u32 effects_mask = 0xFFFFFFFFu;
    u8 teamplay_by_model;     // teams are told by model (Battleground, Action Quake 2)
    u8 ra2;                   // Rocket Arena 2 game directory
    u8 weapons_factory;       // WeaponsFactory game directory
    u8 ctf;                   // CTF game directory
    u8 flag_carrier;
    u16 tech_configstrings[4];  // configstring indices of the four CTF techs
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
    // Sound number of the injected explosion sound; 0 (no sound in
    // Quake 2) while none could be injected on this map.
    u8 explosion_sound;
    u8 in_sound_configstrings;   // the last configstring was a sound
    u16 last_sound_configstring;
    i16 configstring_index;      // of the configstring being read
    u8 map_path_safe;            // the world model's map name may stand in a file name
    char* configstrings[q2_max_configstrings];  // owned, null for an empty one
    u8 configstring_rows[q2_max_configstrings]; // row of q2_model_names, 0xFF none
    u16 gib_configstrings[q2_gib_models];       // configstring of each gib model, 0xFFFF none
    Q2_Player players[q2_max_players];
    u8 nodelta_count;         // frames still to be asked without delta compression
    u8 frame_slot;            // slot of frames holding the last complete frame
    u8 previous_frame_slot;
    u8 frame_pending;         // a frame message waits for its packetentities
    u8 pending_slot;          // the slot that frame fills
    // 1: the client was last sent the forced layout stat; 2: the forcing
    // has ended at frame layout_release_frame, and the server's stat goes
    // with every frame until the server compresses against one that had it.
    u8 layout_forced;
    i32 layout_release_frame;
    i16 previous_stats[q2_stat_count];  // of the previous playerinfo message
    Q2_Frame frames[q2_frame_slots];
    Q2_Entity entities[q2_entity_slots];
    Q2_Entity baselines[q2_entity_slots];
    Q2_Player_State player_state;
    // The movement type of the last playerinfo message: an uncompressed
    // frame starts the player state from zero, so a freeze it repeats is no
    // new intermission.
    u8 previous_pm_type;
    i32 serverframe;
    i32 deltaframe;
    u8 suppress_count;
    u8 areabits_length;
    u8 areabits[258];
    u8 serverdata[q2_serverdata_keep];  // this connection's serverdata message
    u8 serverdata_length;     // 0 when none is kept
    u8 observed;              // observers watch this client (for one server packet)
    u8 map_changed;           // a map change was seen while observed
    u8 map_change_seen;       // the server changes the map (in this packet)
    u32 demo_start_frame;     // server frame of the first recorded frame
    // As an observer: the sign-on command stuffed every third packet, the
    // countdown to it, one sign-on command answered per packet, and the
    // second of the last frame relayed to it.
    char observer_command[50];
    i32 observer_countdown;
    u8 observer_busy;
    u32 observe_time;
    // As the observed client: the copy of the last server packet for the
    // observers, bytes 0-7 left for each observer's header.
    u16 observer_frame_length;
    u8 observer_frame[q2_observer_frame_size];
    Q2_Settings settings;
};

// The player entities of the block's current frame (model index 255 and
// solid; the player number is the low byte of the skin number), in frame
// order. The visitor gets the entity and the player number and returns
// false to end the walk.
inline constexpr u8 q2_player_model = 255;

template <typename Visit>
void q2_frame_players(const Q2_Game_Data& data, Visit visit)
{
    const Q2_Frame& frame = data.frames[data.frame_slot % q2_frame_slots];
    const int count = frame.count < q2_entity_slots ? frame.count : q2_entity_slots;
    for (int i = 0; i < count; ++i) {
        const u16 number = frame.entities[i];
        if (number >= q2_entity_slots)
            continue;
        const Q2_Entity& e = data.entities[number];
        if (e.modelindex[0] == q2_player_model && e.solid != 0 && !visit(e, static_cast<u8>(e.skinnum & 0xFF)))
            return;
    }
}

// Resets the block for a new map (keep false, from the serverdata message)
// or before it is freed (keep true, from remove_client).
void q2_init_game_data(Client_Profile& c, bool keep);
// Frees every text the block owns (not the block itself).
void q2_release_game_data(Q2_Game_Data* q2);
