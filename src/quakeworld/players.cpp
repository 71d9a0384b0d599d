#include "quakeworld/players.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/message.h"
#include "core/queues.h"
#include "messaging/dididuvu.h"
#include "quakeworld/game_data.h"
#include "core/userinfo.h"

namespace {

char colour_text[8];
// A rewritten userinfo while it is built: the changes of a pair may run
// other code that uses the shared info buffers.
char rebuilt_info[new_info_buffer_size];

bool valid_slot(int slot)
{
    return slot >= 0 && slot < qw_max_players;
}

void replace_text(char** field, const char* value)
{
    own_free(field);
    *field = own_strdup(value);
}

const char* colour_as_text(u8 colour)
{
    std::snprintf(colour_text, sizeof colour_text, "%d", colour);
    return colour_text;
}

bool colours_forced_off()
{
    return (qw->fpd & 0x200) != 0 || qw->fortress == 1;
}

// Sets a slot's teammate flag; a change means that slot's forced skin and
// colours must be compared again.
void set_teammate(int slot, bool teammate)
{
    QW_Player& p = qw->players[slot];
    u8 v = teammate ? 1 : 0;
    if (p.teammate != v) {
        p.teammate = v;
        qw->skins_changed = 1;
        qw->colors_changed = 1;
    }
}

// Reads one key or value of the client's own setinfo as the server splits
// it: up to a blank or another byte below it (a tab, a carriage return) or
// the end, and a newline ends a value even in quotes; a double quote opens a
// part that runs to the next one. At most 131 characters are kept.
const char* read_setinfo_word(const char* p, char* out, bool value)
{
    std::size_t n = 0;
    bool quoted = false;
    for (; *p != 0; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && command_word_separator(*p))
            break;
        if (value && *p == '\n')
            break;
        if (n < 131)
            out[n++] = *p;
    }
    out[n] = 0;
    return p;
}

} // namespace

bool qw_compare_team(int a, int b)
{
    if (a == b)
        return true;
    if (!valid_slot(a) || !valid_slot(b) || qw->teamplay == 0)
        return false;
    const QW_Player& pa = qw->players[a];
    const QW_Player& pb = qw->players[b];
    if (qw->fortress == 1)
        return pa.bottomcolor == pb.bottomcolor;
    return pa.team != nullptr && pb.team != nullptr && std::strcmp(pa.team, pb.team) == 0;
}

void qw_check_all_teams()
{
    for (int slot = 0; slot < qw_max_players; ++slot)
        set_teammate(slot, qw_compare_team(client->player_num, slot));
    qw->skins_changed = 1;
    qw->colors_changed = 1;
}

const char* qw_build_skin(int slot)
{
    if (!valid_slot(slot))
        return nullptr;
    const QW_Player& p = qw->players[slot];
    const char* forced = p.teammate ? qw->settings.teamskin : qw->settings.enemyskin;
    return forced != nullptr ? forced : p.skin;
}

u8 qw_build_bottomcolor(int slot)
{
    if (!valid_slot(slot))
        return 0;
    const QW_Player& p = qw->players[slot];
    if (colours_forced_off())
        return p.bottomcolor;
    u8 forced = p.teammate ? qw->settings.teamcolor[1] : qw->settings.enemycolor[1];
    return forced < 255 ? forced : p.bottomcolor;
}

u8 qw_build_topcolor(int slot)
{
    if (!valid_slot(slot))
        return 0;
    const QW_Player& p = qw->players[slot];
    if (colours_forced_off())
        return p.topcolor;
    u8 forced = p.teammate ? qw->settings.teamcolor[0] : qw->settings.enemycolor[0];
    return forced < 255 ? forced : p.topcolor;
}

void qw_send_info(int slot, const char* key, const char* value)
{
    u8 record[max_client_record];
    Message_Writer w(record, sizeof record);
    w.write_byte(51);
    w.write_byte(slot);
    w.write_string(key);
    w.write_string(value);
    if (!w.overflowed())
        add_to_client(client, record, static_cast<u16>(w.size()));
}

void qw_check_all_skins()
{
    for (int slot = 0; slot < qw_max_players; ++slot) {
        QW_Player& p = qw->players[slot];
        if (!p.active)
            continue;
        const char* skin = qw_build_skin(slot);
        if (skin == nullptr || (p.skin_sent != nullptr && std::strcmp(skin, p.skin_sent) == 0))
            continue;
        qw_send_info(slot, "skin", skin);
        replace_text(&p.skin_sent, skin);
    }
}

void qw_check_all_colors()
{
    if (colours_forced_off())
        return;
    for (int slot = 0; slot < qw_max_players; ++slot) {
        QW_Player& p = qw->players[slot];
        if (!p.active)
            continue;
        u8 bottom = qw_build_bottomcolor(slot);
        if (bottom != p.bottomcolor_sent) {
            qw_send_info(slot, "bottomcolor", colour_as_text(bottom));
            p.bottomcolor_sent = bottom;
        }
        u8 top = qw_build_topcolor(slot);
        if (top != p.topcolor_sent) {
            qw_send_info(slot, "topcolor", colour_as_text(top));
            p.topcolor_sent = top;
        }
    }
}

