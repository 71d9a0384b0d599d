#include "messaging/macro_values.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/clients.h"
#include "core/common.h"
#include "messaging/locations.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quakeworld/entities.h"
#include "quakeworld/game_data.h"
#include "quakeworld/model_names.h"

const char* const weapon_names[8] = {"AXE", "SG", "SSG", "NG", "SNG", "GL", "RL", "LG"};

namespace {

constexpr u32 q2_ef_quad = 0x8000;
constexpr u32 q2_ef_pent = 0x10000;
constexpr u32 q2_ef_flag1 = 0x40000;
constexpr u32 q2_ef_flag2 = 0x80000;

constexpr u8 qw_model_eyes = 7;
constexpr int qw_items_armor1 = 0x2000;
constexpr int qw_items_armor2 = 0x4000;
constexpr int qw_items_armor3 = 0x8000;
constexpr int qw_items_key1 = 1 << 17;
constexpr int qw_items_key2 = 1 << 18;
constexpr int qw_items_invisibility = 1 << 19;
constexpr int qw_items_invulnerability = 1 << 20;
constexpr int qw_items_quad = 1 << 22;
constexpr u8 qw_effect_flag = 8;
constexpr u8 qw_effect_quad = 0x40;
constexpr u8 qw_effect_pent = 0x80;

// Item bit and ammunition stat of the QuakeWorld weapon codes 2 to 8, and
// the ammunition's needed limit (entry of needed_limits) and word.
struct QW_Weapon {
    int item;
    int ammo_stat;
    int limit;
    const char* ammo_word;
    u8 pickup_model;  // entry of internal_models, 255 = always counts
};
constexpr QW_Weapon qw_weapons[9] = {
    {0, 0, 0, nullptr, 255},
    {0, 0, 0, nullptr, 255},
    {0x01, qw_stat_shells, 5, "Shells", 255},
    {0x02, qw_stat_shells, 5, "Shells", 14},
    {0x04, qw_stat_nails, 4, "Nails", 13},
    {0x08, qw_stat_nails, 4, "Nails", 12},
    {0x10, qw_stat_rockets, 3, "Rockets", 11},
    {0x20, qw_stat_rockets, 3, "Rockets", 10},
    {0x40, qw_stat_cells, 2, "Cells", 9},
};

// Text pieces joined by one separator, built in the shared buffer.
class Joined {
public:
    explicit Joined(char separator) : separator_(separator) { buffer[0] = 0; }
    void add(const char* word)
    {
        const std::size_t n = std::strlen(word);
        if (length_ + n + 2 >= static_cast<std::size_t>(buffer_size))
            return;
        if (parts_ > 0)
            buffer[length_++] = separator_;
        std::memcpy(buffer + length_, word, n + 1);
        length_ += n;
        ++parts_;
    }
    int parts() const { return parts_; }
    const char* text() const { return buffer; }

private:
    char separator_;
    std::size_t length_ = 0;
    int parts_ = 0;
};

const char* row_name(const Model_Names& row, bool long_name)
{
    return long_name ? row.long_name : row.short_name;
}

const char* q2_weapon_name(bool long_name)
{
    const int model = q2_cs_models + q2->player_state.gunindex;
    const Model_Names& row = q2_model_names[q2->configstring_rows[model]];
    if (row_name(row, long_name) != nullptr)
        return row_name(row, long_name);
    if (q2->configstrings[model] != nullptr)
        return q2->configstrings[model];
    const long icon = q2->player_state.stats[q2_stat_helpicon];
    const Model_Names& icon_row = q2_model_names[q2_image_row(icon)];
    if (row_name(icon_row, long_name) != nullptr)
        return row_name(icon_row, long_name);
    if (const char* image = q2_configstring_text(q2_cs_images + icon); image != nullptr && icon >= 0 && icon < 256)
        return image;
    return long_name ? "UnknownWeapon" : "w:???";
}

// The power-up words of a set of effects, in the order QUAD, PENT, FLAG.
void q2_powerup_words(u32 effects, bool& quad, bool& pent, bool& flag)
{
    const bool ctf = q2->ctf == 1;
    quad = quad || (effects & q2_ef_quad) != 0 || (ctf && (effects & q2_ef_pent) != 0);
    pent = pent || (!ctf && (effects & q2_ef_pent) != 0);
    flag = flag || (effects & (q2_ef_flag1 | q2_ef_flag2)) != 0;
}

const char* q2_powerup_text(bool quad, bool pent, bool flag)
{
    Joined words('\\');
    if (quad)
        words.add("QUAD");
    if (pent)
        words.add("PENT");
    if (flag)
        words.add("FLAG");
    return words.text();
}

bool qw_is_eyes(u8 modelindex)
{
    const u8 eyes = qw->internal_models[qw_model_eyes];
    return eyes != qw_no_entry && modelindex == eyes;
}

} // namespace

