#include "quake2/player_state.h"

#include <algorithm>
#include <type_traits>

#include "commands/dispatcher.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "messaging/locations.h"
#include "messaging/triggers.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"

namespace {

template <typename T, std::size_t N>
void read_bytes(Message_Reader& r, T (&v)[N])
{
    for (T& x : v)
        x = static_cast<T>(sizeof(T) == 1 && std::is_signed_v<T> ? r.read_char() : r.read_byte());
}

template <std::size_t N>
void read_shorts(Message_Reader& r, i16 (&v)[N])
{
    for (i16& x : v)
        x = static_cast<i16>(r.read_short());
}

template <typename T, std::size_t N>
void write_all(Message_Writer& w, const T (&v)[N])
{
    for (T x : v) {
        if constexpr (sizeof(T) == 2)
            w.write_short(x);
        else
            w.write_byte(static_cast<u8>(x));
    }
}

template <typename T, std::size_t N>
bool any(const T (&v)[N])
{
    return std::any_of(std::begin(v), std::end(v), [](T x) { return x != 0; });
}

// The bytes the fields of flags take, stats excluded.
int fields_length(u16 flags)
{
    static constexpr struct { u16 flag; u8 size; } sizes[] = {
        {q2_ps_m_type, 1},     {q2_ps_m_origin, 6},        {q2_ps_m_velocity, 6}, {q2_ps_m_time, 1},
        {q2_ps_m_flags, 1},    {q2_ps_m_gravity, 2},       {q2_ps_m_delta_angles, 6}, {q2_ps_viewoffset, 3},
        {q2_ps_viewangles, 6}, {q2_ps_kickangles, 3},      {q2_ps_weaponindex, 1}, {q2_ps_weaponframe, 7},
        {q2_ps_blend, 4},      {q2_ps_fov, 1},             {q2_ps_rdflags, 1},
    };
    int n = 0;
    for (const auto& s : sizes)
        if (flags & s.flag)
            n += s.size;
    return n;
}

int stat_count(u32 statbits)
{
    int n = 0;
    for (int i = 0; i < q2_stat_count; ++i)
        if (statbits & (1u << i))
            ++n;
    return n;
}

// The fields of flags from the stored state (origin and view angles from
// the profile), in the order of the protocol; fov as given.
void write_fields(Message_Writer& w, u16 flags, const Q2_Player_State& ps, const Client_Profile& c, u8 pm_type, u8 fov)
{
    if (flags & q2_ps_m_type)
        w.write_byte(pm_type);
    if (flags & q2_ps_m_origin)
        write_all(w, c.origin);
    if (flags & q2_ps_m_velocity)
        write_all(w, ps.velocity);
    if (flags & q2_ps_m_time)
        w.write_byte(ps.pm_time);
    if (flags & q2_ps_m_flags)
        w.write_byte(ps.pm_flags);
    if (flags & q2_ps_m_gravity)
        w.write_short(ps.gravity);
    if (flags & q2_ps_m_delta_angles)
        write_all(w, ps.delta_angles);
    if (flags & q2_ps_viewoffset)
        write_all(w, ps.viewoffset);
    if (flags & q2_ps_viewangles)
        write_all(w, c.angles);
    if (flags & q2_ps_kickangles)
        write_all(w, ps.kick_angles);
    if (flags & q2_ps_weaponindex)
        w.write_byte(ps.gunindex);
    if (flags & q2_ps_weaponframe) {
        w.write_byte(ps.gunframe);
        write_all(w, ps.gunoffset);
        write_all(w, ps.gunangles);
    }
    if (flags & q2_ps_blend)
        write_all(w, ps.blend);
    if (flags & q2_ps_fov)
        w.write_byte(fov);
    if (flags & q2_ps_rdflags)
        w.write_byte(ps.rdflags);
}

void write_stats(Message_Writer& w, u32 statbits, const i16 (&stats)[q2_stat_count])
{
    w.write_long(static_cast<i32>(statbits));
    for (int i = 0; i < q2_stat_count; ++i)
        if (statbits & (1u << i))
            w.write_short(stats[i]);
}

// Health: a spawn or a death of the own player.
void health_rules(i16 v)
{
    Client_Profile* c = client;
    const i16 before = q2->previous_stats[q2_stat_health];
    const bool chasing = q2->previous_stats[q2_stat_chase] != 0;
    if (v > 0 && before <= 0) {
        if (c->settings.respawntrigger == 1 && q2->first_spawn == 0 && !chasing)
            call_team_alias("p_respawn\n");
        q2->tech = 0;
        q2->first_spawn = 0;
    } else if (v <= 0 && before > 0) {
        q2->death_pending = 1;
        q2->death_tech = q2->tech;
        set_death_location(c, get_nearest_location_name());
        c->death_time = received_packet_time;
        if (q2->ctf == 1 && q2->flag_carrier == 1) {
            q2->flag_carrier = 0;
            if (c->settings.flagtrigger == 1)
                call_team_alias("p_flaglost\n");
        } else if (c->settings.deathtrigger == 1 && !chasing) {
            call_team_alias("p_death\n");
        }
    }
}

void stat_rules(int i, i16 v)
{
    switch (i) {
    case q2_stat_health: health_rules(v); break;
    case q2_stat_pickup_string:
        if (v != 0) {
            q2->pickup_string = static_cast<u16>(v);
            if (q2->ctf == 1)
                for (u16 t : q2->tech_configstrings)
                    if (t != 0 && t == static_cast<u16>(v))
                        q2->tech = t;
        }
        break;
    case q2_stat_ctf_flag_a:
    case q2_stat_ctf_flag_b:
        if (q2->ctf == 1 && q2->previous_stats[q2_stat_ctf_id] > 0 && v > q2->previous_stats[i])
            q2->flag_carrier = 0;
        break;
    case q2_stat_ctf_flag_carried:
        if (q2->ctf == 1 && v > 0)
            q2->flag_carrier = 1;
        break;
    default: break;
    }
}

} // namespace

