#include "quakeworld/server_messages.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/queues.h"
#include "core/userinfo.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "messaging/locations.h"
#include "menu/proxy_link.h"
#include "menu/proxy_world.h"
#include "quakeworld/client_messages.h"
#include "quakeworld/entities.h"
#include "quakeworld/game_data.h"
#include "commands/connection_commands.h"
#include "commands/dispatcher.h"
#include "messaging/pointing.h"
#include "messaging/triggers.h"
#include "quakeworld/players.h"
#include "quakeworld/prints.h"

namespace {

enum Svc : int {
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_sound = 6,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverdata = 11,
    svc_lightstyle = 12,
    svc_updatefrags = 14,
    svc_stopsound = 16,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    svc_smallkick = 34,
    svc_bigkick = 35,
    svc_updateping = 36,
    svc_updateentertime = 37,
    svc_updatestatlong = 38,
    svc_muzzleflash = 39,
    svc_updateuserinfo = 40,
    svc_download = 41,
    svc_playerinfo = 42,
    svc_nails = 43,
    svc_chokecount = 44,
    svc_modellist = 45,
    svc_soundlist = 46,
    svc_packetentities = 47,
    svc_deltapacketentities = 48,
    svc_maxspeed = 49,
    svc_entgravity = 50,
    svc_setinfo = 51,
    svc_serverinfo = 52,
    svc_updatepl = 53,
};

// Messages of a fixed length whose bytes pass unchanged, unless the setting
// that the filter names is off (the message is then dropped).
enum class Keep : u8 { always, unless_damagefilter, if_staticsound, if_cdtracks, if_muzzleflash };
struct Fixed_Message {
    u8 code;
    u8 length;
    Keep keep;
};
constexpr Fixed_Message fixed_messages[] = {
    {svc_nop, 1, Keep::always},
    {svc_setangle, 4, Keep::always},
    {svc_stopsound, 3, Keep::always},
    {svc_damage, 9, Keep::unless_damagefilter},
    {svc_spawnstatic, 14, Keep::always},
    {svc_setpause, 2, Keep::always},
    {svc_killedmonster, 1, Keep::always},
    {svc_foundsecret, 1, Keep::always},
    {svc_spawnstaticsound, 10, Keep::if_staticsound},
    {svc_cdtrack, 2, Keep::if_cdtracks},
    {svc_sellscreen, 1, Keep::always},
    {svc_smallkick, 1, Keep::always},
    {svc_bigkick, 1, Keep::always},
    {svc_updateping, 4, Keep::always},
    {svc_updateentertime, 6, Keep::always},
    {svc_muzzleflash, 3, Keep::if_muzzleflash},
    {svc_chokecount, 2, Keep::always},
    {svc_maxspeed, 5, Keep::always},
    {svc_entgravity, 5, Keep::always},
    {svc_updatepl, 3, Keep::always},
};

constexpr std::array<Fixed_Message, 256> make_fixed_table()
{
    std::array<Fixed_Message, 256> t{};
    for (const Fixed_Message& m : fixed_messages)
        t[m.code] = m;
    return t;
}
constexpr std::array<Fixed_Message, 256> fixed_table = make_fixed_table();

bool keep_fixed(Keep keep)
{
    const QW_Settings& s = qw->settings;
    switch (keep) {
    case Keep::always: return true;
    case Keep::unless_damagefilter: return !s.damagefilter;
    case Keep::if_staticsound: return s.staticsound != 0;
    case Keep::if_cdtracks: return s.cdtracks != 0;
    case Keep::if_muzzleflash: return s.muzzleflash != 0;
    }
    return true;
}

// Temp-entity lengths by type (0 = unknown type).
constexpr u8 temp_entity_lengths[14] = {8, 8, 9, 8, 8, 16, 16, 8, 8, 16, 8, 8, 9, 8};

struct Packet_State {
    const u8* data;
    u32 sequence;
    bool pickup;
    // The code of a message the analyser cannot read (-1: none): a
    // protocol or an extension this proxy does not speak.
    int unreadable = -1;
    // The protocol of a serverdata that is not the plain one (0: none).
    u32 protocol = 0;
    // The player's polyblend filter, read once for the packet's player
    // records (the settings lie far from what a record writes).
    bool polyblendfilter = false;
    // The players the packet's records named so far.
    u32 seen_players = 0;
    // A message that cannot be read or does not fit ends the packet here,
    // after the messages read before it in the same call.
    bool ended = false;
};

void copy_message(const Message_Reader& r, Message_Writer& w, std::size_t start)
{
    w.write_data(r.data() + start, r.position() - start);
}

void server_disconnect()
{
    print_to_client(client, "disconnected!\n", print_kind_proxy);
    return_to_proxy_world();
    client_state = CLIENT_CONNECTED;
}

bool sound_message(Message_Reader& r, Message_Writer& w, Packet_State& ps, std::size_t start)
{
    int header = r.read_ushort();
    if (header & 0x8000)
        r.read_byte();
    if (header & 0x4000)
        r.read_byte();
    int sound = r.read_byte();
    r.skip(6);
    if (r.bad())
        return false;
    int entity = (header >> 3) & 0x3FF;
    int channel = header & 7;
    if (client->settings.tooktrigger && channel == 3 && entity - 1 == client->player_num) {
        for (int i = qw_sound_first_pickup; i <= qw_sound_last_pickup; ++i)
            if (qw->internal_sounds[i] != qw_no_entry && qw->internal_sounds[i] == sound)
                ps.pickup = true;
    }
    copy_message(r, w, start);
    return true;
}

// The plain protocol this proxy reads; a serverdata of any other (a
// server's extended protocol) opens a stream it cannot follow.
constexpr u32 qw_protocol = 28;

bool serverdata_message(Message_Reader& r, Message_Writer& w, Packet_State& ps, std::size_t start)
{
    const u32 protocol = static_cast<u32>(r.read_long());
    if (r.bad())
        return false;
    if (protocol != qw_protocol) {
        ps.unreadable = svc_serverdata;
        ps.protocol = protocol;
        return false;
    }
    r.skip(4);
    std::string_view gamedir = r.read_string();
    int player = r.read_byte();
    r.read_string();
    r.skip(40);
    if (r.bad())
        return false;
    copy_message(r, w, start);
    std::size_t n = gamedir.size() < sizeof client->gamedir - 1 ? gamedir.size() : sizeof client->gamedir - 1;
    std::memcpy(client->gamedir, gamedir.data(), n);
    client->gamedir[n] = 0;
    qw->gamedir_path_safe = n == gamedir.size() && qw_path_part_safe(gamedir) ? 1 : 0;
    qw->fortress = std::strcmp(client->gamedir, "fortress") == 0 ? 1 : 0;
    qw->spectator = (player & 0x80) ? 1 : 0;
    client->player_num = static_cast<u16>(player & 0x7F);
    client->in_menu_map = 0;
    client->world_from_above = 1;
    // The map-start trigger belongs to the first "begin" of this map.
    client->map_started = 0;
    qw_init_game_data(client);
    if (qw->settings.gllego != 0) {
        char line[40];
        std::snprintf(line, sizeof line, "gl_max_size %d\n", qw->settings.gllego);
        print_to_client(client, line, print_kind_stufftext);
    }
    return true;
}

bool temp_entity_message(Message_Reader& r, Message_Writer& w, std::size_t start)
{
    r.read_byte();
    int type = r.read_byte();
    if (r.bad() || type > 13)
        return false;
    r.skip(static_cast<std::size_t>(temp_entity_lengths[type] - 2));
    if (r.bad())
        return false;
    if (type != 3) {
        copy_message(r, w, start);
        return true;
    }
    // An explosion follows the client's explosion style; a style beyond the
    // names counts as the normal one.
    int style = qw->settings.explosion_style;
    if (style >= qw_explosion_styles)
        style = 0;
    const u8* coordinates = r.data() + start + 2;
    u8 sound = qw->internal_sounds[qw_sound_explosion];
    if (style != 0 && style != 2 && sound != qw_no_entry) {
        u8 record[10];
        Message_Writer s(record, sizeof record);
        s.write_byte(svc_sound);
        s.write_short(0);
        s.write_byte(sound);
        s.write_data(coordinates, 6);
        add_to_client(client, record, static_cast<u16>(s.size()));
    }
    w.write_byte(svc_temp_entity);
    if (style == 8) {
        w.write_byte(12);
        w.write_byte(255);
    } else {
        w.write_byte(qw_explosions_table[style]);
    }
    w.write_data(coordinates, 6);
    return true;
}

bool centerprint_message(Message_Reader& r, Message_Writer& w, std::size_t start)
{
    r.read_byte();
    std::string_view text = r.read_string();
    if (r.bad())
        return false;
    if (client->client_is_proxy == 1) {
        if (!client->settings.filtercenterprint)
            copy_message(r, w, start);
        return true;
    }
    own_free(&client->centerprint_text);
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = 0;
    }
    client->centerprint_text = copy;
    client->centerprint_time = received_packet_time;
    client->hud_time = 0;
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    client->centerprint_lines = static_cast<u8>(lines > 255 ? 255 : lines);
    client->centerprint_length = static_cast<u32>(text.size());
    return true;
}

