// A client's settings: one record common to all games in its profile, and
// one record per game in its game data block. Each field is named after the
// dot command that changes it.
#pragma once

#include "core/types.h"

struct Client_Settings {
    u8 echo;
    u8 tooktrigger;
    u8 floodprotection;
    u8 say_to_playing;
    u8 modified;
    u8 smartmenu;
    u8 soundtrigger;
    u8 respawntrigger;
    u8 deathtrigger;
    u8 flagtrigger;
    u8 autolistfrags;
    u8 messagecommands;
    u8 chatflash;
    u8 removeping;
    u8 filtercenterprint;
    u8 statistics;
    u8 intellitriggers;
    char* groups;  // owned, null = not set
    u8 clock;
    u8 clockcolor;
    u8 clockpos_row;
    u8 clockpos_column;
    u8 cchat;
    u8 cchatcentered;
    u8 cchatall;
    u8 cchatpos;
    u8 cchattime;
    u8 cchatlines;
    u8 cchatwrap;
    u8 chattime;
};

struct Q2_Settings {
    u8 fovfilter;
    u8 kickfilter;
    u8 blendfilter;
    u8 rockettrail;
    u8 grenadetrail;
    u8 blastertrail;
    u8 rocket2grenade;
    u8 gibfilter;
    u8 deadbodyfilter;
    u8 bloodfilter;
    u8 wavesfilter;
    u8 explosion_style;
    float modulate_init;
    float modulate_play;
    char* teamskin;   // owned
    char* enemyskin;  // owned
    u8 needed_limits[2];
};

struct QW_Settings {
    u8 rocket2grenade;
    char* teamskin;   // owned
    char* enemyskin;  // owned
    u8 teamcolor[2];
    u8 enemycolor[2];
    u8 gllego;
    u8 autoreport;
    u8 polyblendfilter;
    u8 blendfilter;
    u8 fovfilter;
    u8 weaponmodelfilter;
    u8 damagefilter;
    u8 staticsound;
    u8 cdtracks;
    u8 muzzleflash;
    u8 bestweapon;
    u8 deadbodyfilter;
    u8 filterswitches;
    u8 bestweapon_slots[5][10];
    u8 weapon_priority[10];
    u8 explosion_style;
    u8 needed_limits[6];
};

// The choice lists, each ended by a null entry.
inline constexpr const char* clock_colors_names[] = {"colored", "white", nullptr};
inline constexpr const char* q2_explosion_style_names[] = {"normal", "blood", "teleport", nullptr};
inline constexpr const char* qw_explosion_style_names[] = {"normal", "nail",     "tarbaby", "wizard",   "knight",
                                                           "lava",   "teleport", "blood",   "bigblood", nullptr};

// The defaults applied at admission and at every new connect to the proxy.
// Only the fields listed there are reset; every other setting keeps the
// value the player gave it. game: 0 QuakeWorld, 1 Quake 2, 2 Quake 3.
void set_client_settings_defaults(Client_Settings& s, u8 game);
void set_qw_settings_defaults(QW_Settings& s);
// Also releases forced team and enemy skins, which go back to none.
void set_q2_settings_defaults(Q2_Settings& s);
