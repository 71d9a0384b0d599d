#include "messaging/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/text_file.h"
#include "core/userinfo.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quake2/teams.h"
#include "quakeworld/game_data.h"
#include "quakeworld/players.h"

Statistics_Data qw_statistics_data[statistics_rows];
u8 qw_statistics_number = 0;
Statistics_Data q2_statistics_data[statistics_rows];
u8 q2_statistics_number = 0;

const char proxy_list_frags_line[] =
    "\x1D\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1F"
    " \x1D\x1F"
    " \x1D\x1F"
    " \x1D\x1F"
    " \x1D\x1E\x1F"
    " \x1D\x1E\x1F"
    " \x1D\x1E\x1E\x1E\x1F\n";

namespace {

// The slots of the current game whose whole name stands in the text at a
// position: longest name first, the lower slot first among equal lengths.
struct Name_Candidates {
    int slot[q2_max_players];
    std::size_t length[q2_max_players];
    int count = 0;
};

// The name of a slot that can be named in a death message, null for none:
// QuakeWorld slots that are active, Quake 2 slots below the player count;
// an empty name names nobody (it would stand everywhere).
const char* player_name(int slot)
{
    const char* name = nullptr;
    if (received_game == 0 && qw != nullptr) {
        if (slot < qw_max_players && qw->players[slot].active)
            name = qw->players[slot].name;
    } else if (received_game == 1 && q2 != nullptr) {
        if (slot < std::min(q2->player_count, q2_max_players))
            name = q2->players[slot].name;
    }
    return name != nullptr && name[0] != 0 ? name : nullptr;
}

int slot_count()
{
    if (received_game == 0 && qw != nullptr)
        return qw_max_players;
    if (received_game == 1 && q2 != nullptr)
        return std::clamp(q2->player_count, 0, q2_max_players);
    return 0;
}

void find_names(std::string_view text, std::size_t position, Name_Candidates& out)
{
    out.count = 0;
    if (position > text.size())
        return;
    const std::string_view rest = text.substr(position);
    const int slots = slot_count();
    for (int slot = 0; slot < slots; ++slot) {
        const char* name = player_name(slot);
        if (name == nullptr || !rest.starts_with(name))
            continue;
        const std::size_t length = std::strlen(name);
        // Insert behind every longer name and every equal one of a lower slot.
        int at = out.count;
        while (at > 0 && out.length[at - 1] < length) {
            out.slot[at] = out.slot[at - 1];
            out.length[at] = out.length[at - 1];
            --at;
        }
        out.slot[at] = slot;
        out.length[at] = length;
        ++out.count;
    }
}

bool text_at(std::string_view text, std::size_t position, const char* part, std::size_t length)
{
    return position <= text.size() && text.substr(position).starts_with(std::string_view(part, length));
}

Player_Statistics* counters_of(int slot)
{
    if (slot < 0)
        return nullptr;
    if (received_game == 0 && qw != nullptr && slot < qw_max_players)
        return &qw->players[slot].statistics;
    if (received_game == 1 && q2 != nullptr && slot < q2_max_players)
        return &q2->players[slot].statistics;
    return nullptr;
}

bool same_team(int a, int b)
{
    return received_game == 0 ? qw_compare_team(a, b) : q2_compare_team(a, b);
}

// A text field of a row: an owned copy with its length, or null and 0 for
// an empty one.
char* row_text(const std::string& text, u8& length)
{
    length = static_cast<u8>(text.size());
    return text.empty() ? nullptr : own_strdup(text.c_str());
}

void clear_row(Statistics_Data& row)
{
    own_free(&row.gamedir);
    own_free(&row.prefix);
    own_free(&row.middle);
    own_free(&row.suffix);
    row = Statistics_Data{};
}

// The flag a type, order or players character stands for; 0xFF for none.
u8 row_flag(char c, const char* letters, const u8* flags)
{
    const char* at = c != 0 ? std::strchr(letters, c) : nullptr;
    return at == nullptr ? 0xFF : flags[at - letters];
}

// One line of the file into the row; false when it holds no row (the row
// is then left empty).
bool read_row(const char* line, Statistics_Data& row)
{
    if (line[0] == 0 || line[0] == '#' || (line[0] == '/' && line[1] == '/'))
        return false;
    std::size_t position = 0;
    std::string texts[4];
    for (std::string& text : texts) {
        get_next_value(line, position);
        text = info_value;
    }
    static constexpr u8 type_flags[] = {statistics_kill, statistics_suicide, statistics_team_kill};
    static constexpr u8 order_flags[] = {statistics_killer_first, statistics_victim_first};
    static constexpr u8 player_flags[] = {statistics_one_player, 0};
    const char* letters[3] = {"KST", "KV", "12"};
    const u8* flags[3] = {type_flags, order_flags, player_flags};
    u8 row_flags = 0;
    for (int i = 0; i < 3; ++i) {
        get_next_value(line, position);
        const u8 flag = row_flag(info_value[0], letters[i], flags[i]);
        if (flag == 0xFF)
            return false;
        row_flags |= flag;
    }
    u8 gamedir_length = 0;
    row.gamedir = row_text(texts[0], gamedir_length);
    row.prefix = row_text(texts[1], row.prefix_len);
    row.middle = row_text(texts[2], row.middle_len);
    row.suffix = row_text(texts[3], row.suffix_len);
    row.flags = row_flags;
    return true;
}

} // namespace