// The bytes of a player record after its origin and frame but for the
// move, by the record's first nine flag bits: the msec byte (bit 0), a
// short for each velocity (bits 2 to 4), a byte each for the model, the
// skin, the effects and the weapon frame (bits 5 to 8). Bit 1, the move,
// counts nothing here. One look-up in place of a count of bits, which is a
// call to the runtime on a processor the build cannot assume has the
// instruction.
constexpr std::array<u8, 512> make_record_lengths()
{
    std::array<u8, 512> t{};
    for (unsigned flags = 0; flags < t.size(); ++flags) {
        unsigned n = flags & 0x01;
        for (unsigned bit = 2; bit <= 4; ++bit)
            n += 2 * ((flags >> bit) & 1);
        for (unsigned bit = 5; bit <= 8; ++bit)
            n += (flags >> bit) & 1;
        t[flags] = static_cast<u8>(n);
    }
    return t;
}
constexpr std::array<u8, 512> record_lengths = make_record_lengths();

// One player record, read into the player's slot (and the own player's
// origin into the profile), a death or a respawn triggered. A packet holds
// one for every player in view, so this is the analyser's busiest reading:
// see playerinfo_messages. False for a record that runs past the packet,
// which leaves the slot as it was. `clear_effects` is set when the
// polyblend filter clears the record's effects byte: where it stands,
// counted back from the record's end (0: nothing to clear). The profile,
// its game block and the own slot come from the caller, read once for the
// run: a byte stored through any pointer could otherwise be the global
// pointers themselves, loaded again for every record. The players seen
// reach the game block at the end of the run, or before a death counts
// them.
[[gnu::always_inline]] inline bool read_player_record(Message_Reader& r, u32& seen_players,
                                                      const bool polyblendfilter, std::size_t& clear_effects,
                                                      Client_Profile* const profile, QW_Game_Data* const data,
                                                      const int own_slot)
{
    // The part every record has (code, slot, flags, origin, frame) in one
    // read; a reader over that copy, whose length the compiler knows, reads
    // its fields without a test each.
    u8 head[11];
    if (!r.read_data(head, sizeof head))
        return false;
    Message_Reader h(head, sizeof head);
    h.read_byte();
    const int slot = h.read_byte();
    const int flags = h.read_ushort();
    // Three values, not an array: stored one by one below, where a copy of
    // the array would read back as one load what was just written as three.
    const i16 x = static_cast<i16>(h.read_short());
    const i16 y = static_cast<i16>(h.read_short());
    const i16 z = static_cast<i16>(h.read_short());
    const int frame = h.read_byte();
    // The rest of the record, its length from the flags and tested once:
    // the msec byte, the move (its length from its own flags, its first
    // byte), a short for each velocity, then a byte each for the model, the
    // skin, the effects and the weapon frame.
    //
    // The record's end is where the next record's reading starts, so these
    // few steps are what a run of records waits for, record after record.
    // The move's first byte stands after the msec byte when there is one:
    // both places are read before the flags say which, so that reading it
    // does not wait for the flags.
    std::size_t move = 0;
    if (flags & 0x02) {
        const int at_start = r.peek_byte(0);
        const int after_msec = r.peek_byte(1);
        const int move_flags = (flags & 0x01) ? after_msec : at_start;
        if (move_flags < 0)
            return false;
        move = qw_move_lengths[static_cast<std::size_t>(move_flags)];
    }
    const std::size_t length = record_lengths[static_cast<std::size_t>(flags & 0x1FF)] + move;
    const u8* const rest = r.skip(length);
    if (rest == nullptr)
        return false;
    // The model and the effects, the only fields of the rest the relay
    // reads, at their places among the last bytes.
    int model = 0;
    int effects = 0;
    if (flags & (0x20 | 0x80)) {
        // The last bytes alone: the table by bits 5 to 8 only.
        const std::size_t bytes = record_lengths[static_cast<std::size_t>(flags & 0x1E0)];
        Message_Reader t(rest, length);
        t.seek(length - bytes);
        if (flags & 0x20)
            model = t.read_byte();
        if (flags & 0x40)
            t.read_byte();
        if (flags & 0x80)
            effects = t.read_byte();
    }

    if (slot >= qw_max_players)
        return true;  // no slot of the table: forwarded, not recorded
    QW_Player_State& p = data->player_states[slot];
    const bool own = slot == own_slot;
    seen_players |= u32{1} << slot;
    p.origin[0] = x;
    p.origin[1] = y;
    p.origin[2] = z;
    p.frame = static_cast<u8>(frame);
    if (own) {
        profile->origin[0] = x;
        profile->origin[1] = y;
        profile->origin[2] = z;
    }
    p.modelindex = static_cast<u8>(model);
    if (flags & 0x200) {
        if (own && p.dead == 0) {
            // The death counts the players seen so far.
            data->seen_players = seen_players;
            const bool flag_carrier = (qw->stats[qw_stat_items] & 0x60000) != 0 || p.effects == 8;
            if (qw->fortress == 1 && client->settings.flagtrigger && flag_carrier)
                call_team_alias("f_flaglost\n");
            else if (client->settings.deathtrigger)
                call_team_alias("f_death\n");
            p.dead = 1;
            set_death_location(client, get_nearest_location_name());
            client->death_time = received_packet_time;
            client->death_teammates = qw_teammates_in_vicinity();
            client->death_enemies = qw_enemies_in_vicinity();
        } else {
            p.dead = 1;
        }
    } else {
        if (own && p.dead == 1 && client->settings.respawntrigger)
            call_team_alias("f_respawn\n");
        p.dead = 0;
    }
    p.effects = static_cast<u8>(effects);
    // The effects byte is followed by the weapon frame's, if any.
    if (own && polyblendfilter && (flags & 0x80))
        clear_effects = 1 + ((flags >> 8) & 1);
    return true;
}

