#include "messaging/triggers.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "messaging/locations.h"
#include "messaging/pak_files.h"
#include "messaging/queries.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "quakeworld/model_names.h"

// The entity numbers that vanished between two Quake 2 frames.
Q2_Frame q2_removed_entities;

namespace {

u16 little_u16(const u8* b)
{
    return static_cast<u16>(b[0] | b[1] << 8);
}

void read_wav_header(const u8* b, Wav_File_Header& header)
{
    header.channels = little_u16(b + 22);
    header.samples_per_sec = static_cast<u32>(b[24] | b[25] << 8 | b[26] << 16) | u32{b[27]} << 24;
    header.bits_per_sample = little_u16(b + 34);
}

void lower_copy(char* to, std::size_t size, const char* from)
{
    std::size_t n = 0;
    for (; n < size - 1 && from[n] != 0; ++n)
        to[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(from[n])));
    to[n] = 0;
}

bool is_teammate_slot_qw(int slot)
{
    const QW_Player& pl = qw->players[slot];
    return pl.active != 0 && pl.teammate != 0;
}

} // namespace

bool sound_name_safe(std::string_view name)
{
    if (name.empty() || name.size() > sound_name_limit || name.front() == '/')
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !(std::isalnum(u) || c == '_' || c == '-' || c == '.' || c == '/'))
            return false;
    }
    return true;
}

bool team_alias_wanted()
{
    if (client->settings.intellitriggers == 0)
        return true;
    if (client->game == 0) {
        if (qw == nullptr || qw->teamplay == 0 || qw->spectator != 0 || qw->kombat_mode == 1 || qw->kombat_mode == 2)
            return false;
        for (int slot = 0; slot < qw_max_players; ++slot)
            if (slot != client->player_num && is_teammate_slot_qw(slot))
                return true;
        return false;
    }
    if (client->game == 1 && q2 != nullptr) {
        const int count = q2->player_count < q2_max_players ? q2->player_count : q2_max_players;
        for (int slot = 0; slot < count; ++slot)
            if (slot != client->player_num && q2->players[slot].teammate != 0)
                return true;
    }
    return false;
}

void call_team_alias(const char* alias)
{
    if (client != nullptr && team_alias_wanted())
        print_to_client(client, alias, print_kind_stufftext);
}

void add_soundtrigger(const char* name, u32 second)
{
    if (client == nullptr || name == nullptr || !sound_name_safe(name))
        return;
    for (Sound_Trigger& t : client->soundtriggers) {
        if (t.sound == nullptr) {
            t.sound = own_strdup(name);
            t.play_time = second;
            return;
        }
    }
}

void soundtrigger_control()
{
    if (client == nullptr)
        return;
    for (Sound_Trigger& t : client->soundtriggers) {
        if (t.sound == nullptr || t.play_time > received_packet_time)
            continue;
        char line[sound_name_limit + 8];
        std::snprintf(line, sizeof line, "play %s\n", t.sound);
        print_to_client(client, line, print_kind_stufftext);
        own_free(&t.sound);
        t.play_time = 0xFFFFFFFFu;
    }
}

void messaging_packet_step()
{
    if (client == nullptr)
        return;
    if (client->soundtrigger_time != received_packet_time) {
        client->soundtrigger_time = received_packet_time;
        soundtrigger_control();
    }
    say_modified_answer();
}

u32 get_pak_file_sound_header(const char* directory, const char* path, Wav_File_Header& header, bool quakeworld)
{
    char lower_path[128];
    lower_copy(lower_path, sizeof lower_path, path);
    u32 size = 0;
    const Pak_Search r = search_paks(directory, lower_path, quakeworld, [&](std::FILE* pak, long, long length) {
        u8 wav[wav_header_size];
        if (std::fread(wav, 1, sizeof wav, pak) != sizeof wav)
            return false;
        read_wav_header(wav, header);
        size = static_cast<u32>(length);
        return true;
    });
    if (r == Pak_Search::failed)
        return 0;
    if (r == Pak_Search::found)
        return size;
    char name[512];
    std::snprintf(name, sizeof name, "%s/%s", directory, path);
    std::FILE* f = regular_file(name) ? std::fopen(name, "rb") : nullptr;
    if (f == nullptr)
        return 0;
    u8 wav[wav_header_size];
    const bool ok = std::fread(wav, 1, sizeof wav, f) == sizeof wav && std::fseek(f, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f) : 0;
    std::fclose(f);
    if (length <= 0)
        return 0;
    read_wav_header(wav, header);
    return static_cast<u32>(length);
}

