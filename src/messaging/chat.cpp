#include "messaging/chat.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/game_launch.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/chat_lines.h"
#include "messaging/queries.h"
#include "messaging/triggers.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

char tmp_name_buffer[tmp_name_buffer_size];

namespace {

enum Marker_Code : u8 {
    marker_fullstatus = 0xF7,
    marker_reply = 0xF8,
    marker_status = 0xF9,
    marker_centerprint = 0xFA,
    marker_group = 0xFB,
    marker_hide_own = 0xFC,
    marker_near = 0xFD,
    marker_sound = 0xFE,
};

constexpr u32 q2_flag_restricted_sounds = 1u << 30;
constexpr u32 qw_fpd_restricted_sounds = 0x04;
constexpr u32 restricted_sound_seconds = 14;
constexpr int max_sound_names = 3;

// The rebuilt line in buffer, bounded.
struct Out {
    std::size_t length = 0;
    void put(char c)
    {
        if (length < buffer_size - 1)
            buffer[length++] = c;
    }
};

// Whether the whole name opens the text: followed by ':' or ')'.
bool name_opens(const char* name, const char* text)
{
    if (name == nullptr || name[0] == 0)
        return false;
    const std::size_t n = std::strlen(name);
    if (std::strncmp(name, text, n) != 0)
        return false;
    return text[n] == ':' || text[n] == ')';
}

// Whether the Quake 2 frame shown now holds the player of the slot.
bool q2_player_in_frame(int slot, const Q2_Entity** found)
{
    const Q2_Entity* seen = nullptr;
    q2_frame_players(*q2, [&](const Q2_Entity& e, u8 player) {
        if (player == slot)
            seen = &e;
        return seen == nullptr;
    });
    if (found != nullptr)
        *found = seen;
    return seen != nullptr;
}

// The talker's small effect: a muzzle flash (QuakeWorld) or a teleport
// sparkle (Quake 2) at the talking player.
void flash_talker(int slot)
{
    if (client->game == 0) {
        if (qw->player_states[slot].dead != 0)
            return;
        const u16 entity = static_cast<u16>(slot + 1);
        const u8 message[3] = {39, static_cast<u8>(entity & 0xFF), static_cast<u8>(entity >> 8)};
        add_to_client(client, message, sizeof message);
        return;
    }
    const Q2_Entity* e = nullptr;
    if (!q2_player_in_frame(slot, &e))
        return;
    u8 message[8] = {3, 48};
    for (int k = 0; k < 3; ++k) {
        const u16 v = static_cast<u16>(e->origin[k]);
        message[2 + 2 * k] = static_cast<u8>(v & 0xFF);
        message[3 + 2 * k] = static_cast<u8>(v >> 8);
    }
    add_to_client(client, message, sizeof message);
}

bool sounds_restricted()
{
    if (client->game == 0)
        return qw != nullptr && (qw->fpd & qw_fpd_restricted_sounds) != 0;
    return q2 != nullptr && (q2->server_flags & q2_flag_restricted_sounds) != 0;
}

// A status trigger may run once in status_request_interval seconds.
bool status_trigger_allowed()
{
    if (client->status_request_time != 0 && received_packet_time - client->status_request_time < status_request_interval)
        return false;
    client->status_request_time = received_packet_time;
    return true;
}

void play_sounds(const std::array<std::string, max_sound_names>& names, int count)
{
    std::array<u32, max_sound_names> lengths{};
    u32 total = 0;
    bool all_known = true;
    for (int i = 0; i < count; ++i) {
        lengths[i] = get_sound_file_time(names[i].c_str());
        total += lengths[i];
        if (lengths[i] == 0)
            all_known = false;
    }
    if (sounds_restricted() && !(client_local() && total <= restricted_sound_seconds && all_known))
        return;
    u32 when = received_packet_time;
    for (int i = 1; i < count; ++i) {
        when += lengths[i - 1];
        add_soundtrigger(names[i].c_str(), when);
    }
    char line[sound_name_limit + 8];
    std::snprintf(line, sizeof line, "play %s\n", names[0].c_str());
    print_to_client(client, line, print_kind_stufftext);
}

} // namespace

