#include "messaging/pointing.h"

#include <cmath>
#include <numbers>

#include "core/clients.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "quakeworld/model_names.h"

namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;
constexpr double aim_window = 40.0;

// Bit of the QuakeWorld serverinfo "fpd" and of the Quake 2 server flags
// that forbid naming pointed-at entities.
constexpr u32 qw_fpd_no_pointing = 0x80;
constexpr u32 q2_flag_no_pointing = 0x04000000;

// A Quake 2 player entity: the player model index and something solid.
bool q2_is_player(const Q2_Entity& e)
{
    return e.modelindex[0] == q2_player_model && e.solid != 0;
}

// The entities of the current frame, in frame order.
template <typename Visit>
void qw_each_frame_entity(Visit visit)
{
    const QW_Frame& f = qw->frames[qw->frame_slot];
    for (int i = 0; i < f.count && i < qw_max_frame_entities; ++i)
        if (f.entities[i] < qw_max_entities)
            visit(f.entities[i], qw->entities[f.entities[i]]);
}

template <typename Visit>
void q2_each_frame_entity(Visit visit)
{
    const Q2_Frame& f = q2->frames[q2->frame_slot % q2_frame_slots];
    for (int i = 0; i < f.count && i < q2_entity_slots; ++i)
        if (f.entities[i] < q2_entity_slots)
            visit(f.entities[i], q2->entities[f.entities[i]]);
}

// Players of the QuakeWorld server alive and seen in this packet, counted
// as teammates or as enemies.
u8 qw_count_near(bool teammates)
{
    if (qw == nullptr)
        return 0;
    u8 n = 0;
    for (int i = 0; i < qw_max_players; ++i) {
        const QW_Player& p = qw->players[i];
        const bool seen = (qw->seen_players >> i) & 1;
        if (p.active && !qw->player_states[i].dead && seen && (p.teammate != 0) == teammates)
            ++n;
    }
    return n;
}

u8 q2_count_near(bool teammates)
{
    if (q2 == nullptr)
        return 0;
    int n = 0;
    q2_frame_players(*q2, [&](const Q2_Entity&, u8 player) {
        if ((q2->players[player].teammate != 0) == teammates)
            ++n;
        return true;
    });
    return static_cast<u8>(n > 255 ? 255 : n);
}

} // namespace

bool pointing_main(double dx, double dy, double dz, double view_yaw, double view_pitch, double& best_a,
                   double& best_b, double& best_distance)
{
    const double s = dx * dx + dy * dy + dz * dz;
    // A target at the player's own spot (his own entity) is not aimed at:
    // it has no direction. Straight above or below, any yaw of the view
    // looks at it, and only the pitch decides.
    if (s == 0)
        return false;
    const double distance = std::sqrt(s);
    const bool overhead = dx == 0 && dy == 0;
    const double target_yaw = overhead ? view_yaw : std::atan2(dy, dx) * degrees_per_radian;
    const double target_pitch = std::acos(dz / distance) * degrees_per_radian - 90.0;
    double a = std::fabs(target_yaw - view_yaw);
    if (a > 180.0)
        a = 360.0 - a;
    if (!(a < aim_window))
        return false;
    const double b = std::fabs(target_pitch - view_pitch);
    if (!(b < aim_window))
        return false;
    if (!(distance / 1000 + a + b < best_distance / 1000 + best_a + best_b))
        return false;
    best_a = a;
    best_b = b;
    best_distance = distance;
    return true;
}

double angle_degrees(i16 angle)
{
    return angle * 180.0 / 32768.0;
}

bool client_aims_at(i16 x, i16 y, i16 z, Aim_Best& best)
{
    if (client == nullptr)
        return false;
    return pointing_main(double(x) - client->origin[0], double(y) - client->origin[1], double(z) - client->origin[2],
                         angle_degrees(client->angles[1]), angle_degrees(client->angles[0]), best.a, best.b,
                         best.distance);
}

int qw_pointing_entity_nr(bool all, bool players)
{
    if (client == nullptr || qw == nullptr || (qw->fpd & qw_fpd_no_pointing) != 0)
        return -1;
    Aim_Best best;
    int result = -1;
    const bool hiding_dm = qw->deathmatch == 2 || qw->deathmatch == 3 || qw->deathmatch == 5;
    qw_each_frame_entity([&](int number, const QW_Entity& e) {
        const u8 row = e.modelindex == 0 ? qw_no_entry : qw->model_rows[e.modelindex - 1];
        const bool known = row != qw_no_entry && qw_model_names[row].model != nullptr;
        if (!all && !known)
            return;
        if (known && qw_model_names[row].dm_hidden && hiding_dm)
            return;
        if (client_aims_at(e.origin[0], e.origin[1], e.origin[2], best))
            result = number;
    });
    if (players) {
        for (int slot = 0; slot < qw_max_players; ++slot) {
            const QW_Player_State& state = qw->player_states[slot];
            if (!qw->players[slot].active || state.dead || slot == client->player_num)
                continue;
            if (client_aims_at(state.origin[0], state.origin[1], state.origin[2], best))
                result = 10000 + slot;
        }
    }
    return result;
}

int q2_pointing_entity_nr(bool all)
{
    if (client == nullptr || q2 == nullptr || (q2->server_flags & q2_flag_no_pointing) != 0)
        return -1;
    Aim_Best best;
    int result = -1;
    q2_each_frame_entity([&](int number, const Q2_Entity& e) {
        const bool other_player = q2_is_player(e) && (e.skinnum & 0xFF) != client->player_num;
        const u8 row = q2->configstring_rows[32 + e.modelindex[0]];
        const bool known = row != 0xFF && q2_model_names[row].model != nullptr;
        if (!all && !other_player && !known)
            return;
        if (client_aims_at(e.origin[0], e.origin[1], e.origin[2], best))
            result = number;
    });
    return result;
}

u8 qw_teammates_in_vicinity()
{
    return qw_count_near(true);
}

u8 qw_enemies_in_vicinity()
{
    return qw_count_near(false);
}

u8 q2_teammates_in_vicinity()
{
    return q2_count_near(true);
}

u8 q2_enemies_in_vicinity()
{
    return q2_count_near(false);
}
