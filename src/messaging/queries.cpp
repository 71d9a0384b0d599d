#include "messaging/queries.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "commands/dispatcher.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/game_launch.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "messaging/chat.h"
#include "messaging/pak_files.h"
#include "messaging/triggers.h"
#include "platform/platform.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"

char decoded_filename[decoded_filename_size];
char modified_buffer[modified_buffer_size];
std::atomic<u8> modified_in_progress{0};
std::atomic<u8> modified_ready{0};
std::atomic<u8> modified_done{0};
u8 modified_vidrestart = 0;
u32 modified_client_id = 0;
const char* failed_log_name = "failed.log";

// The program ships no rows: which files of a game count as shipped, and
// their checksums, is configuration the tables are filled with.
const Modified_Tables builtin_modified_tables{};
const Modified_Tables* modified_tables = &builtin_modified_tables;

namespace {

// The configuration texts of the queries and of the check's answers.
constexpr std::string_view keyword_server_flags = "serverflags";
constexpr std::string_view keyword_version = "version";
constexpr std::string_view keyword_route = "route";
constexpr std::string_view keyword_modified = "modified";
struct Mode_Word {
    std::string_view word;
    u8 mode;
};
constexpr Mode_Word mode_words[] = {{"map", 1}, {"all", 3}, {"skins", 2}, {"ctf", 4}, {"ra2", 5}};
constexpr const char* refusal_not_started = "Wexal2: the game was not started by this proxy";
constexpr const char* refusal_not_local = "Wexal2: this player is not the proxy's own game";
constexpr const char* refusal_not_running = "Wexal2: the started game does not run any more";
constexpr const char* refusal_unknown_game = "Wexal2: the game executable is unknown";
constexpr const char* refusal_disabled = "Wexal2: the file check is switched off";
constexpr const char* refusal_in_progress = "Wexal2: a file check is running";
constexpr const char* map_directory = "maps";
constexpr const char* suffix_changed = " changed";
constexpr const char* suffix_missing = " missing";
constexpr const char* phrase_other_map_lead = "map";
constexpr const char* phrase_other_map_trail = "is no standard map";
constexpr const char* phrase_standard_map_lead = "standard map";
constexpr const char* phrase_standard_map_trail = "unchanged";
constexpr const char* phrase_map_changed = "map changed!";
constexpr const char* phrase_unchanged = "all files unchanged";
constexpr const char* phrase_more_files = " and more";
constexpr const char* answer_not_in_qw = ": not available in QuakeWorld!!!";
constexpr const char* answer_unknown_mode = ": unknown mode!!!";

constexpr u8 vid_restart_command = 117;
constexpr u8 route_command = 86;
constexpr u32 q2_flag_check_asks_vid_restart = 1u << 29;

bool begins(const char* text, std::string_view word)
{
    return std::strncmp(text, word.data(), word.size()) == 0;
}

void say(const char* text)
{
    print_to_server(client, text);
}

// Whether the talker may learn this player's addresses: the player himself
// or a teammate.
bool talker_is_teammate(int slot)
{
    if (slot < 0)
        return false;
    if (slot == client->player_num)
        return true;
    if (client->game == 0)
        return qw != nullptr && slot < qw_max_players && qw->players[slot].teammate != 0;
    return q2 != nullptr && slot < q2_max_players && q2->players[slot].teammate != 0;
}

u32 crc_of_u32(u32 value, u32 start)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return pak_crc(bytes, 4, start);
}

// Appends to modified_buffer, bounded.
template <typename... Args>
void append(const char* format, Args... args)
{
    const std::size_t used = std::strlen(modified_buffer);
    if (used < modified_buffer_size - 1)
        std::snprintf(modified_buffer + used, modified_buffer_size - used, format, args...);
}

// The CRC of length bytes from the file's current position.
bool crc_of_file_part(std::FILE* f, long length, u32& crc)
{
    crc = file_crc_start;
    unsigned char block[1024];
    while (length > 0) {
        const long want = length < static_cast<long>(sizeof block) ? length : static_cast<long>(sizeof block);
        if (std::fread(block, 1, static_cast<std::size_t>(want), f) != static_cast<std::size_t>(want))
            return false;
        crc = pak_crc(block, want, crc);
        length -= want;
    }
    return true;
}