const char* q2_configstring_text(long index)
{
    if (index < 0 || index >= q2_max_configstrings)
        return nullptr;
    return q2->configstrings[index];
}

u8 q2_image_row(long icon)
{
    if (icon < 0 || icon > 255)
        return 255;
    return q2->configstring_rows[q2_cs_images + icon];
}

const char* get_weapon_name_short()
{
    return q2_weapon_name(false);
}

const char* get_weapon_name_long()
{
    return q2_weapon_name(true);
}

const char* qw_get_best_weapon(bool mark_low)
{
    const QW_Settings& s = qw->settings;
    for (u8 code : s.weapon_priority) {
        if (code == 0 || code == 1)
            break;
        if (code > 8)
            continue;
        const QW_Weapon& weapon = qw_weapons[code];
        const i32 ammo = qw->stats[weapon.ammo_stat];
        if ((qw->stats[qw_stat_items] & weapon.item) == 0 || ammo < 1)
            continue;
        if (mark_low && ammo < s.needed_limits[weapon.limit])
            std::snprintf(buffer, buffer_size, "\x10%s:%d\x11", weapon_names[code - 1], ammo);
        else
            std::snprintf(buffer, buffer_size, "%s:%d", weapon_names[code - 1], ammo);
        return buffer;
    }
    std::snprintf(buffer, buffer_size, "\x10%s\x11", weapon_names[0]);
    return buffer;
}

const char* qw_identify_tf_class(const char* skin)
{
    if (skin == nullptr || std::strlen(skin) < 4)
        return "";
    switch (skin[3]) {
    case 'd': return "DemoMan";
    case 'e': return "Engineer";
    case 'h': return "HWGuy";
    case 'm': return "Medic";
    case 'p': return "Pyro";
    case 's':
        switch (skin[4]) {
        case 'n': return "Sniper";
        case 'o': return "Soldier";
        case 'p': return "Spy";
        case 'c': return "Scout";
        default: return "";
        }
    default: return "";
    }
}

const char* qw_get_armor_type()
{
    const i32 items = qw->stats[qw_stat_items];
    if (items & qw_items_armor1)
        return "G";
    if (items & qw_items_armor2)
        return "Y";
    if (items & qw_items_armor3)
        return "R";
    return "";
}

const char* qw_get_needed_things()
{
    const QW_Settings& s = qw->settings;
    Joined parts('/');
    if (qw->stats[qw_stat_health] < s.needed_limits[0])
        parts.add("Health");
    if (qw->stats[qw_stat_armor] < s.needed_limits[1])
        parts.add("Armor");
    for (u8 code : s.weapon_priority) {
        if (code == 1)
            break;  // the axe counts and needs nothing
        if (code < 2 || code > 8)
            continue;
        const QW_Weapon& weapon = qw_weapons[code];
        if (weapon.pickup_model != 255 && qw->internal_models[weapon.pickup_model] == qw_no_entry)
            continue;
        if ((qw->stats[qw_stat_items] & weapon.item) == 0)
            parts.add(weapon_names[code - 1]);
        else if (qw->stats[weapon.ammo_stat] < s.needed_limits[weapon.limit])
            parts.add(weapon.ammo_word);
        break;
    }
    if (parts.parts() == 3)
        return "All";
    return parts.parts() == 0 ? "Nothing" : parts.text();
}

const char* q2_get_needed_things()
{
    const Q2_Settings& s = q2->settings;
    Joined parts('/');
    if (q2->player_state.stats[q2_stat_health] < s.needed_limits[0])
        parts.add("Health");
    if (q2->player_state.stats[q2_stat_armor] < s.needed_limits[1])
        parts.add("Armor");
    return parts.parts() == 0 ? "Nothing" : parts.text();
}

const char* q2_own_powerups()
{
    bool quad = false, pent = false, flag = false;
    q2_frame_players(*q2, [&](const Q2_Entity& e, u8 player) {
        if (player != client->player_num)
            return true;
        q2_powerup_words(e.effects, quad, pent, flag);
        return false;
    });
    return q2_powerup_text(quad, pent, flag);
}

const char* q2_enemies_with_powerups()
{
    bool quad = false, pent = false, flag = false;
    q2_frame_players(*q2, [&](const Q2_Entity& e, u8 player) {
        if (q2->players[player].teammate == 0)
            q2_powerup_words(e.effects, quad, pent, flag);
        return true;
    });
    return q2_powerup_text(quad, pent, flag);
}

