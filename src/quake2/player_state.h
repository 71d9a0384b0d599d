// The Quake 2 player state: the playerinfo message (code 17) that describes
// the client's own player in every frame, read into the proxy's copy with
// the triggers that depend on it, and written again for the client with
// the view filters, or whole from the stored state for observers and
// recordings.
#pragma once

#include "core/message.h"
#include "core/types.h"

inline constexpr int q2_stat_count = 32;
inline constexpr int q2_stat_health = 1;
inline constexpr int q2_stat_ammo = 3;
inline constexpr int q2_stat_armor_icon = 4;
inline constexpr int q2_stat_armor = 5;
inline constexpr int q2_stat_timer_icon = 9;
inline constexpr int q2_stat_timer = 10;
inline constexpr int q2_stat_helpicon = 11;
inline constexpr int q2_stat_pickup_string = 8;
inline constexpr int q2_stat_layouts = 13;
inline constexpr int q2_stat_chase = 16;
inline constexpr int q2_stat_ctf_flag_a = 18;
inline constexpr int q2_stat_ctf_flag_b = 20;
inline constexpr int q2_stat_ctf_flag_carried = 21;
inline constexpr int q2_stat_ctf_id = 22;

// Playerinfo flags.
inline constexpr u16 q2_ps_m_type = 0x0001;
inline constexpr u16 q2_ps_m_origin = 0x0002;
inline constexpr u16 q2_ps_m_velocity = 0x0004;
inline constexpr u16 q2_ps_m_time = 0x0008;
inline constexpr u16 q2_ps_m_flags = 0x0010;
inline constexpr u16 q2_ps_m_gravity = 0x0020;
inline constexpr u16 q2_ps_m_delta_angles = 0x0040;
inline constexpr u16 q2_ps_viewoffset = 0x0080;
inline constexpr u16 q2_ps_viewangles = 0x0100;
inline constexpr u16 q2_ps_kickangles = 0x0200;
inline constexpr u16 q2_ps_blend = 0x0400;
inline constexpr u16 q2_ps_fov = 0x0800;
inline constexpr u16 q2_ps_weaponindex = 0x1000;
inline constexpr u16 q2_ps_weaponframe = 0x2000;
inline constexpr u16 q2_ps_rdflags = 0x4000;

inline constexpr u8 q2_pm_freeze = 4;  // the intermission

struct Q2_Player_State {
    u16 flags;     // the bits of the last playerinfo message
    u32 statbits;  // the stats it carried
    u8 pm_type;
    i16 velocity[3];
    u8 pm_time;
    u8 pm_flags;
    i16 gravity;
    i16 delta_angles[3];
    i8 viewoffset[3];
    i8 kick_angles[3];
    u8 gunindex;
    u8 gunframe;
    i8 gunoffset[3];
    i8 gunangles[3];
    u8 blend[4];
    u8 fov;
    u8 rdflags;
    i16 stats[q2_stat_count];
};

// Reads the message behind its code byte into q2->player_state (origin and
// view angles into the profile) and runs the triggers. False when it runs
// past the datagram; the state is then partly updated and no trigger of the
// stats has run.
bool q2_read_playerinfo(Message_Reader& r);
// The message for the client, code byte included, with its view filters
// and the forced layout stat. Returns the bytes written, or -1 (nothing
// written) when w is full.
int q2_write_playerinfo(Message_Writer& w);
// The complete message from the stored state, code byte included: origin,
// gravity, view angles and fov always, every other field and stat only when
// not zero. Observers (recording false) get a frozen movement type.
int q2_write_playerinfo_observer(Message_Writer& w, bool recording);