struct Check_Result {
    u32 sum = 0;
    int failures = 0;
};

void check_table(const Modified_Job& job, std::span<const ModelCrcCheckTable> table, Check_Result& result,
                 std::FILE* log)
{
    for (const ModelCrcCheckTable& row : table) {
        u32 crc = 0;
        const char* name = decode_filename(row.name);
        const bool found = check_file_crc(job, name, crc);
        if (found && crc == row.crc) {
            result.sum += crc;
        } else if (found && ((row.alternative1 != 0 && crc == row.alternative1)
                             || (row.alternative2 != 0 && crc == row.alternative2))) {
            result.sum += row.crc;
        } else {
            if (result.failures < 3)
                append("%s%s%s", modified_buffer[0] != 0 ? ", " : "", name, found ? suffix_changed : suffix_missing);
            if (log != nullptr)
                std::fprintf(log, "%s\n", name);
            ++result.failures;
        }
    }
}

enum class Map_Kind { other, standard, changed };

// The map of the job against the game's standard maps: its kind and the
// CRC of the file (0 when it is not found).
Map_Kind check_map(const Modified_Job& job, u32& crc)
{
    crc = 0;
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s%s", map_directory, job.map.c_str(),
                  job.map.find(".bsp") == std::string::npos ? ".bsp" : "");
    const bool found = !job.map.empty() && check_file_crc(job, path, crc);
    if (!found)
        crc = 0;
    const auto maps = job.game == 0 ? modified_tables->qw_standard_maps : modified_tables->q2_standard_maps;
    for (const ModelCrcCheckTable& row : maps) {
        if (std::strcmp(decode_filename(row.name), path) != 0)
            continue;
        return found && crc == row.crc ? Map_Kind::standard : Map_Kind::changed;
    }
    return Map_Kind::other;
}

void finish(bool complete)
{
    if (complete)
        modified_done = 1;
    modified_ready = 1;
    modified_in_progress = 0;
}

// One check at a time: the flag is up before the thread exists, so no
// second query can start another. The thread holds its own copy of the job
// and ends by itself.
void start_modified_check(Modified_Job job)
{
    modified_in_progress = 1;
    std::thread(modified_check, std::move(job)).detach();
}

Modified_Job job_for_current_client(u8 mode, i32 add)
{
    Modified_Job job;
    job.client_id = client->client_id;
    job.game = client->game;
    job.mode = mode;
    job.add = add;
    job.game_dir = PROXY_GAME_DIR != nullptr ? PROXY_GAME_DIR : "";
    job.config_dir = PROXY_CONFIG_DIR != nullptr ? PROXY_CONFIG_DIR : "";
    if (qw_path_part_safe(client->gamedir))
        job.gamedir = client->gamedir;
    const char* map = client->map_file_name;
    if ((map == nullptr || map[0] == 0) && client->game == 0)
        map = qw_map_for_path();
    if (map != nullptr && qw_path_part_safe(map))
        job.map = map;
    const char* hostname = client->game == 0 ? (qw != nullptr ? qw->hostname : nullptr)
                                             : (q2 != nullptr ? q2->hostname : nullptr);
    job.have_hostname = hostname != nullptr && hostname[0] != 0;
    if (job.have_hostname)
        job.hostname = hostname;
    job.server_value = client->game == 0 ? (qw != nullptr ? qw->fpd : 0) : (q2 != nullptr ? q2->server_flags : 0);
    return job;
}

// Whether a finished check's answer is still to be said. An answer for a
// client who has left is never said: it is dropped.
bool answer_waits()
{
    if (modified_ready == 0)
        return false;
    if (find_client_by_id(modified_client_id) >= 0)
        return true;
    modified_ready = 0;
    return false;
}

