// A QuakeWorld client's state of its game connection: serverinfo, the
// server's player slots, entity baselines, current states and frames, model
// and sound precache names, with the client's QuakeWorld settings. One block
// per QuakeWorld client, allocated with its profile; `qw` points at the block
// of the client being served.
#pragma once

#include <array>
#include <string_view>

#include "commands/settings.h"
#include "core/types.h"
#include "messaging/player_statistics.h"

struct Client_Profile;

inline constexpr int qw_max_players = 32;
inline constexpr int qw_max_entities = 512;
inline constexpr int qw_max_precache = 256;
inline constexpr int qw_max_stats = 32;
inline constexpr int qw_max_frame_entities = 150;
inline constexpr int qw_frame_slots = 256;
inline constexpr u8 qw_no_entry = 255;

// Stat numbers of the QuakeWorld protocol.
inline constexpr int qw_stat_health = 0;
inline constexpr int qw_stat_weapon = 2;
inline constexpr int qw_stat_ammo = 3;
inline constexpr int qw_stat_armor = 4;
inline constexpr int qw_stat_shells = 6;
inline constexpr int qw_stat_nails = 7;
inline constexpr int qw_stat_rockets = 8;
inline constexpr int qw_stat_cells = 9;
inline constexpr int qw_stat_items = 15;

// One entity state (baseline or current).
struct QW_Entity {
    u8 modelindex;
    u8 frame;
    u8 colormap;
    u8 skinnum;
    u8 angles[3];  // protocol angle bytes
    u8 effects;
    i16 origin[3];  // protocol coordinates (1/8 unit)
};

// The entity numbers of one received frame.
struct QW_Frame {
    u8 count;
    u16 entities[qw_max_frame_entities];
};

// The part of a player slot that every server packet's player records
// write. The 32 slots of a client lie side by side in five cache lines: a
// packet naming all players touches those, not a line per player.
struct QW_Player_State {
    i16 origin[3];
    u8 frame;
    u8 modelindex;
    u8 effects;
    u8 dead;
};
static_assert(sizeof(QW_Player_State) == 10);

// The rest of a player slot of the server as the proxy sees it.
struct QW_Player {
    u8 active;
    u8 teammate;
    i16 frags;
    u8 bottomcolor_sent;
    u8 topcolor_sent;
    u8 bottomcolor;
    u8 topcolor;
    Player_Statistics statistics;
    char* name;       // owned
    char* skin;       // owned
    char* skin_sent;  // owned: the skin last passed to the game client
    char* team;       // owned
};

struct QW_Game_Data {
    u8 skins_changed;
    u8 colors_changed;
    u8 fortress;
    u8 kombat_mode;
    u8 frame_slot;
    u8 previous_frame_slot;
    u8 w_switch;
    u8 b_switch;
    u32 disconnect_time;
    u8 spectator;
    char* hostname;  // owned
    char* pmodel;    // owned
    char* emodel;    // owned
    u32 fpd;
    u8 teamplay;
    u8 deathmatch;
    i32 stats[qw_max_stats];
    u8 model_rows[qw_max_precache];
    u8 internal_sounds[11];
    u8 internal_models[15];
    char* model_names[qw_max_precache];  // owned, model number n at n - 1
    char* sound_names[qw_max_precache];  // owned, sound number n at n - 1
    char* lightstyles[qw_max_precache];  // owned, by style number
    QW_Settings settings;
    QW_Frame frames[qw_frame_slots];
    QW_Entity entities[qw_max_entities];
    QW_Entity baselines[qw_max_entities];
    QW_Player players[qw_max_players];
    // What the player records of the last server packets said of each slot,
    // and bit n set when the last packet held a record of player n.
    alignas(64) QW_Player_State player_states[qw_max_players];
    u32 seen_players;
    // The game directory and the map name become parts of file names
    // (location files, sounds): 1 while the server's text is fit for that.
    u8 gamedir_path_safe;
    u8 map_path_safe;
};

// Model and sound paths the analyser itself looks for in the precache lists.
enum QW_Internal_Model : u8 {
    qw_model_player_head = 0,
    qw_model_gib1 = 1,
    qw_model_gib2 = 2,
    qw_model_gib3 = 3,
    qw_model_player = 4,
    qw_model_rocket = 5,
    qw_model_grenade = 6,
};
enum QW_Internal_Sound : u8 {
    qw_sound_explosion = 3,
    qw_sound_first_pickup = 5,
    qw_sound_last_pickup = 10,
};
inline constexpr std::array<const char*, 15> qw_internel_model_names = {
    "progs/h_player.mdl", "progs/gib1.mdl",  "progs/gib2.mdl",    "progs/gib3.mdl",   "progs/player.mdl",
    "progs/missile.mdl",  "progs/grenade.mdl", "progs/eyes.mdl",   "progs/armor.mdl",  "progs/g_light.mdl",
    "progs/g_rock2.mdl",  "progs/g_rock.mdl", "progs/g_nail2.mdl", "progs/g_nail.mdl", "progs/g_shot.mdl",
};
inline constexpr std::array<const char*, 11> qw_internel_sound_names = {
    "items/inv1.wav",   "items/damage.wav", "items/protect.wav", "weapons/r_exp3.wav",
    "misc/null.wav",    "weapons/pkup.wav", "items/armor1.wav",  "weapons/lock4.wav",
    "items/r_item1.wav", "items/health1.wav", "items/r_item2.wav",
};
// Temp-entity type sent for explosion styles 0 to 7; style 8 ("bigblood")
// is a blood burst and has no row.
inline constexpr std::array<u8, 8> qw_explosions_table = {3, 1, 4, 7, 8, 10, 11, 13};
inline constexpr int qw_explosion_styles = 9;

// Resets a client's game data for a new map (also frees the precache and
// lightstyle texts). Player names, skins, teams and colours survive.
void qw_init_game_data(Client_Profile* profile);
// Frees the texts of one player slot and clears its colours, team flag and
// active flag. A slot outside the table does nothing.
void qw_cleanup_player(Client_Profile* profile, int slot);
// Frees every text the block owns (not the block itself): what the client's
// removal needs.
void qw_release_game_data(QW_Game_Data* qw);

// Asks the processor to fetch the lines of a client's block that the
// analysis of the server packet with this sequence number writes first:
// the player states and the seen-player mask, the stats and settings, the
// packet's frame and the one before it (most often the delta base). The
// receive queue asks it for the next datagram while this one is handled.
void qw_prefetch_for_server_packet(const QW_Game_Data* data, u32 sequence);

// The own player's slot record, null when the server's player number is no
// slot of the table.
QW_Player* qw_own_player();
QW_Player_State* qw_own_player_state();

// Whether a server text can be a part of a file path: not empty and without
// "..", '/', '\\' or ':'.
bool qw_path_part_safe(std::string_view text);
// The game directory and the map's base name ("maps/" and ".bsp" taken off)
// for building file paths; null while the server's text is unfit for that,
// so that every path builder refuses it.
const char* qw_gamedir_for_path();
const char* qw_map_for_path();