bool q2_read_playerinfo(Message_Reader& r)
{
    Client_Profile* c = client;
    // Read whole first: a message cut short changes nothing the triggers see.
    Q2_Player_State n = q2->player_state;
    i16 origin[3];
    i16 angles[3];
    std::copy(std::begin(c->origin), std::end(c->origin), origin);
    std::copy(std::begin(c->angles), std::end(c->angles), angles);
    const u16 flags = static_cast<u16>(r.read_ushort());
    n.flags = flags;
    if (flags & q2_ps_m_type)
        n.pm_type = static_cast<u8>(r.read_byte());
    if (flags & q2_ps_m_origin)
        read_shorts(r, origin);
    if (flags & q2_ps_m_velocity)
        read_shorts(r, n.velocity);
    if (flags & q2_ps_m_time)
        n.pm_time = static_cast<u8>(r.read_byte());
    if (flags & q2_ps_m_flags)
        n.pm_flags = static_cast<u8>(r.read_byte());
    if (flags & q2_ps_m_gravity)
        n.gravity = static_cast<i16>(r.read_short());
    if (flags & q2_ps_m_delta_angles)
        read_shorts(r, n.delta_angles);
    if (flags & q2_ps_viewoffset)
        read_bytes(r, n.viewoffset);
    if (flags & q2_ps_viewangles)
        read_shorts(r, angles);
    if (flags & q2_ps_kickangles)
        read_bytes(r, n.kick_angles);
    if (flags & q2_ps_weaponindex)
        n.gunindex = static_cast<u8>(r.read_byte());
    if (flags & q2_ps_weaponframe) {
        n.gunframe = static_cast<u8>(r.read_byte());
        read_bytes(r, n.gunoffset);
        read_bytes(r, n.gunangles);
    }
    if (flags & q2_ps_blend)
        read_bytes(r, n.blend);
    if (flags & q2_ps_fov)
        n.fov = static_cast<u8>(r.read_byte());
    if (flags & q2_ps_rdflags)
        n.rdflags = static_cast<u8>(r.read_byte());
    n.statbits = static_cast<u32>(r.read_long());
    for (int i = 0; i < q2_stat_count; ++i)
        if (n.statbits & (1u << i))
            n.stats[i] = static_cast<i16>(r.read_short());
    if (r.bad())
        return false;

    // The intermission begins once: every uncompressed frame of it carries
    // the freeze again.
    if ((flags & q2_ps_m_type) && n.pm_type != q2->previous_pm_type && n.pm_type == q2_pm_freeze
        && c->map_started == 1) {
        print_to_client(c, "p_mapend\n", print_kind_stufftext);
        // The frag list: the shared buffer, which the dispatcher empties,
        // is an argument that keeps it silent when nobody has statistics.
        if (c->settings.autolistfrags == 1)
            execute_command(120, buffer);
    }
    q2->previous_pm_type = n.pm_type;
    q2->player_state = n;
    std::copy(std::begin(origin), std::end(origin), c->origin);
    std::copy(std::begin(angles), std::end(angles), c->angles);
    for (int i = 0; i < q2_stat_count; ++i)
        if (n.statbits & (1u << i))
            stat_rules(i, n.stats[i]);

    const i16 layouts = n.stats[q2_stat_layouts];
    if (c->client_is_proxy == 0) {
        if (layouts != q2->previous_stats[q2_stat_layouts])
            c->hud_time -= 1;  // the proxy's layout goes again at the next check
        if (layouts == 0)
            own_free(&c->layout_text);
        c->layout_wanted = (layouts < 2 && (c->settings.clock == 1 || c->settings.cchat == 1)) ? 1 : 0;
    }
    std::copy(std::begin(n.stats), std::end(n.stats), q2->previous_stats);
    return true;
}

