#include "quakeworld/game_data.h"

#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"

namespace {

char map_path_name[64];

void clear_texts(char** texts, int count)
{
    for (int i = 0; i < count; ++i)
        own_free(&texts[i]);
}

} // namespace

void qw_init_game_data(Client_Profile* p)
{
    QW_Game_Data* g = p->qw_data;
    if (g == nullptr)
        return;
    std::memset(g->stats, 0, sizeof g->stats);
    own_free(&p->death_location);
    p->death_enemies = 0;
    p->death_teammates = 0;
    p->took_item_long = nullptr;
    p->took_item_short = nullptr;
    p->took_trigger_item = nullptr;
    g->kombat_mode = 0;
    p->last_joined_player = 255;
    for (Sound_Trigger& t : p->soundtriggers) {
        own_free(&t.sound);
        t.play_time = 0xFFFFFFFFu;
    }
    clear_texts(g->model_names, qw_max_precache);
    clear_texts(g->sound_names, qw_max_precache);
    clear_texts(g->lightstyles, qw_max_precache);
    std::memset(g->model_rows, qw_no_entry, sizeof g->model_rows);
    std::memset(g->internal_sounds, qw_no_entry, sizeof g->internal_sounds);
    std::memset(g->internal_models, qw_no_entry, sizeof g->internal_models);
    // Entities without a baseline on the new map start from nothing, as
    // the game client starts them.
    std::memset(g->baselines, 0, sizeof g->baselines);
    g->map_path_safe = 0;
    for (QW_Player& pl : g->players)
        pl.statistics = Player_Statistics{};
    p->in_game = 0;
}

void qw_cleanup_player(Client_Profile* p, int slot)
{
    if (p->qw_data == nullptr || slot < 0 || slot >= qw_max_players)
        return;
    QW_Player& pl = p->qw_data->players[slot];
    own_free(&pl.name);
    own_free(&pl.skin);
    own_free(&pl.skin_sent);
    own_free(&pl.team);
    pl.bottomcolor = 0;
    pl.topcolor = 0;
    pl.teammate = 0;
    pl.active = 0;
}

void qw_release_game_data(QW_Game_Data* g)
{
    if (g == nullptr)
        return;
    clear_texts(g->model_names, qw_max_precache);
    clear_texts(g->sound_names, qw_max_precache);
    clear_texts(g->lightstyles, qw_max_precache);
    for (QW_Player& pl : g->players) {
        own_free(&pl.name);
        own_free(&pl.skin);
        own_free(&pl.skin_sent);
        own_free(&pl.team);
        pl.active = 0;
    }
    own_free(&g->hostname);
    own_free(&g->pmodel);
    own_free(&g->emodel);
    own_free(&g->settings.teamskin);
    own_free(&g->settings.enemyskin);
}

void qw_prefetch_for_server_packet(const QW_Game_Data* data, u32 sequence)
{
    if (data == nullptr)
        return;
    // Taking a member's address reads nothing of the block.
    __builtin_prefetch(data);
    __builtin_prefetch(&data->stats);
    __builtin_prefetch(&data->settings);
    const char* states = reinterpret_cast<const char*>(data->player_states);
    for (std::size_t at = 0; at < sizeof data->player_states + sizeof data->seen_players; at += 64)
        __builtin_prefetch(states + at, 1);
    for (u32 back : {0u, 1u}) {
        const QW_Frame& f = data->frames[(sequence - back) & (qw_frame_slots - 1)];
        const char* at = reinterpret_cast<const char*>(&f);
        __builtin_prefetch(at, 1);
        __builtin_prefetch(at + 64, 1);
    }
}

QW_Player* qw_own_player()
{
    if (client == nullptr || qw == nullptr || client->player_num >= qw_max_players)
        return nullptr;
    return &qw->players[client->player_num];
}

QW_Player_State* qw_own_player_state()
{
    const QW_Player* own = qw_own_player();
    return own != nullptr ? &qw->player_states[own - qw->players] : nullptr;
}

bool qw_path_part_safe(std::string_view text)
{
    if (text.empty() || text.find("..") != std::string_view::npos)
        return false;
    return text.find_first_of("/\\:") == std::string_view::npos;
}

const char* qw_gamedir_for_path()
{
    if (client == nullptr || qw == nullptr || !qw->gamedir_path_safe)
        return nullptr;
    return client->gamedir;
}

const char* qw_map_for_path()
{
    if (qw == nullptr || !qw->map_path_safe || qw->model_names[0] == nullptr)
        return nullptr;
    std::string_view map = qw->model_names[0];
    map.remove_prefix(5);  // "maps/", checked when the list came in
    if (map.size() > 4 && map.substr(map.size() - 4) == ".bsp")
        map.remove_suffix(4);
    if (map.size() >= sizeof map_path_name)
        return nullptr;
    std::memcpy(map_path_name, map.data(), map.size());
    map_path_name[map.size()] = 0;
    return map_path_name;
}