void modified_query(const char* after_keyword)
{
    u8 mode = 0;
    if (after_keyword[0] != '\n' && after_keyword[0] != 0) {
        for (const Mode_Word& m : mode_words)
            if (begins(after_keyword + 1, m.word)) {
                mode = m.mode;
                break;
            }
    }
    i32 add = 0;
    if (const char* plus = std::strchr(after_keyword, '+'))
        add = static_cast<i32>(std::strtol(plus + 1, nullptr, 10));
    const char* refusal = nullptr;
    if (game_started_by_proxy == 0)
        refusal = refusal_not_started;
    else if (!client_local() || (platform_windows && game_already_running != 0))
        refusal = refusal_not_local;
    else if (!check_running_game())
        refusal = refusal_not_running;
    else if (game_is_known == 0)
        refusal = refusal_unknown_game;
    else if (client->settings.modified == 0)
        refusal = refusal_disabled;
    else if (modified_in_progress != 0 || answer_waits())
        refusal = refusal_in_progress;  // a check runs, or its answer is still to be said
    if (refusal != nullptr) {
        char line[160];
        std::snprintf(line, sizeof line, "say %s", refusal);
        say(line);
        return;
    }
    if (client->game == 1 && q2 != nullptr && modified_done == 0 && (q2->server_flags & q2_flag_check_asks_vid_restart) != 0) {
        execute_command(vid_restart_command, nullptr);
        modified_vidrestart = 1;
    }
    modified_client_id = client->client_id;
    start_modified_check(job_for_current_client(mode, add));
}

} // namespace

const char* decode_filename(const char* scrambled)
{
    std::size_t i = 0;
    for (; i < sizeof(ModelCrcCheckTable::name) && scrambled[i] != 0; ++i)
        decoded_filename[i] = static_cast<char>(static_cast<u8>(scrambled[i]) ^ filename_key);
    decoded_filename[i] = 0;
    return decoded_filename;
}

u32 server_checksum(const Modified_Job& job)
{
    u32 a = job.have_hostname
        ? pak_crc(reinterpret_cast<const unsigned char*>(job.hostname.data()), static_cast<long>(job.hostname.size()),
                  server_crc_start)
        : server_crc_no_hostname;
    return a + crc_of_u32(job.server_value, a);
}

void handle_chat_query(const char* query, int talker_slot)
{
    if (received_packet_time - client->query_time < query_interval + 1)
        return;
    char line[256];
    if (client->game == 1 && begins(query, keyword_server_flags)) {
        Modified_Job job = job_for_current_client(0, 0);
        std::snprintf(line, sizeof line, "say %s: %d %c%X%c", Proxy_Ident, static_cast<int>(job.server_value), '[',
                      server_checksum(job), ']');
        say(line);
    } else if (begins(query, keyword_version)) {
        std::snprintf(line, sizeof line, "say %s %s %s", Proxy_Ident, Proxy_Version, OS_Ident);
        say(line);
    } else if (begins(query, keyword_route)) {
        // The route names this player's address: only for the team.
        if (!talker_is_teammate(talker_slot))
            return;
        execute_command(route_command, nullptr);
    } else if (begins(query, keyword_modified)) {
        modified_query(query + keyword_modified.size());
    } else {
        return;
    }
    client->query_time = received_packet_time;
}

bool check_pak_crc(const char* directory, const char* path, u32& crc, bool quakeworld)
{
    const Pak_Search r = search_paks(directory, path, quakeworld,
                                     [&](std::FILE* pak, long, long length) { return crc_of_file_part(pak, length, crc); });
    if (r != Pak_Search::not_found)
        return r == Pak_Search::found;
    char name[512];
    std::snprintf(name, sizeof name, "%s/%s", directory, path);
    std::FILE* f = regular_file(name) ? std::fopen(name, "rb") : nullptr;
    if (f == nullptr)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(f) : -1;
    ok = ok && length >= 0 && std::fseek(f, 0, SEEK_SET) == 0 && crc_of_file_part(f, length, crc);
    std::fclose(f);
    return ok;
}

