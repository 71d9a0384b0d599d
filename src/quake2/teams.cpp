#include "quake2/teams.h"

#include <cstring>

#include "core/clients.h"
#include "quake2/game_data.h"

namespace {

constexpr u32 teams_by_skin = 0x40;
constexpr u32 teams_by_model = 0x80;

bool same_text(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

} // namespace

bool q2_compare_team(int a, int b)
{
    if (q2 == nullptr || a < 0 || b < 0 || a >= q2_max_players || b >= q2_max_players)
        return false;
    if (a == b)
        return true;
    const Q2_Player& pa = q2->players[a];
    const Q2_Player& pb = q2->players[b];
    if (pa.name == nullptr || pb.name == nullptr)
        return false;
    u32 flags = q2->server_flags;
    if ((flags & (teams_by_skin | teams_by_model)) == 0) {
        if (q2->teamplay_by_model == 1)
            flags |= teams_by_model;
        if (q2->ctf == 1)
            flags |= teams_by_skin;
    }
    if (q2->weapons_factory == 1) {
        // WeaponsFactory tells its teams by the last character of the skin.
        if (pa.skin == nullptr || pb.skin == nullptr)
            return false;
        const std::size_t na = std::strlen(pa.skin);
        const std::size_t nb = std::strlen(pb.skin);
        return na >= 2 && nb >= 2 && pa.skin[na - 1] == pb.skin[nb - 1];
    }
    if (flags & teams_by_skin)
        return same_text(pa.skin, pb.skin);
    if (flags & teams_by_model)
        return same_text(pa.model, pb.model);
    return false;
}

void q2_check_all_teams()
{
    if (client == nullptr || q2 == nullptr)
        return;
    for (int slot = 0; slot < q2->player_count && slot < q2_max_players; ++slot)
        q2->players[slot].teammate = q2_compare_team(client->player_num, slot) ? 1 : 0;
    q2->skins_changed = 1;
}
