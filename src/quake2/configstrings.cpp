#include "quake2/configstrings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/message.h"
#include "core/queues.h"
#include "messaging/locations.h"
#include "messaging/queries.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"
#include "quake2/teams.h"
#include "quakeworld/model_names.h"

char new_skin_buffer[new_skin_buffer_size];

const char* const q2_internel_model_names[11] = {
    "models/objects/gibs/head/tris.md2",    "models/objects/gibs/head2/tris.md2",
    "models/objects/gibs/skull/tris.md2",   "models/objects/gibs/chest/tris.md2",
    "models/objects/gibs/arm/tris.md2",     "models/objects/gibs/leg/tris.md2",
    "models/objects/gibs/bone/tris.md2",    "models/objects/gibs/bone2/tris.md2",
    "models/objects/gibs/sm_meat/tris.md2", "models/objects/gibs/sm_metal/tris.md2",
    "models/objects/gibs/gear/tris.md2",
};

const char* const q2_tech_names[4] = {"Disruptor Shield", "Power Amplifier", "Time Accel", "AutoDoc"};

namespace {

bool in_range(int index, int first, int count) { return index >= first && index < first + count; }

// The world model names the map: "maps/<name>.bsp". Only a plain name may
// later name a .loc file.
bool map_name_safe(std::string_view world)
{
    constexpr std::string_view folder = "maps/";
    return world.starts_with(folder) && q2_gamedir_usable_in_path(world.substr(folder.size()));
}

// The model-name row and the gib model a model or image names.
void map_model(int index, const char* name)
{
    q2->configstring_rows[index] = model_name_row(q2_model_names, q2_model_name_number, client->gamedir, name);
    for (int i = 0; i < q2_gib_models; ++i)
        if (std::strcmp(name, q2_internel_model_names[i]) == 0) {
            q2->gib_configstrings[i] = static_cast<u16>(index);
            break;
        }
}

// The server has sent its last sound: the proxy's explosion sound goes into
// the next sound slot. With the last sound slot taken there is none left
// (the next index is the first image), and the explosion styles keep the
// server's own sounds.
void inject_explosion_sound(Message_Writer& w)
{
    const int index = q2->last_sound_configstring + 1;
    if (!in_range(index, q2_cs_sounds, q2_cs_images - q2_cs_sounds)) {
        q2->explosion_sound = 0;
        return;
    }
    w.write_byte(q2_svc_configstring);
    w.write_short(index);
    w.write_string(q2_explosion_sound_name);
    q2->explosion_sound = static_cast<u8>(index - q2_cs_sounds);
}

char* own_copy(const char* text, std::size_t n)
{
    std::string copy(text, n);
    return own_strdup(copy.c_str());
}

bool skins_forced()
{
    return (q2->server_flags & q2_flag_no_forced_skins) == 0 || debug_mode2 != 0;
}

} // namespace

void q2_take_configstring(Message_Writer& w, int index, std::string_view text, const u8* message, std::size_t length)
{
    q2->configstring_index = static_cast<i16>(index);
    // The text is the datagram's, ended by its zero.
    char*& kept = q2->configstrings[index];
    own_free(&kept);
    if (!text.empty())
        kept = own_strdup(text.data());
    if (index == q2_configstring_world_model) {
        q2->status_received = 0;  // a new map: its status is read again
        q2->map_path_safe = map_name_safe(text) ? 1 : 0;
    }
    if (client->client_is_proxy == 1) {
        w.write_data(message, length);
        return;
    }
    if (index == q2_configstring_world_model) {
        init_load_loc_file(q2_map_for_path());
        // A modified-file check this client has finished belongs to the old
        // map: the next one is its own.
        if (client->client_id == modified_client_id)
            modified_done = 0;
    }
    const bool model = in_range(index, q2_cs_models, q2_cs_sounds - q2_cs_models);
    const bool image = in_range(index, q2_cs_images, 256);
    if ((model || image) && kept != nullptr)
        map_model(index, kept);

    if (in_range(index, q2_cs_sounds, q2_cs_images - q2_cs_sounds)) {
        // A new sound of the server in the proxy's slot: until the proxy
        // names its own again, the explosions keep the server's.
        if (q2->explosion_sound != 0 && index == q2_cs_sounds + q2->explosion_sound)
            q2->explosion_sound = 0;
        q2->in_sound_configstrings = 1;
        q2->last_sound_configstring = static_cast<u16>(index);
    } else if (q2->in_sound_configstrings == 1) {
        q2->in_sound_configstrings = 0;
        inject_explosion_sound(w);
    }

    if (in_range(index, q2_cs_playerskins, q2_max_players) && kept != nullptr) {
        const char* shown = q2_split_skin(static_cast<u8>(index - q2_cs_playerskins), kept);
        w.write_byte(q2_svc_configstring);
        w.write_short(index);
        w.write_string(shown);
        return;
    }
    if (in_range(index, q2_cs_items, 256) && q2->ctf == 1 && kept != nullptr)
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(kept, q2_tech_names[i]) == 0)
                q2->tech_configstrings[i] = static_cast<u16>(index);
    w.write_data(message, length);
}