bool check_file_crc(const Modified_Job& job, const char* path, u32& crc)
{
    char lower[256];
    std::size_t i = 0;
    for (; i < sizeof lower - 1 && path[i] != 0 && path[i] != '\n'; ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    lower[i] = 0;
    if (job.game_dir.empty())
        return false;
    const bool quakeworld = job.game == 0;
    char directory[512];
    if (!job.gamedir.empty() && !(quakeworld && job.gamedir == qw_base_game_dir)) {
        std::snprintf(directory, sizeof directory, "%s/%s", job.game_dir.c_str(), job.gamedir.c_str());
        if (check_pak_crc(directory, lower, crc, quakeworld))
            return true;
    }
    if (quakeworld) {
        std::snprintf(directory, sizeof directory, "%s/%s", job.game_dir.c_str(), qw_base_game_dir);
        if (check_pak_crc(directory, lower, crc, quakeworld))
            return true;
    }
    std::snprintf(directory, sizeof directory, "%s/%s", job.game_dir.c_str(), job.config_dir.c_str());
    return check_pak_crc(directory, lower, crc, quakeworld);
}

void modified_check(Modified_Job job)
{
    set_thread_priority(Thread_Priority::lowest);
    u32 s = server_checksum(job);
    if (job.add != 0)
        s = s + crc_of_u32(static_cast<u32>(job.add), s) + static_cast<u32>(job.add);
    modified_buffer[0] = 0;
    std::FILE* log = std::fopen(failed_log_name, "w");
    const Modified_Tables& t = *modified_tables;
    const bool quakeworld = job.game == 0;
    Check_Result result;
    auto close_log = [&] {
        if (log != nullptr)
            std::fclose(log);
        log = nullptr;
    };
    const char* plus = job.add != 0 ? "+" : "";
    switch (job.mode) {
    case 0:
        check_table(job, quakeworld ? t.qw_standard_models : t.q2_standard_models, result, log);
        break;
    case 1: {
        u32 crc = 0;
        const Map_Kind kind = check_map(job, crc);
        if (kind == Map_Kind::other)
            append("%s %c%x%c%s %s", phrase_other_map_lead, '[', s + crc, ']', plus, phrase_other_map_trail);
        else if (kind == Map_Kind::standard)
            append("%s %c%x%c%s %s", phrase_standard_map_lead, '[', s + crc, ']', plus, phrase_standard_map_trail);
        else
            append("%s", phrase_map_changed);
        close_log();
        finish(true);
        return;
    }
    case 2:
        if (quakeworld) {
            append("%s", answer_not_in_qw);
            close_log();
            finish(false);
            return;
        }
        check_table(job, t.q2_standard_skins, result, log);
        break;
    case 3: {
        u32 crc = 0;
        const Map_Kind kind = check_map(job, crc);
        append("%s", kind == Map_Kind::other      ? phrase_other_map_trail
                     : kind == Map_Kind::standard ? phrase_standard_map_lead
                                                  : phrase_map_changed);
        if (kind == Map_Kind::changed)
            ++result.failures;
        result.sum = crc;
        if (quakeworld) {
            check_table(job, t.qw_standard_models, result, log);
        } else {
            check_table(job, t.q2_standard_models, result, log);
            if (result.failures < 3)
                check_table(job, t.q2_standard_skins, result, log);
        }
        break;
    }
    case 4:
    case 5:
        if (quakeworld) {
            append("%s", answer_not_in_qw);
            close_log();
            finish(false);
            return;
        }
        check_table(job, t.q2_standard_models, result, log);
        check_table(job, job.mode == 4 ? t.q2_ctf_models : t.q2_ra2_models, result, log);
        break;
    default:
        append("%s", answer_unknown_mode);
        close_log();
        finish(false);
        return;
    }
    if (result.failures >= 3)
        append("%s", phrase_more_files);
    if (result.failures == 0) {
        if (modified_buffer[0] != 0)
            append(", ");
        append("%s %c%x%c%s", phrase_unchanged, '[', s + result.sum, ']', plus);
    }
    close_log();
    finish(true);
}

void say_modified_answer()
{
    if (modified_ready == 0 || client == nullptr || client->client_id != modified_client_id)
        return;
    modified_ready = 0;
    char line[modified_buffer_size + 32];
    std::snprintf(line, sizeof line, "say %s %s", Proxy_Ident, modified_buffer);
    print_to_server(client, line);
}