// The player records of a packet, which stand one after the other: read
// through a copy of the packet's reader that the compiler keeps in
// registers (the original lives in memory, and every byte stored into a
// player's slot would make it load its position again). They pass
// unchanged but for the own effects under the polyblend filter, so the run
// is written at once where it ends, or where such a byte is to be cleared.
// A record that cannot be read or does not fit ends the packet, as any
// other message; the records before it stay. One that does not fit is
// still read into its slot: the server sent it, only the client misses it.
bool playerinfo_messages(Message_Reader& reader, Message_Writer& writer, Packet_State& state)
{
    Message_Reader r = reader;
    u32 seen_players = state.seen_players;
    const bool polyblendfilter = state.polyblendfilter;
    Client_Profile* const profile = client;
    QW_Game_Data* const data = qw;
    const int own_slot = profile->player_num;
    // The run is written as it stands in the packet: a record fits when the
    // run up to its end does.
    const std::size_t run_start = r.position();
    const std::size_t room = writer.room();
    // The part of the run written already, and the end of its last record
    // that was read and fits.
    std::size_t written = run_start;
    std::size_t kept = run_start;
    bool ended = false;
    do {
        std::size_t clear_effects = 0;
        if (!read_player_record(r, seen_players, polyblendfilter, clear_effects, profile, data, own_slot)) {
            ended = true;
            break;
        }
        const std::size_t end = r.position();
        if (end - run_start > room) {
            ended = true;
            break;
        }
        kept = end;
        if (clear_effects != 0) {
            // The run up to here fits: the byte cleared is one just written.
            if (!writer.write_data(r.data() + written, end - written)) {
                state.seen_players = seen_players;
                data->seen_players = seen_players;
                return false;
            }
            writer.data()[writer.size() - clear_effects] = 0;
            written = end;
        }
    } while (r.peek_byte() == svc_playerinfo);
    state.seen_players = seen_players;
    data->seen_players = seen_players;
    if (kept > written && !writer.write_data(r.data() + written, kept - written))
        return false;
    if (kept == run_start)
        return false;  // the first record: nothing of the run stays
    // The caller goes on after the last record kept, or ends the packet
    // there.
    reader.seek(kept);
    state.ended = ended;
    return true;
}