bool get_next_value(const char* line, std::size_t& position)
{
    std::size_t end = position;
    while (line[end] != 0 && line[end] != ';' && line[end] != '\n' && line[end] != '\r')
        ++end;
    const std::size_t length = std::min(end - position, statistics_field_max);
    std::memcpy(info_value, line + position, length);
    info_value[length] = 0;
    if (line[end] == ';') {
        position = end + 1;
        return true;
    }
    position = end;
    return length > 0;
}

const char* load_statistic_table(const char* file_name, Statistics_Data* table, u8* count)
{
    for (int i = 0; i < statistics_rows; ++i)
        clear_row(table[i]);
    *count = 0;
    int rows = 0;
    // The last row stays free: the count is one byte.
    const bool found = read_text_lines(file_name, statistics_line_max, [&](const std::string& line) {
        if (read_row(line.c_str(), table[rows]))
            ++rows;
        return rows < statistics_rows - 1;
    });
    if (!found) {
        std::snprintf(buffer, buffer_size, "Statistics file not found '%s'\n", file_name);
        return buffer;
    }
    *count = static_cast<u8>(rows);
    if (rows == 0)
        std::snprintf(buffer, buffer_size, "file '%s' found but no statistic data found!\n", file_name);
    else
        std::snprintf(buffer, buffer_size, "%d statistic data imported from '%s'\n", rows, file_name);
    return buffer;
}

int identify_player(std::string_view text, std::size_t& position)
{
    Name_Candidates names;
    find_names(text, position, names);
    if (names.count == 0)
        return -1;
    position += names.length[0];
    return names.slot[0];
}

const Statistics_Data* find_statistic_message(std::string_view text, int& first, int& second)
{
    first = -1;
    second = -1;
    const Statistics_Data* table = nullptr;
    int rows = 0;
    if (received_game == 0) {
        table = qw_statistics_data;
        rows = qw_statistics_number;
    } else if (received_game == 1) {
        table = q2_statistics_data;
        rows = q2_statistics_number;
    }
    if (table == nullptr || rows == 0 || client == nullptr)
        return nullptr;

    // Names are tried whole: of the names that stand at a place, each is
    // tried, longest first, until the row's next text follows one of them.
    Name_Candidates at_start;
    find_names(text, 0, at_start);
    Name_Candidates after_prefix, seconds;
    for (int i = 0; i < rows; ++i) {
        const Statistics_Data& row = table[i];
        if (row.gamedir != nullptr && std::strcmp(row.gamedir, client->gamedir) != 0)
            continue;
        const Name_Candidates* firsts = &at_start;
        std::size_t base = 0;
        if (at_start.count == 0) {
            if (row.prefix == nullptr || !text_at(text, 0, row.prefix, row.prefix_len))
                continue;
            base = row.prefix_len;
            find_names(text, base, after_prefix);
            firsts = &after_prefix;
        } else if (row.prefix != nullptr) {
            continue;
        }
        if (row.middle == nullptr)
            continue;
        for (int f = 0; f < firsts->count; ++f) {
            std::size_t position = base + firsts->length[f];
            if (!text_at(text, position, row.middle, row.middle_len))
                continue;
            position += row.middle_len;
            if (row.suffix == nullptr && (row.flags & (statistics_suicide | statistics_one_player)) != 0) {
                first = firsts->slot[f];
                return &row;
            }
            find_names(text, position, seconds);
            for (int s = 0; s < seconds.count; ++s) {
                if (row.suffix == nullptr || text_at(text, position + seconds.length[s], row.suffix, row.suffix_len)) {
                    first = firsts->slot[f];
                    second = seconds.slot[s];
                    return &row;
                }
            }
        }
    }
    return nullptr;
}