u32 get_sound_file_time(const char* name)
{
    if (client == nullptr || name == nullptr || !sound_name_safe(name) || PROXY_GAME_DIR == nullptr)
        return 0;
    char path[sound_name_limit + 16];
    std::snprintf(path, sizeof path, "sound/%s%s", name, std::strstr(name, ".wav") != nullptr ? "" : ".wav");
    const bool quakeworld = client->game == 0;
    char directory[512];
    Wav_File_Header header{};
    u32 size = 0;
    // The client's own game directory, only while the server's text may
    // stand in a path.
    const char* gamedir = client->gamedir;
    if (gamedir[0] != 0 && qw_path_part_safe(gamedir) && !(quakeworld && std::strcmp(gamedir, qw_base_game_dir) == 0)) {
        std::snprintf(directory, sizeof directory, "%s/%s", PROXY_GAME_DIR, gamedir);
        size = get_pak_file_sound_header(directory, path, header, quakeworld);
    }
    if (size == 0 && quakeworld) {
        std::snprintf(directory, sizeof directory, "%s/%s", PROXY_GAME_DIR, qw_base_game_dir);
        size = get_pak_file_sound_header(directory, path, header, quakeworld);
    }
    if (size == 0) {
        std::snprintf(directory, sizeof directory, "%s/%s", PROXY_GAME_DIR, PROXY_CONFIG_DIR);
        size = get_pak_file_sound_header(directory, path, header, quakeworld);
    }
    if (size == 0)
        return 0;
    const u64 divisor = u64{header.channels} * header.samples_per_sec * (header.bits_per_sample / 8u);
    if (divisor == 0)
        return 0;
    const u64 seconds = size / divisor;
    return seconds == 0 ? 1 : static_cast<u32>(seconds);
}

void q2_check_frame_difference()
{
    if (client == nullptr || q2 == nullptr)
        return;
    const Q2_Frame& previous = q2->frames[q2->previous_frame_slot % q2_frame_slots];
    const Q2_Frame& current = q2->frames[q2->frame_slot % q2_frame_slots];
    q2_removed_entities.count = 0;
    for (u16 i = 0; i < previous.count && i < q2_entity_slots; ++i) {
        const u16 number = previous.entities[i];
        if (number >= q2_entity_slots)
            continue;
        const int cs = 32 + q2->entities[number].modelindex[0];
        const u8 row = q2->configstring_rows[cs];
        if (row == 0xFF || q2_model_names[row].model == nullptr)
            continue;
        bool still_there = false;
        for (u16 j = 0; j < current.count && j < q2_entity_slots; ++j)
            if (current.entities[j] == number) {
                still_there = true;
                break;
            }
        if (!still_there)
            q2_removed_entities.entities[q2_removed_entities.count++] = number;
    }
    if (q2_removed_entities.count == 0)
        return;
    double best = 196608.0;
    u16 chosen = q2_removed_entities.entities[0];
    for (u16 i = 0; i < q2_removed_entities.count; ++i) {
        const Q2_Entity& e = q2->entities[q2_removed_entities.entities[i]];
        const double d = get_distance(client->origin[0], client->origin[1], client->origin[2], e.origin[0],
                                      e.origin[1], e.origin[2]);
        if (d < best) {
            best = d;
            chosen = q2_removed_entities.entities[i];
        }
    }
    const Model_Names& row = q2_model_names[q2->configstring_rows[32 + q2->entities[chosen].modelindex[0]]];
    client->took_item_long = row.long_name;
    client->took_item_short = row.short_name;
    if (client->settings.tooktrigger != 0 && row.took != 0) {
        call_team_alias("p_took\n");
        client->took_trigger_item = client->took_item_short;
    }
}