const char* qw_own_powerups()
{
    const i32 items = qw->stats[qw_stat_items];
    Joined words('\\');
    if (items & qw_items_quad)
        words.add("QUAD");
    if (items & qw_items_invulnerability)
        words.add("PENT");
    if (items & qw_items_invisibility)
        words.add("RING");
    if (qw->fortress == 1) {
        const QW_Player_State* own = qw_own_player_state();
        if ((items & (qw_items_key1 | qw_items_key2)) != 0 || (own != nullptr && own->effects == qw_effect_flag))
            words.add("FLAG");
    }
    return words.text();
}

const char* qw_enemies_with_powerups()
{
    bool quad = false, pent = false, ring = false;
    for (int slot = 0; slot < qw_max_players; ++slot) {
        const QW_Player& p = qw->players[slot];
        const QW_Player_State& state = qw->player_states[slot];
        if (p.active == 0 || state.dead != 0 || p.teammate != 0)
            continue;
        quad = quad || (state.effects & qw_effect_quad) != 0;
        pent = pent || (state.effects & qw_effect_pent) != 0;
        ring = ring || qw_is_eyes(state.modelindex);
    }
    Joined words('\\');
    if (quad)
        words.add("QUAD");
    if (pent)
        words.add("PENT");
    if (ring)
        words.add("RING");
    return words.text();
}

const char* qw_get_pointed_objects_name(int number, bool long_name)
{
    if (number < 0)
        return nullptr;
    if (number < 10000) {
        if (number >= qw_max_entities)
            return nullptr;
        const u8 chosen = qw_entity_name_row(qw->entities[number]);
        qw_correct_model_nr = chosen;
        const Model_Names& row = qw_model_names[chosen];
        return long_name && row.long_name != nullptr ? row.long_name : row.short_name;
    }
    const int slot = number - 10000;
    if (slot >= qw_max_players)
        return nullptr;
    const QW_Player& p = qw->players[slot];
    const QW_Player_State& state = qw->player_states[slot];
    char out[512] = {};
    std::size_t n = 0;
    auto put = [&](std::string_view part) {
        const std::size_t k = part.size() < sizeof out - 1 - n ? part.size() : sizeof out - 1 - n;
        std::memcpy(out + n, part.data(), k);
        n += k;
    };
    if (qw->kombat_mode == 1 && state.effects != 0) {
        put("notready ");
    } else {
        if (state.effects & qw_effect_quad)
            put("quaded ");
        if (state.effects & qw_effect_pent)
            put("protected ");
        if (qw->fortress == 1 && state.effects == qw_effect_flag)
            put("flagged ");
    }
    if (qw_is_eyes(state.modelindex))
        put("invisible ");
    if (qw->fortress != 1) {
        if (qw->teamplay != 0 && qw->kombat_mode != 1 && p.teammate == 0)
            put("enemy");
        else if (p.name != nullptr)
            put(p.name);
    } else if (p.teammate != 0) {
        put(qw_identify_tf_class(p.skin));
        put(" ");
        if (p.name != nullptr)
            put(p.name);
    } else {
        put("enemy ");
        put(qw_identify_tf_class(p.skin));
    }
    std::memcpy(buffer, out, n);
    buffer[n] = 0;
    return buffer;
}

const char* q2_get_pointed_object_name(int number, bool long_name, bool with_location)
{
    buffer[0] = 0;
    if (number < 0 || number >= q2_entity_slots)
        return buffer;
    const Q2_Entity& e = q2->entities[number];
    char out[512] = {};
    if (e.modelindex[0] == q2_player_model) {
        const u32 fx = e.effects;
        const bool ctf = q2->ctf == 1;
        const Q2_Player& p = q2->players[e.skinnum & 0xFF];
        std::snprintf(out, sizeof out, "%s%s%s%s",
                      (fx & q2_ef_quad) != 0 || (ctf && (fx & q2_ef_pent) != 0) ? "quaded " : "",
                      !ctf && (fx & q2_ef_pent) != 0 ? "protected " : "",
                      (fx & (q2_ef_flag1 | q2_ef_flag2)) != 0 ? "flagged " : "",
                      p.teammate != 0 && p.name != nullptr ? p.name : "Enemy");
    } else {
        const Model_Names& row = q2_model_names[q2->configstring_rows[q2_cs_models + e.modelindex[0]]];
        if (row.model != nullptr) {
            const char* name = long_name && row.long_name != nullptr ? row.long_name : row.short_name;
            std::snprintf(out, sizeof out, "%s", name != nullptr ? name : "");
        }
    }
    if (with_location)
        if (const char* mark = location_mark_name(get_nearest_location_number(e.origin[0], e.origin[1], e.origin[2])))
            std::snprintf(out + std::strlen(out), sizeof out - std::strlen(out), " at %s", mark);
    std::snprintf(buffer, buffer_size, "%s", out);
    return buffer;
}