void statistics_logik(Player_Statistics* first, Player_Statistics* second, u8 flags, bool same_team)
{
    if (first == nullptr)
        return;
    const bool victim_first = (flags & statistics_victim_first) != 0;
    const bool killer_first = (flags & statistics_killer_first) != 0;
    const bool one_player = second == nullptr || (flags & statistics_one_player) != 0;
    // The first player's counter and the second's, by the order of names.
    auto count = [&](auto victim_counter, auto killer_counter) {
        if (victim_first) {
            ++(first->*victim_counter);
            if (!one_player)
                ++(second->*killer_counter);
        } else if (killer_first) {
            ++(first->*killer_counter);
            if (!one_player)
                ++(second->*victim_counter);
        }
    };
    if ((flags & statistics_kill) != 0 && !same_team) {
        count(&Player_Statistics::deaths, &Player_Statistics::kills);
    } else if (same_team || (flags & statistics_team_kill) != 0) {
        count(&Player_Statistics::team_deaths, &Player_Statistics::team_kills);
    } else if ((flags & statistics_suicide) != 0) {
        ++first->suicides;
    }
}

const char* parse_death_message(const char* text)
{
    if (client == nullptr || text == nullptr || client->settings.statistics == 0)
        return text;
    int first = -1;
    int second = -1;
    const Statistics_Data* row = find_statistic_message(text, first, second);
    if (row == nullptr)
        return text;
    if (second == -1)
        statistics_logik(counters_of(first), nullptr, row->flags, false);
    else
        statistics_logik(counters_of(first), counters_of(second), row->flags, same_team(first, second));
    return text;
}

bool calculate_effi(Player_Statistics& c)
{
    const long total = static_cast<long>(c.suicides) + c.kills + c.deaths + c.team_kills + c.team_deaths;
    if (total == 0)
        return false;
    c.effi = std::clamp(100.0f * static_cast<float>(c.kills) / static_cast<float>(total), 0.0f, 100.0f);
    return true;
}

const char* print_statistics_line(const char* name, const Player_Statistics& c)
{
    const char* format = c.effi >= 100.0f ? "%-14.14s %02d %02d %02d %03d %03d %02.1f\n"
                                          : "%-14.14s %02d %02d %02d %03d %03d %02.2f\n";
    std::snprintf(buffer, buffer_size, format, name != nullptr ? name : "", c.team_kills, c.team_deaths, c.suicides,
                  c.kills, c.deaths, static_cast<double>(c.effi));
    return buffer;
}

void sort_frag_list(Frag_List_Entry* entries, std::size_t count)
{
    // Whole hundredths, so that the key is a plain number: two entries are
    // equal only when their keys are, and the slot settles those.
    auto key = [](const Frag_List_Entry& e) { return static_cast<long>(std::floor(static_cast<double>(e.effi) * 100.0)); };
    std::stable_sort(entries, entries + count, [&](const Frag_List_Entry& a, const Frag_List_Entry& b) {
        const long ka = key(a);
        const long kb = key(b);
        return ka != kb ? ka > kb : a.slot < b.slot;
    });
}

namespace {

// Sends the list of the slots that have events; the texts are each slot's
// name and counters.
template <typename Name_Of, typename Counters_Of>
bool send_frag_list(int slots, Name_Of name_of, Counters_Of counters_of_slot)
{
    Frag_List_Entry entries[q2_max_players];
    std::size_t count = 0;
    for (int slot = 0; slot < slots; ++slot) {
        Player_Statistics* c = counters_of_slot(slot);
        if (c != nullptr && calculate_effi(*c))
            entries[count++] = {slot, c->effi};
    }
    if (count == 0)
        return false;
    print_to_client(client, "Player         TF TK Sc KiE KiA Effi.\n", print_kind_proxy);
    print_to_client(client, proxy_list_frags_line, 2);
    sort_frag_list(entries, count);
    for (std::size_t i = 0; i < count; ++i)
        print_to_client(client, print_statistics_line(name_of(entries[i].slot), *counters_of_slot(entries[i].slot)), 2);
    return true;
}

} // namespace

bool qw_listfrags()
{
    if (client == nullptr || qw == nullptr)
        return false;
    return send_frag_list(
        qw_max_players, [](int slot) { return qw->players[slot].name; },
        [](int slot) { return qw->players[slot].active ? &qw->players[slot].statistics : nullptr; });
}

bool q2_listfrags()
{
    if (client == nullptr || q2 == nullptr)
        return false;
    // A slot is in the game while its player-skin configstring is set.
    const int slots = std::min(std::clamp(q2->player_count, 0, q2_max_players), q2_max_configstrings - q2_cs_playerskins);
    return send_frag_list(
        slots, [](int slot) { return q2->players[slot].name; },
        [](int slot) {
            return q2->configstrings[q2_cs_playerskins + slot] != nullptr ? &q2->players[slot].statistics : nullptr;
        });
}