bool userinfo_message(Message_Reader& r, Message_Writer& w, std::size_t start)
{
    r.read_byte();
    int slot = r.read_byte();
    i32 user_id = r.read_long();
    std::string_view info = r.read_string();
    if (r.bad())
        return false;
    if (slot >= qw_max_players) {
        copy_message(r, w, start);
        return true;
    }
    qw_cleanup_player(client, slot);
    // The reader found the text's NUL: the view ends right before it.
    const char* rebuilt = qw_analyse_player_info(slot, info.data());
    w.write_byte(svc_updateuserinfo);
    w.write_byte(slot);
    w.write_long(user_id);
    w.write_string(rebuilt);
    return true;
}

void cut_copy(char* out, std::string_view text)
{
    std::size_t n = text.size() < 128 ? text.size() : 128;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

bool setinfo_message(Message_Reader& r, Message_Writer& w, std::size_t start)
{
    r.read_byte();
    int slot = r.read_byte();
    std::string_view key = r.read_string();
    std::string_view value = r.read_string();
    if (r.bad())
        return false;
    char info_variable[129];
    char info_value[129];
    cut_copy(info_variable, key);
    cut_copy(info_value, value);
    const char* result = change_qw_player_value(slot, info_variable, info_value);
    if (result == info_value) {
        copy_message(r, w, start);
    } else {
        w.write_byte(svc_setinfo);
        w.write_byte(slot);
        w.write_string(info_variable);
        w.write_string(result);
    }
    return true;
}

bool lightstyle_message(Message_Reader& r, Message_Writer& w, std::size_t start)
{
    r.read_byte();
    int style = r.read_byte();
    std::string_view text = r.read_string();
    if (r.bad())
        return false;
    char*& stored = qw->lightstyles[style];
    own_free(&stored);
    if (!text.empty()) {
        stored = static_cast<char*>(std::malloc(text.size() + 1));
        if (stored != nullptr) {
            std::memcpy(stored, text.data(), text.size());
            stored[text.size()] = 0;
        }
    }
    copy_message(r, w, start);
    return true;
}

// One message at the reader; false ends the packet.
bool server_message(Message_Reader& r, Message_Writer& w, Packet_State& ps)
{
    const std::size_t start = r.position();
    const int code = r.peek_byte();
    const Fixed_Message& fixed = fixed_table[static_cast<std::size_t>(code)];
    if (fixed.length != 0) {
        if (!r.skip(fixed.length))
            return false;
        if (keep_fixed(fixed.keep))
            copy_message(r, w, start);
        return true;
    }
    switch (code) {
    case svc_disconnect:
        r.read_byte();
        if (client->state == CLIENT_DISCONNECTING_PROXY)
            copy_message(r, w, start);
        else
            server_disconnect();
        return true;
    case svc_updatestat: {
        r.read_byte();
        int stat = r.read_byte();
        int value = r.read_byte();
        if (r.bad())
            return false;
        w.write_byte(code);
        w.write_byte(stat);
        w.write_byte(qw_analyse_state(stat, value) & 0xFF);
        return true;
    }
    case svc_updatestatlong: {
        r.read_byte();
        int stat = r.read_byte();
        i32 value = r.read_long();
        if (r.bad())
            return false;
        w.write_byte(code);
        w.write_byte(stat);
        w.write_long(qw_analyse_state(stat, value));
        return true;
    }
    case svc_sound:
        r.read_byte();
        return sound_message(r, w, ps, start);
    case svc_print: {
        // A run too long to be joined whole is no line the chat analysis,
        // the frag statistics or the triggers read (a server's long
        // listing): it goes on as the server sent it.
        int level = 0;
        const bool whole = join_print_run(r, level);
        if (r.bad())
            return false;
        if (!whole) {
            copy_message(r, w, start);
            return true;
        }
        const char* text = analyse_joined_print(level);
        if (text != nullptr && text[0] != 0) {
            w.write_byte(code);
            w.write_byte(level);
            w.write_string(text);
        }
        return true;
    }
    case svc_stufftext: {
        const char* text = qw_analyse_stuffed(r);
        if (r.bad())
            return false;
        if (text != nullptr) {
            w.write_byte(code);
            w.write_string(text);
        }
        return true;
    }
    case svc_serverdata:
        r.read_byte();
        return serverdata_message(r, w, ps, start);
    case svc_lightstyle:
        return lightstyle_message(r, w, start);
    case svc_updatefrags: {
        r.read_byte();
        int slot = r.read_byte();
        int frags = r.read_short();
        if (r.bad())
            return false;
        if (slot < qw_max_players)
            qw->players[slot].frags = static_cast<i16>(frags);
        copy_message(r, w, start);
        return true;
    }
    case svc_spawnbaseline: {
        r.read_byte();
        int entity = r.read_ushort();
        QW_Entity baseline;
        qw_read_baseline(r, baseline);
        if (r.bad())
            return false;
        if (entity < qw_max_entities)
            qw->baselines[entity] = baseline;
        copy_message(r, w, start);
        return true;
    }
    case svc_temp_entity:
        if (temp_entity_message(r, w, start))
            return true;
        if (!r.bad())
            ps.unreadable = code;  // a type beyond the game's
        return false;
    case svc_centerprint:
        return centerprint_message(r, w, start);
    case svc_intermission:
        if (!r.skip(10))
            return false;
        copy_message(r, w, start);
        print_to_client(client, "f_mapend\n", print_kind_stufftext);
        // The frag list: the shared buffer, which the dispatcher empties,
        // is an argument that keeps it silent when nobody has statistics.
        if (client->settings.autolistfrags)
            execute_command(148, buffer);
        return true;
    case svc_finale:
        r.read_byte();
        r.read_string();
        if (r.bad())
            return false;
        copy_message(r, w, start);
        return true;
    case svc_updateuserinfo:
        return userinfo_message(r, w, start);
    case svc_download: {
        r.read_byte();
        int size = r.read_ushort();
        r.read_byte();
        if (size != 0xFFFF)
            r.skip(static_cast<std::size_t>(size));
        if (r.bad())
            return false;
        copy_message(r, w, start);
        return true;
    }
    case svc_playerinfo:
        return playerinfo_messages(r, w, ps);
    case svc_nails: {
        r.read_byte();
        int count = r.read_byte();
        r.skip(static_cast<std::size_t>(count) * 6);
        if (r.bad())
            return false;
        copy_message(r, w, start);
        return true;
    }
    case svc_modellist:
        return qw_model_list(r, w);
    case svc_soundlist:
        return qw_sound_list(r, w);
    case svc_packetentities:
    case svc_deltapacketentities:
        return qw_entity_list(r, w, code == svc_deltapacketentities, ps.sequence);
    case svc_setinfo:
        return setinfo_message(r, w, start);
    case svc_serverinfo: {
        r.read_byte();
        std::string_view key = r.read_string();
        std::string_view value = r.read_string();
        if (r.bad())
            return false;
        // The client is to expect no protocol extensions (see userinfo.h).
        if (key != qw_extensions_key)
            copy_message(r, w, start);
        qw_analyse_serverinfo(key, value, false);
        return true;
    }
    case 0x7A:
    case 0x7B:
    case 0x7E:
    case 0x7F:
        return link_server_message(code, r, w);
    default:
        ps.unreadable = code;
        return false;
    }
}

// The server sent a message this proxy cannot read: the rest of its
// packets could not be followed either. The player is told, and leaves the
// server for the proxy's world as by .disconnect; the operator learns the
// message code.
void leave_unreadable_server(int code, u32 protocol)
{
    const char* address = ip_to_text(client->server_addr.sin_addr.s_addr);
    const int port = ntohs(client->server_addr.sin_port);
    const int id = static_cast<int>(client->client_id);
    if (protocol != 0)
        console_print(console_out,
                      "QW Proxy - server %s:%d sent serverdata of protocol %u, which this proxy cannot read: client %d "
                      "leaves it\n",
                      address, port, static_cast<unsigned>(protocol), id);
    else
        console_print(console_out,
                      "QW Proxy - server %s:%d sent message code %d, which this proxy cannot read: client %d leaves it\n",
                      address, port, code, id);
    print_to_client(client, "the server speaks a protocol this proxy cannot read\n", print_kind_proxy);
    leave_server_for_proxy();
}

} // namespace