const char* change_qw_player_value(int slot, const char* key, const char* value)
{
    if (!valid_slot(slot))
        return value;
    QW_Player& p = qw->players[slot];
    const bool own = slot == client->player_num;
    if (std::strcmp(key, "name") == 0) {
        replace_text(&p.name, value);
        return value;
    }
    if (std::strcmp(key, "skin") == 0) {
        replace_text(&p.skin, value);
        replace_text(&p.skin_sent, qw_build_skin(slot));
        return p.skin_sent != nullptr ? p.skin_sent : value;
    }
    if (std::strcmp(key, "team") == 0) {
        replace_text(&p.team, value);
        if (own)
            qw_check_all_teams();
        else
            set_teammate(slot, qw_compare_team(client->player_num, slot));
        return value;
    }
    if (std::strcmp(key, "topcolor") == 0) {
        p.topcolor = static_cast<u8>(std::atoi(value) & 15);
        p.topcolor_sent = qw_build_topcolor(slot);
        return colour_as_text(p.topcolor_sent);
    }
    if (std::strcmp(key, "bottomcolor") == 0) {
        p.bottomcolor = static_cast<u8>(std::atoi(value) & 15);
        if (qw->fortress == 1) {
            if (own) {
                qw_check_all_teams();
            } else {
                set_teammate(slot, qw_compare_team(client->player_num, slot));
                const char* shown = qw_build_skin(slot);
                if (shown != nullptr) {
                    replace_text(&p.skin_sent, shown);
                    qw_send_info(slot, "skin", p.skin_sent);
                }
            }
        }
        p.bottomcolor_sent = qw_build_bottomcolor(slot);
        return colour_as_text(p.bottomcolor_sent);
    }
    return value;
}

const char* qw_analyse_player_info(int slot, const char* info)
{
    new_info_buffer[0] = 0;
    if (!valid_slot(slot))
        return new_info_buffer;
    QW_Player& p = qw->players[slot];
    if (info[0] == 0) {
        p.active = 0;
        return new_info_buffer;
    }
    if (slot != client->player_num)
        client->last_joined_player = static_cast<u8>(slot);
    p.active = 1;
    rebuilt_info[0] = 0;
    std::size_t length = 0;
    int cursor = 0;
    while (get_next_userinfo(info, cursor)) {
        char key[info_field_size];
        char value[info_field_size];
        std::memcpy(key, info_variable, sizeof key);
        std::memcpy(value, info_value, sizeof value);
        const char* shown = change_qw_player_value(slot, key, value);
        // A pair that would make the text longer than 4096 characters is
        // left out whole.
        std::size_t key_length = std::strlen(key);
        std::size_t shown_length = std::strlen(shown);
        if (length + 2 + key_length + shown_length > new_info_buffer_size - 1)
            continue;
        rebuilt_info[length++] = '\\';
        std::memcpy(rebuilt_info + length, key, key_length);
        length += key_length;
        rebuilt_info[length++] = '\\';
        std::memcpy(rebuilt_info + length, shown, shown_length);
        length += shown_length;
        rebuilt_info[length] = 0;
    }
    std::memcpy(new_info_buffer, rebuilt_info, length + 1);
    if (p.skin == nullptr)
        p.skin = own_strdup("base");
    if (p.name == nullptr) {
        p.name = own_strdup("unnamed");
        if (slot == client->player_num)
            std::snprintf(client->name, sizeof client->name, "%s", "unnamed");
    }
    return new_info_buffer;
}

const char* change_qw_client_value(const char* key, const char* value)
{
    QW_Player* own = qw_own_player();
    if (std::strcmp(key, "bottomcolor") == 0) {
        if (own != nullptr)
            own->bottomcolor = static_cast<u8>(std::atoi(value));
        return value;
    }
    if (std::strcmp(key, "topcolor") == 0) {
        if (own != nullptr)
            own->topcolor = static_cast<u8>(std::atoi(value));
        return value;
    }
    if (std::strcmp(key, "skin") == 0) {
        if (own != nullptr)
            replace_text(&own->skin, value);
        return value;
    }
    if (std::strcmp(key, "team") == 0) {
        if (own != nullptr)
            replace_text(&own->team, value);
        return value;
    }
    if (std::strcmp(key, "name") == 0) {
        const char* escaped = dididuvu(value, 0, true, false, false);
        const char* result = escaped != nullptr ? escaped : value;
        std::snprintf(client->name, sizeof client->name, "%.128s", result);
        if (own != nullptr)
            replace_text(&own->name, client->name);
        return client->name;
    }
    if (std::strcmp(key, "pmodel") == 0) {
        replace_text(&qw->pmodel, value);
        return value;
    }
    if (std::strcmp(key, "emodel") == 0) {
        replace_text(&qw->emodel, value);
        return value;
    }
    if (std::strcmp(key, "w_switch") == 0 || std::strcmp(key, "b_switch") == 0) {
        u8 number = static_cast<u8>(std::atoi(value));
        if (key[0] == 'w')
            qw->w_switch = number;
        else
            qw->b_switch = number;
        return qw->settings.filterswitches ? "" : value;
    }
    return value;
}

const char* qw_analyse_setinfo(const char* text)
{
    char key[132];
    char value[132];
    const char* p = read_setinfo_word(text, key, false);
    while (command_word_separator(*p))
        ++p;
    read_setinfo_word(p, value, true);
    const char* result = change_qw_client_value(key, value);
    std::snprintf(buffer, buffer_size, "setinfo \"%s\" \"%s\"\n", key, result);
    // The stored userinfo, which the next connect to a server sends, gets
    // the pair too.
    set_stored_userinfo_pair(key, result);
    return buffer;
}
