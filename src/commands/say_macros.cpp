#include "commands/say_macros.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/clients.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "messaging/dididuvu.h"
#include "messaging/locations.h"
#include "messaging/macro_values.h"
#include "messaging/pointing.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "quakeworld/model_names.h"

std::size_t say_command_room = say_room_unlimited;

namespace {

// The fpd flag that hides the count of enemies near.
constexpr u32 fpd_no_enemies_near = 32;
// The game font's gold brackets around a value below its limit.
constexpr char low_open = 0x10;
constexpr char low_close = 0x11;
// Seconds the location of the last death stands for "%L".
constexpr u32 death_location_seconds = 5;

// Marker requests, one bit each, in the order the markers are written.
enum Request : u8 {
    request_near = 1 << 0,
    request_status = 1 << 1,
    request_reply_status = 1 << 2,
    request_fullstatus = 1 << 3,
    request_reply_fullstatus = 1 << 4,
    request_hide_own = 1 << 5,
    request_centerprint = 1 << 6,
    request_group = 1 << 7,
};

// A letter's value: whether the letter has a row in the client's game, and
// its text (null: nothing).
struct Value {
    bool row;
    const char* text;
};
constexpr Value no_row{false, nullptr};
constexpr Value nothing{true, nullptr};
Value text_value(const char* text) { return {true, text}; }

// Numbers and joined values are built here: the producers' own texts live
// in the shared buffer.
char value_text[1024];

Value formatted(const char* format, auto... args)
{
    std::snprintf(value_text, sizeof value_text, format, args...);
    return text_value(value_text);
}

Value number(long n) { return formatted("%ld", n); }

// A value below (or at) its limit between the gold brackets.
Value limited(const char* name, long n, long limit)
{
    if (n > limit)
        return formatted("%s:%ld", name, n);
    return formatted("%c%s:%ld%c", low_open, name, n, low_close);
}

// The group word of "@" lives apart from every value text until the
// markers are written.
char group_word[console_string_buffer_size];

// One pass over the chat text: the rebuilt text goes to out, at most
// capacity bytes; a piece (a copied character or a whole value) that does
// not fit ends the text there, every later piece is dropped too.
struct Expansion {
    char* out;
    std::size_t capacity;
    std::size_t length = 0;
    bool cut = false;
    bool swallowed = false;
    u8 requests = 0;
    std::size_t group_length = 0;