const char* q2_split_skin(u8 slot, const char* text)
{
    if (q2->player_count <= slot)
        q2->player_count = slot + 1;
    Q2_Player& player = q2->players[slot];
    own_free(&player.name);
    own_free(&player.model);
    own_free(&player.skin);
    own_free(&player.skin_sent);
    if (text != nullptr && *text != 0) {
        if (slot != client->player_num)
            client->last_joined_player = slot;
        const char* backslash = std::strchr(text, '\\');
        if (backslash == nullptr) {
            player.name = own_strdup(text);
        } else {
            player.name = own_copy(text, static_cast<std::size_t>(backslash - text));
            const char* rest = backslash + 1;
            const char* slash = std::strchr(rest, '/');
            if (slash == nullptr) {
                player.model = own_strdup(rest);
            } else {
                player.model = own_copy(rest, static_cast<std::size_t>(slash - rest));
                player.skin = own_strdup(slash + 1);
            }
        }
    }
    if (slot == client->player_num)
        q2_check_all_teams();
    else
        player.teammate = q2_compare_team(client->player_num, slot) ? 1 : 0;
    const char* shown = q2_build_skin(slot, text);
    if (shown != nullptr)
        player.skin_sent = own_strdup(shown);
    return shown;
}

const char* q2_build_skin(u8 slot, const char* text)
{
    if (text == nullptr)
        return nullptr;
    if (!skins_forced())
        return text;
    const Q2_Player& player = q2->players[slot];
    const Q2_Settings& s = q2->settings;
    const char* forced = player.teammate == 0 ? s.enemyskin : (player.teammate == 1 ? s.teamskin : nullptr);
    if (forced == nullptr)
        return text;
    // A long name and skin are cut to the buffer.
    std::snprintf(new_skin_buffer, sizeof new_skin_buffer, "%s\\%s", player.name != nullptr ? player.name : "", forced);
    return new_skin_buffer;
}

void q2_check_all_skins()
{
    if (!skins_forced())
        return;
    for (int slot = 0; slot < q2->player_count && slot < q2_max_players; ++slot) {
        const char* configstring = q2->configstrings[q2_cs_playerskins + slot];
        if (configstring == nullptr)
            continue;
        Q2_Player& player = q2->players[slot];
        const char* shown = q2_build_skin(static_cast<u8>(slot), configstring);
        if (player.skin_sent != nullptr && std::strcmp(player.skin_sent, shown) == 0)
            continue;
        cfgstr_to_client(client, static_cast<i16>(q2_cs_playerskins + slot), shown);
        own_free(&player.skin_sent);
        player.skin_sent = own_strdup(shown);
    }
}

const char* q2_map_for_path()
{
    static char name[64];
    if (q2 == nullptr || q2->map_path_safe == 0 || q2->configstrings[q2_configstring_world_model] == nullptr)
        return nullptr;
    std::string_view map = q2->configstrings[q2_configstring_world_model];
    map.remove_prefix(5);  // "maps/", checked when the configstring came in
    if (map.ends_with(".bsp"))
        map.remove_suffix(4);
    if (map.empty() || map.size() >= sizeof name)
        return nullptr;
    std::memcpy(name, map.data(), map.size());
    name[map.size()] = 0;
    return name;
}