i32 qw_analyse_state(int stat, i32 value)
{
    if (stat == qw_stat_items) {
        constexpr i32 powerups = 0x400000 | 0x100000 | 0x80000;
        if (qw->settings.autoreport && (value & powerups & ~qw->stats[qw_stat_items]) != 0)
            call_team_alias("f_team\n");
        qw->stats[qw_stat_items] = value;
        return qw->settings.polyblendfilter ? value & ~powerups : value;
    }
    if (stat >= 0 && stat < qw_max_stats)
        qw->stats[stat] = value;
    return value;
}

void qw_analyse_server_data(const u8* data, std::size_t length)
{
    if (client == nullptr || qw == nullptr)
        return;
    Message_Reader r(data, length);
    Packet_State ps{data, static_cast<u32>(r.read_long()), false};
    ps.polyblendfilter = qw->settings.polyblendfilter != 0;
    qw->seen_players = 0;
    r.seek(8);
    Message_Writer w(client->packet, packet_size, client->packet_length);
    while (!r.at_end() && !r.bad()) {
        const std::size_t written = w.size();
        if (!server_message(r, w, ps) || r.bad() || w.overflowed()) {
            // Nothing of a message that could not be read or did not fit.
            w.truncate(written);
            break;
        }
        if (ps.ended)
            break;
    }
    client->packet_length = static_cast<u16>(w.size());

    if (qw->skins_changed == 1 && client->in_game == 1) {
        qw_check_all_skins();
        qw->skins_changed = 0;
    }
    if (qw->colors_changed == 1 && client->in_game == 1) {
        qw_check_all_colors();
        qw->colors_changed = 0;
    }
    if (ps.pickup)
        qw_check_frame_difference();
    if (ps.unreadable >= 0)
        leave_unreadable_server(ps.unreadable, ps.protocol);
}