    void put(std::string_view piece)
    {
        if (cut)
            return;
        if (piece.size() > capacity - length) {
            cut = true;
            return;
        }
        std::memcpy(out + length, piece.data(), piece.size());
        length += piece.size();
    }
};

const char* own_name() { return client->name; }

// What the QuakeWorld player aims at and where it stands.
bool qw_aim_position(int number, i16 (&at)[3])
{
    const i16* origin = nullptr;
    if (number >= 10000 && number - 10000 < qw_max_players)
        origin = qw->player_states[number - 10000].origin;
    else if (number >= 0 && number < qw_max_entities)
        origin = qw->entities[number].origin;
    if (origin == nullptr)
        return false;
    std::memcpy(at, origin, sizeof at);
    return true;
}

bool q2_aim_position(int number, i16 (&at)[3])
{
    if (number < 0 || number >= q2_entity_slots)
        return false;
    std::memcpy(at, q2->entities[number].origin, sizeof at);
    return true;
}

// The name of the location mark nearest to an aimed position, or null.
const char* mark_near(bool aimed, const i16 (&at)[3])
{
    if (!aimed)
        return nullptr;
    return location_mark_name(get_nearest_location_number(at[0], at[1], at[2]));
}

// "t" and "T": the aimed object's name and the mark nearest to it.
Value named_with_mark(const char* name, const char* mark)
{
    if (name == nullptr)
        return nothing;
    if (mark == nullptr)
        return formatted("%s", name);
    return formatted("%s at %s", name, mark);
}

// The letters both games read alike.
Value common_value(char letter, bool say_team)
{
    switch (letter) {
    case '%': return text_value("%");
    case 'E': return number(client->death_enemies);
    case 'O': return number(client->death_teammates);
    case 'I': return text_value(client->took_item_long);
    case 'i': return text_value(client->took_item_short);
    case 'j': return text_value(client->took_trigger_item);
    case 'L':
        if (received_packet_time - client->death_time < death_location_seconds)
            return text_value(client->death_location);
        return text_value(get_nearest_location_name());
    case 'd': return text_value(client->death_location != nullptr ? client->death_location : "None");
    case 'l': return text_value(get_nearest_location_name());
    case 'f': return text_value(location_pointing());
    case 'U': return say_team ? text_value("\n") : formatted("\n%s: ", own_name());
    case 'u': return say_team ? formatted("\n(%s): ", own_name()) : formatted("\n%s: ", own_name());
    default: return no_row;
    }
}

// The Quake 2 armour's name: the row of its icon image, else the image
// name.
const char* q2_armor_name(bool long_name)
{
    const long icon = q2->player_state.stats[q2_stat_armor_icon];
    const Model_Names& row = q2_model_names[q2_image_row(icon)];
    if (row.short_name != nullptr)
        return long_name ? row.long_name : row.short_name;
    if (icon < 0 || icon > 255)
        return nullptr;
    return q2_configstring_text(q2_cs_images + icon);
}

Value q2_armor(bool long_name, bool bracket)
{
    const long armor = q2->player_state.stats[q2_stat_armor];
    if (bracket) {
        if (armor <= 0)
            return formatted("%cA:0%c", low_open, low_close);
        const char* name = q2_armor_name(long_name);
        return limited(name != nullptr ? name : "", armor, q2->settings.needed_limits[1]);
    }
    if (!long_name)
        return number(armor);
    if (armor <= 0)
        return text_value("A");
    return text_value(q2_armor_name(true));
}

Value q2_value(char letter, bool bracket, bool say_team)
{
    const i16* stats = q2->player_state.stats;
    switch (letter) {
    case 'h':
    case 'H': {
        const long health = stats[q2_stat_health];
        if (!bracket)
            return number(health);
        return limited(letter == 'h' ? "H" : "Health", health, q2->settings.needed_limits[0]);
    }
    case 'a': return q2_armor(false, bracket);
    case 'A': return q2_armor(true, bracket);
    case 'C':
        if (q2->ctf == 1 && q2->death_tech != 0)
            return text_value(q2_configstring_text(q2->death_tech));
        return nothing;
    case 'c':
        if (q2->ctf == 1 && q2->tech != 0)
            return text_value(q2_configstring_text(q2->tech));
        return nothing;
    case 'P': {
        const long icon = stats[q2_stat_timer_icon];
        const char* image = icon >= 0 && icon <= 255 ? q2_configstring_text(q2_cs_images + icon) : nullptr;
        if (stats[q2_stat_timer] != 0 && image != nullptr)
            return formatted("%s:%d", image, stats[q2_stat_timer]);
        return nothing;
    }
    case 'W': return formatted("%s:%d", get_weapon_name_long(), stats[q2_stat_ammo]);
    case 'w': return formatted("%s:%d", get_weapon_name_short(), stats[q2_stat_ammo]);
    case 'X':
    case 'x': return text_value(q2_get_pointed_object_name(q2_pointing_entity_nr(false), letter == 'X', false));
    case 'Y': {
        const int aimed = q2_pointing_entity_nr(true);
        if (aimed < 0 || aimed >= q2_entity_slots)
            return nothing;
        return text_value(q2->configstrings[q2_cs_models + q2->entities[aimed].modelindex[0]]);
    }
    case 'T':
    case 't':
    case 'y': {
        const int aimed = q2_pointing_entity_nr(false);
        i16 at[3] = {};
        const char* mark = mark_near(q2_aim_position(aimed, at), at);
        if (letter == 'y')
            return text_value(mark);
        if (aimed < 0)
            return nothing;
        return named_with_mark(q2_get_pointed_object_name(aimed, letter == 'T', false), mark);
    }
    case 'e': return number(q2_enemies_in_vicinity());
    case 'o': return number(q2_teammates_in_vicinity());
    case 'p': return text_value(q2_own_powerups());
    case 'q': return text_value(q2_enemies_with_powerups());
    case 'z': return text_value(q2_get_needed_things());
    case 'J': {
        const u8 slot = client->last_joined_player;
        return text_value(slot == 255 ? nullptr : q2->players[slot].name);
    }
    default: return common_value(letter, say_team);
    }
}

Value qw_value(char letter, bool bracket, bool say_team)
{
    const i32* stats = qw->stats;
    switch (letter) {
    case 'h':
        if (!bracket)
            return number(stats[qw_stat_health]);
        return limited("H", stats[qw_stat_health], qw->settings.needed_limits[0]);
    case 'a': {
        if (!bracket)
            return number(stats[qw_stat_armor]);
        char name[4];
        std::snprintf(name, sizeof name, "%sa", qw_get_armor_type());
        return limited(name, stats[qw_stat_armor], qw->settings.needed_limits[1]);
    }
    case 'A': return text_value(qw_get_armor_type());
    case 'b': return text_value(qw_get_best_weapon(bracket));
    case 'c': {
        const QW_Player* own = qw_own_player();
        if (qw->fortress == 1 && own != nullptr)
            return text_value(qw_identify_tf_class(own->skin));
        return nothing;
    }
    case 'W': return number(stats[qw_stat_ammo]);
    case 'w': {
        // The model number of the weapon in the player's hands.
        const i32 model = stats[qw_stat_weapon];
        const char* name = nullptr;
        if (model >= 1 && model <= qw_max_precache)
            name = qw_model_names[qw->model_rows[model - 1]].short_name;
        return text_value(name != nullptr ? name : "Unknown");
    }
    case 'X':
    case 'x': return text_value(qw_get_pointed_objects_name(qw_pointing_entity_nr(false, true), letter == 'X'));
    case 'Y': {
        const int aimed = qw_pointing_entity_nr(true, true);
        if (aimed < 0 || aimed >= qw_max_entities)
            return nothing;  // nothing, or a player
        const u8 model = qw->entities[aimed].modelindex;
        return text_value(model == 0 ? nullptr : qw->model_names[model - 1]);
    }
    case 'T':
    case 't':
    case 'y': {
        const int aimed = qw_pointing_entity_nr(false, true);
        i16 at[3] = {};
        const char* mark = mark_near(qw_aim_position(aimed, at), at);
        if (letter == 'y')
            return text_value(mark);
        return named_with_mark(qw_get_pointed_objects_name(aimed, letter == 'T'), mark);
    }
    case 'e':
        if (qw->fpd & fpd_no_enemies_near)
            return nothing;
        return number(qw_enemies_in_vicinity());
    case 'o': return number(qw_teammates_in_vicinity());
    case 'p': return text_value(qw_own_powerups());
    case 'q': return text_value(qw_enemies_with_powerups());
    case 'z': return text_value(qw_get_needed_things());
    case 'J': {
        const u8 slot = client->last_joined_player;
        return text_value(slot < qw_max_players ? qw->players[slot].name : nullptr);
    }
    default: return common_value(letter, say_team);
    }
}

u8 request_of(char letter)
{
    switch (letter) {
    case 'n': return request_near;
    case 's': return request_status;
    case '?': return request_reply_status;
    case 'S': return request_fullstatus;
    case '=': return request_reply_fullstatus;
    case 'N': return request_hide_own;
    case '.': return request_centerprint;
    default: return 0;
    }
}

// Reads the whole text into e. The marker letters and the group word are
// gathered even after the text has been cut.
void expand(Expansion& e, const char* text, std::size_t length, bool say_team, bool quake2)
{
    const char token = client->msgcmdtoken;
    std::size_t i = 0;
    while (i < length) {
        if (text[i] != token) {
            e.put(std::string_view(text + i, 1));
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t at = i + 1;
        const bool bracket = at < length && text[at] == '[';
        if (bracket)
            ++at;
        if (at >= length) {
            e.put(std::string_view(text + start, length - start));
            return;
        }
        const char letter = text[at++];
        const std::size_t letter_end = at;
        if (bracket && at < length && text[at] == ']')
            ++at;
        i = at;
        if (const u8 request = request_of(letter)) {
            e.requests |= request;
            continue;
        }
        if (letter == '@') {
            // The word runs to a blank, a line feed or the end; a blank that
            // ends it goes with it.
            std::size_t end = i;
            while (end < length && text[end] != ' ' && text[end] != '\n')
                ++end;
            e.requests |= request_group;
            e.group_length = end - i;
            std::memcpy(group_word, text + i, e.group_length);
            i = end < length && text[end] == ' ' ? end + 1 : end;
            continue;
        }
        if (letter == '#') {
            if (say_team) {
                const char sound[2] = {static_cast<char>(team_marker), static_cast<char>(team_marker_sound)};
                e.put(std::string_view(sound, 2));
            }
            continue;
        }
        if (letter == '!' && !quake2 && debug_mode2 == 1) {
            debug_mode3 = debug_mode3 == 0 ? 1 : 0;
            e.swallowed = true;
            return;
        }
        const Value v = quake2 ? q2_value(letter, bracket, say_team) : qw_value(letter, bracket, say_team);
        if (!v.row) {
            // Not a macro of this game: the token and the letter stay (a
            // closing bracket is then plain text).
            e.put(std::string_view(text + start, letter_end - start));
            i = letter_end;
            continue;
        }
        if (v.text != nullptr)
            e.put(v.text);
    }
}

// The markers of a say_team line, in their fixed order, into out; returns
// their length.
std::size_t write_markers(const Expansion& e, char* out)
{
    struct Row {
        u8 request;
        u8 code;
        int slot;  // -1: no slot byte
    };
    const int own = client->player_num;
    const Row rows[] = {
        {request_near, team_marker_near, own},
        {request_status, team_marker_status, own},
        {request_reply_status, team_marker_reply, client->status_requester},
        {request_fullstatus, team_marker_fullstatus, own},
        {request_reply_fullstatus, team_marker_reply, client->fullstatus_requester},
        {request_hide_own, team_marker_hide_own, own},
        {request_centerprint, team_marker_centerprint, -1},
        {request_group, team_marker_group, own},
    };
    std::size_t n = 0;
    for (const Row& row : rows) {
        if ((e.requests & row.request) == 0)
            continue;
        if (row.request == request_group && e.group_length == 0)
            continue;
        const int slot_byte = row.slot < 0 ? 0 : team_marker_slot_byte(row.slot);
        if (slot_byte < 0)
            continue;
        out[n++] = static_cast<char>(team_marker);
        out[n++] = static_cast<char>(row.code);
        if (row.slot >= 0)
            out[n++] = static_cast<char>(slot_byte);
        if (row.request == request_group) {
            std::memcpy(out + n, group_word, e.group_length);
            n += e.group_length;
        }
    }
    return n;
}

char* leave_out()
{
    print_to_client(client, "say too long for the packet, not sent\n", print_kind_proxy);
    return nullptr;
}

} // namespace

int team_marker_slot_byte(int slot)
{
    if (slot < 0 || slot > 190)
        return -1;
    return 0x41 + slot;
}

std::size_t say_room_in_packet(std::size_t written_length, std::size_t still_to_read, std::size_t text_length)
{
    const std::size_t floor = text_length + 2;
    const std::size_t taken = written_length + still_to_read + 2;  // code byte and NUL
    const std::size_t room = taken < static_cast<std::size_t>(max_datagram_out) ? max_datagram_out - taken : 0;
    return room > floor ? room : floor;
}

char* expand_say_command(const char* text, std::size_t length, bool say_team, std::size_t head_length)
{
    const std::size_t limit = say_command_room < say_room_unlimited ? say_command_room : say_room_unlimited;
    // The text, its markers and the closing quote behind the head.
    if (head_length + 1 > limit)
        return leave_out();
    char* const out = console_string_buffer + head_length;
    const bool quake2 = client->game == 1;
    const bool macros = client->settings.messagecommands == 1 && (quake2 ? q2 != nullptr : qw != nullptr);

    Expansion e{out, limit - head_length - 1};
    if (!macros) {
        e.put(std::string_view(text, length));
    } else {
        expand(e, text, length, say_team, quake2);
        if (e.swallowed)
            return nullptr;
    }
    // At most 3 bytes for each of seven markers and the group word.
    static char markers[3 * 8 + console_string_buffer_size];
    const std::size_t marker_length = say_team && macros ? write_markers(e, markers) : 0;
    if (e.cut || head_length + e.length + marker_length + 1 > limit) {
        // Once more with the room the markers leave, so the text is cut at
        // a whole macro.
        if (head_length + marker_length + 1 > limit)
            return leave_out();
        Expansion again{out, limit - head_length - marker_length - 1};
        if (macros)
            expand(again, text, length, say_team, quake2);
        else
            again.put(std::string_view(text, length));
        e = again;
    }
    std::memcpy(out + e.length, markers, marker_length);
    const std::size_t end = head_length + e.length + marker_length;
    console_string_buffer[end] = 0;
    if (char* easy = dididuvu(console_string_buffer, client->game, false, false, say_team)) {
        const std::size_t n = std::strlen(easy);
        if (n + 1 > limit || n + 1 >= easy_string_size)
            return leave_out();
        easy[n] = '"';
        easy[n + 1] = 0;
        return easy;
    }
    console_string_buffer[end] = '"';
    console_string_buffer[end + 1] = 0;
    return console_string_buffer;
}