bool client_local()
{
    return client != nullptr && game_started_by_proxy != 0 && client->client_addr.sin_addr.s_addr == local_host_ip
        && ntohs(client->client_addr.sin_port) == first_client_port;
}

int chat_talker_slot(const char* line, bool living_only)
{
    if (line[0] == '(')
        ++line;
    if (client->game == 0) {
        if (qw == nullptr)
            return -1;
        for (int slot = 0; slot < qw_max_players; ++slot)
            if (qw->players[slot].active != 0 && !(living_only && qw->player_states[slot].dead != 0)
                && name_opens(qw->players[slot].name, line))
                return slot;
        return -1;
    }
    if (q2 == nullptr)
        return -1;
    const int count = q2->player_count < q2_max_players ? q2->player_count : q2_max_players;
    for (int slot = 0; slot < count; ++slot)
        if (name_opens(q2->players[slot].name, line))
            return slot;
    return -1;
}

const char* analyse_chat_message(const char* text)
{
    const bool quakeworld = client->game == 0;
    if ((quakeworld && qw == nullptr) || (!quakeworld && q2 == nullptr))
        return nullptr;
    const Client_Settings& s = client->settings;
    Out out;
    bool colon_seen = false, marker_seen = false, braces = false, drop = false, centerprint = false;
    bool status_request = false, fullstatus_request = false, own_line = false;
    std::size_t colon_at = 0;
    std::array<std::string, max_sound_names> sounds;
    int sound_count = 0;
    bool sounds_present = false;
    if (s.cchat != 0 && s.cchatall != 0)
        marker_seen = centerprint = true;

    const std::size_t n = std::strlen(text);
    std::size_t i = 0;
    const char* name_text = text;
    if (!quakeworld && q2->ra2 != 0 && n >= 2 && text[1] == ':') {
        out.put(text[0]);
        out.put(text[1]);
        i = 2;
        std::size_t k = 0;
        for (; text[i + k] != 0 && k < tmp_name_buffer_size - 1; ++k)
            tmp_name_buffer[k] = static_cast<char>(text[i + k] & 0x7F);
        tmp_name_buffer[k] = 0;
        name_text = tmp_name_buffer;
    }
    const int talker = chat_talker_slot(name_text);
    const int own = client->player_num;

    auto copy = [&](unsigned char c) {
        if (braces || c == '\n' || c == '\r' || c == 0x7F)
            out.put(static_cast<char>(c));
        else
            out.put(static_cast<char>(c | 0x80));
    };

    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!colon_seen) {
            if (c == ':') {
                colon_seen = true;
                colon_at = out.length;
                const char* q = text + i + 1;
                if (q[0] == ' ' && (q[1] == 'p' || (quakeworld && q[1] == 'f')) && q[2] == '_') {
                    handle_chat_query(q + 3, talker);
                    return nullptr;
                }
            }
            copy(c);
            ++i;
            continue;
        }
        if (c == 0x7F && i + 1 < n && static_cast<unsigned char>(text[i + 1]) >= marker_fullstatus
            && static_cast<unsigned char>(text[i + 1]) <= marker_sound) {
            const u8 code = static_cast<u8>(text[i + 1]);
            marker_seen = true;
            if (code == marker_centerprint) {
                centerprint = true;
                i += 2;
                continue;
            }
            if (code == marker_sound) {
                i += 2;
                std::string name;
                bool quoted = false;
                while (i < n) {
                    const char d = text[i];
                    if (d == '"') {
                        quoted = !quoted;
                    } else if (d == '\n' || (d == ' ' && !quoted)) {
                        break;
                    } else {
                        name.push_back(d == ' ' ? '_' : d);
                    }
                    ++i;
                }
                if (i < n && text[i] == ' ')
                    ++i;
                if (sound_count < max_sound_names && sound_name_safe(name)) {
                    sounds[sound_count++] = name;
                    sounds_present = true;
                }
                continue;
            }
            if (i + 2 >= n)
                break;  // the slot byte is cut off
            const int slot = static_cast<u8>(static_cast<u8>(text[i + 2]) - 0x41);
            i += 3;
            // A slot that names the sender counts only when the sender is
            // the player talking; a reply names its addressee.
            const bool trusted = slot == talker;
            const bool is_own = slot == own;
            switch (code) {
            case marker_fullstatus:
                if (trusted && !is_own) {
                    client->fullstatus_requester = static_cast<u8>(slot);
                    fullstatus_request = true;
                }
                break;
            case marker_reply:
                if (!is_own)
                    drop = true;
                break;
            case marker_status:
                if (trusted && !is_own) {
                    client->status_requester = static_cast<u8>(slot);
                    status_request = true;
                }
                break;
            case marker_group: {
                bool matched = false;
                while (i < n && text[i] != '\n') {
                    if (s.groups != nullptr && std::strchr(s.groups, text[i]) != nullptr)
                        matched = true;
                    ++i;
                }
                if (trusted && !is_own && s.groups != nullptr && !matched)
                    drop = true;
                break;
            }
            case marker_hide_own:
                if (trusted && is_own)
                    drop = true;
                break;
            case marker_near:
                if (!quakeworld && trusted && !is_own && !q2_player_in_frame(slot, nullptr))
                    drop = true;
                break;
            default:
                break;
            }
            continue;
        }
        if (c == '{') {
            braces = marker_seen = true;
            ++i;
            continue;
        }
        if (c == '}') {
            braces = false;
            ++i;
            continue;
        }
        if (drop)
            return "";
        copy(c);
        ++i;
    }
    // A drop marker at the end of the line drops it as well.
    if (drop)
        return "";

    // The talker of the flash and of the own line is a living player (the
    // markers above trust the talker whatever his state).
    const int speaking = colon_seen && !status_request && !fullstatus_request
            && (s.chatflash != 0 || s.removeping != 0)
        ? chat_talker_slot(name_text, true)
        : -1;
    if (speaking >= 0) {
        if (speaking == own)
            own_line = marker_seen = true;
        else if (s.chatflash != 0)
            flash_talker(speaking);
    }
    if (!marker_seen)
        return nullptr;
    const char* prefix = quakeworld ? "f_" : "p_";
    char alias[24];
    if ((status_request || fullstatus_request) && status_trigger_allowed()) {
        if (status_request) {
            std::snprintf(alias, sizeof alias, "%sstatus\n", prefix);
            print_to_client(client, alias, print_kind_stufftext);
        }
        if (fullstatus_request) {
            std::snprintf(alias, sizeof alias, "%sfullstatus\n", prefix);
            print_to_client(client, alias, print_kind_stufftext);
        }
    }
    buffer[out.length] = 0;
    const bool only_markers = colon_seen && out.length == colon_at + 3 && buffer[colon_at + 2] == '\n';
    if (sounds_present && s.soundtrigger != 0) {
        play_sounds(sounds, sound_count);
        if (only_markers)
            return "";
    } else {
        if (only_markers)
            return "";
        if (!(s.removeping != 0 && own_line))
            print_to_client(client, "play misc/talk.wav\n", print_kind_stufftext);
    }
    if (centerprint && s.cchat != 0) {
        if (client->client_is_proxy == 0 && (client->menu_on != 0 || client->state == CLIENT_CONNECTED_TO_SERVER))
            add_to_centerprint_lines(client, buffer);
        else
            print_to_client(client, buffer, print_kind_centerprint);
        return "";
    }
    return buffer;
}

const char* check_for_trigger(const char* text, int level)
{
    if (received_game != 1 || level != 2 || client == nullptr || q2 == nullptr || q2->settings.wavesfilter == 0)
        return text;
    for (const char* gesture : {"flipoff\n", "salute\n", "taunt\n", "wave\n", "point\n"})
        if (std::strcmp(text, gesture) == 0)
            return nullptr;
    return text;
}