int q2_write_playerinfo(Message_Writer& w)
{
    const Q2_Player_State& ps = q2->player_state;
    const Q2_Settings& s = q2->settings;
    const bool view_filters = (q2->server_flags & q2_flag_no_view_filter) == 0;
    u16 flags = ps.flags;
    if (s.kickfilter == 1 && view_filters)
        flags &= static_cast<u16>(~q2_ps_kickangles);
    if (s.blendfilter == 1 && view_filters)
        flags &= static_cast<u16>(~q2_ps_blend);
    const bool own_fov = s.fovfilter == 1 && (debug_mode2 == 1 || view_filters);
    if (own_fov)
        flags |= q2_ps_fov;
    u32 statbits = ps.statbits;
    i16 stats[q2_stat_count];
    std::copy(std::begin(ps.stats), std::end(ps.stats), stats);
    const bool forced = client->layout_wanted == 1;
    if (forced) {
        statbits |= 1u << q2_stat_layouts;
        stats[q2_stat_layouts] = 1;
    }
    // The client keeps the forced value in every frame it holds from the
    // forcing, and a frame compressed against one of them inherits it: the
    // server's value goes until the server compresses against a frame that
    // carried it (or sends a frame whole, which starts from nothing).
    const bool release_begins = !forced && q2->layout_forced == 1;
    const bool released = !forced && q2->layout_forced == 2 &&
                          (q2->deltaframe < 0 || q2->deltaframe >= q2->layout_release_frame);
    const bool releasing = !forced && (release_begins || (q2->layout_forced == 2 && !released));
    if (releasing)
        statbits |= 1u << q2_stat_layouts;
    const int length = 1 + 2 + fields_length(flags) + 4 + 2 * stat_count(statbits);
    if (w.room() < static_cast<std::size_t>(length))
        return -1;
    if (release_begins)
        q2->layout_release_frame = q2->serverframe;
    q2->layout_forced = forced ? 1 : (releasing ? 2 : 0);
    w.write_byte(q2_svc_playerinfo);
    w.write_short(flags);
    write_fields(w, flags, ps, *client, ps.pm_type, own_fov ? q2->fov : ps.fov);
    write_stats(w, statbits, stats);
    return length;
}

int q2_write_playerinfo_observer(Message_Writer& w, bool recording)
{
    const Q2_Player_State& ps = q2->player_state;
    u16 flags = q2_ps_m_origin | q2_ps_m_gravity | q2_ps_viewangles | q2_ps_fov;
    if (!recording)
        flags |= q2_ps_m_type;
    if (any(ps.velocity))
        flags |= q2_ps_m_velocity;
    if (ps.pm_time != 0)
        flags |= q2_ps_m_time;
    if (ps.pm_flags != 0)
        flags |= q2_ps_m_flags;
    if (any(ps.delta_angles))
        flags |= q2_ps_m_delta_angles;
    if (any(ps.viewoffset))
        flags |= q2_ps_viewoffset;
    if (any(ps.kick_angles))
        flags |= q2_ps_kickangles;
    if (ps.gunindex != 0)
        flags |= q2_ps_weaponindex;
    if (ps.gunframe != 0 || any(ps.gunoffset) || any(ps.gunangles))
        flags |= q2_ps_weaponframe;
    if (any(ps.blend))
        flags |= q2_ps_blend;
    if (ps.rdflags != 0)
        flags |= q2_ps_rdflags;
    u32 statbits = 0;
    for (int i = 0; i < q2_stat_count; ++i)
        if (ps.stats[i] != 0)
            statbits |= 1u << i;
    const int length = 1 + 2 + fields_length(flags) + 4 + 2 * stat_count(statbits);
    if (w.room() < static_cast<std::size_t>(length))
        return -1;
    w.write_byte(q2_svc_playerinfo);
    w.write_short(flags);
    write_fields(w, flags, ps, *client, q2_pm_freeze, ps.fov);
    write_stats(w, statbits, ps.stats);
    return length;
}
