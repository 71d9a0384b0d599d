#include "quake2/server_messages.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "commands/stuffed_commands.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/message.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/proxy_link.h"
#include "menu/proxy_world.h"
#include "quakeworld/prints.h"
#include "messaging/chat.h"
#include "messaging/pointing.h"
#include "messaging/statistics.h"
#include "messaging/triggers.h"
#include "quake2/configstrings.h"
#include "quake2/demos.h"
#include "quake2/observers.h"
#include "quake2/game_data.h"
#include "quake2/entity_codec.h"
#include "quake2/entity_filters.h"
#include "quake2/message_lengths.h"
#include "quake2/player_state.h"
#include "quake2/temp_entities.h"

namespace {

enum class Step { next, stop };

// The state of one packet's analysis: the reader over the received
// datagram and the writer into the client's packet.
struct Analysis {
    Message_Reader& r;
    Message_Writer& w;
    u8* data;
    std::size_t start;  // where the current message begins
};

// The current message from its code byte to the reader, unchanged.
void copy_message(Analysis& a)
{
    a.w.write_data(a.data + a.start, a.r.position() - a.start);
}

// A sound on the item channel of the own player's entity came in this
// packet: the took detection runs at its end.
bool took_sound_seen = false;

Step temp_entity(Analysis& a)
{
    const int type = a.r.read_byte();
    int steam_id = 0;
    if (type == q2_te_steam) {
        const std::size_t at = a.r.position();
        steam_id = a.r.read_short();
        a.r.seek(at);
    }
    if (a.r.bad())
        return Step::stop;
    const int length = q2_temp_entity_length(type, steam_id);
    if (length == 0) {
        // An unknown type: the code and type bytes go on, the rest of the
        // packet does not.
        copy_message(a);
        return Step::stop;
    }
    a.r.seek(a.start);
    const u8* m = a.r.skip(static_cast<std::size_t>(length));
    if (m == nullptr)
        return Step::stop;

    const Q2_Settings& s = q2->settings;
    if (s.bloodfilter == 1 && (q2->server_flags & q2_flag_no_blood_filter) == 0
        && (type == q2_te_blood || type == q2_te_greenblood || type == q2_te_moreblood))
        return Step::next;

    const bool rocket = type == q2_te_rocket_explosion || type == q2_te_rocket_explosion_water;
    // Without the proxy's explosion sound on this map the server's
    // explosion stays, with its own sound.
    if (rocket && (q2->server_flags & q2_flag_no_effect_filter) == 0 && (s.explosion_style == 1 || s.explosion_style == 2)
        && q2->explosion_sound != 0) {
        const u8* position = m + 2;
        if (s.explosion_style == 1) {
            a.w.write_byte(q2_svc_temp_entity);
            a.w.write_byte(q2_te_moreblood);
            a.w.write_data(position, 6);
            a.w.write_byte(0x8F);
        } else {
            a.w.write_byte(q2_svc_temp_entity);
            a.w.write_byte(q2_te_teleport_effect);
            a.w.write_data(position, 6);
        }
        a.w.write_byte(q2_svc_sound);
        a.w.write_byte(4);  // position only
        a.w.write_byte(q2->explosion_sound);
        a.w.write_data(position, 6);
        return Step::next;
    }
    copy_message(a);
    return Step::next;
}

Step sound(Analysis& a)
{
    const int flags = a.r.read_byte();
    a.r.read_byte();  // sound number
    if (flags & 0x01)
        a.r.read_byte();  // volume
    if (flags & 0x02)
        a.r.read_byte();  // attenuation
    if (flags & 0x10)
        a.r.read_byte();  // offset
    if (flags & 0x08) {
        const int entity_channel = a.r.read_short() & 0xFFFF;  // entity and channel
        if ((entity_channel & 7) == 3 && (entity_channel >> 3) == client->player_num + 1)
            took_sound_seen = true;
    }
    if (flags & 0x04)
        a.r.skip(6);  // position
    if (a.r.bad())
        return Step::stop;
    copy_message(a);
    return Step::next;
}

// A run of prints of one level, joined up to its line feed, goes to the
// chat analysis, the frag statistics or the triggers as one line; the
// client gets the text they give back (a rebuilt chat line at level 2).
// A run too long to be joined whole is no line those read (a server's long
// listing, not a chat or a death): it goes on as the server sent it.
Step print(Analysis& a)
{
    a.r.seek(a.start);
    int level = 0;
    const bool whole = join_print_run(a.r, level);
    if (a.r.bad())
        return Step::stop;
    if (!whole) {
        copy_message(a);
        return Step::next;
    }
    const char* out = analyse_joined_print(level);
    if (out != nullptr && out[0] != 0) {
        a.w.write_byte(q2_svc_print);
        a.w.write_byte(level);
        a.w.write_string(out);
    }
    return Step::next;
}

Step stufftext(Analysis& a)
{
    std::string_view text = a.r.read_string();
    if (a.r.bad())
        return Step::stop;
    q2_analyse_stuffed(text.data());  // the text is NUL-terminated in the datagram
    // A server's own map change ("gamemap") sends these texts and no
    // reconnect message: the observers must sign on again.
    if (text.starts_with("changing") || text.starts_with("reconnect")) {
        q2->map_change_seen = 1;
        if (q2->observed) {
            client->in_game = 0;
            q2->map_changed = 1;
        }
    }
    if (!write_stufftext_without_dot_commands(a.w, q2_svc_stufftext, text.data()))
        copy_message(a);
    return Step::next;
}

Step layout(Analysis& a)
{
    std::string_view text = a.r.read_string();
    if (a.r.bad())
        return Step::stop;
    if (client->client_is_proxy == 0) {
        own_free(&client->layout_text);
        client->layout_text = own_strdup(text.data());
        client->hud_time -= 1;  // the proxy's own layout goes at the next check
        if (client->layout_wanted == 0)
            copy_message(a);
    } else {
        copy_message(a);
    }
    return Step::next;
}

Step centerprint(Analysis& a)
{
    std::string_view text = a.r.read_string();
    if (a.r.bad())
        return Step::stop;
    if (client->client_is_proxy == 0 && client->menu_on == 1) {
        // The menu covers the screen: the text waits for the proxy's own
        // screen.
        own_free(&client->centerprint_text);
        client->centerprint_text = own_strdup(text.data());
        client->centerprint_time = received_packet_time;
        u8 lines = 0;
        for (char c : text)
            if (c == '\n')
                ++lines;
        client->centerprint_lines = lines;
        client->centerprint_length = static_cast<u32>(text.size());
        client->hud_time = 0;
    } else if (client->settings.filtercenterprint == 0) {
        copy_message(a);
    }
    return Step::next;
}

void server_dropped_client()
{
    print_to_client(client, "disconnected!\n", print_kind_proxy);
    return_to_proxy_world();
}

bool prefix(const char* text, const char* p) { return std::strncmp(text, p, std::strlen(p)) == 0; }

void detect_modification()
{
    Client_Profile* c = client;
    const bool tell = c->client_is_proxy == 0;
    q2->ra2 = prefix(c->gamedir, "arena") ? 1 : 0;
    q2->ctf = prefix(c->gamedir, "ctf") ? 1 : 0;
    q2->weapons_factory = prefix(c->gamedir, "wf") ? 1 : 0;
    q2->teamplay_by_model = (prefix(c->gamedir, "battle") || prefix(c->gamedir, "action")) ? 1 : 0;
    if (!tell)
        return;
    if (q2->ra2) {
        print_to_client(c, "RA2 detected - checking name ...\n", print_kind_proxy);
        // The userinfo again, so that the name passes the Rocket Arena 2
        // rules; stored in quotes, sent without them.
        u8 message[sizeof c->userinfo + 2];
        Message_Writer w(message, sizeof message);
        w.write_byte(3);
        std::string_view info(c->userinfo);
        if (info.size() >= 2 && info.front() == '"' && info.back() == '"')
            info = info.substr(1, info.size() - 2);
        // A byte that would become a zero is left out: it would end the
        // text early and the server would read the rest as messages.
        for (char ch : info)
            if ((static_cast<u8>(ch) & 0x7F) != 0)
                w.write_byte(static_cast<u8>(ch) & 0x7F);
        w.write_byte(0);
        if (!w.overflowed())
            add_to_server(c, message, static_cast<u16>(w.size()));
    }
    if (prefix(c->gamedir, "battle"))
        print_to_client(c, "Battleground detected - setting teamplay by model!\n", print_kind_proxy);
    if (prefix(c->gamedir, "action"))
        print_to_client(c, "ActionQuake2 detected - setting teamplay by model!\n", print_kind_proxy);
    if (q2->ctf)
        print_to_client(c, "CTF detected!\n", print_kind_proxy);
    if (q2->weapons_factory)
        print_to_client(c, "WeaponsFactory detected!\n", print_kind_proxy);
}

Step serverdata(Analysis& a)
{
    a.r.read_long();  // protocol
    a.r.read_long();  // server count
    a.r.read_byte();  // attract loop
    std::string_view gamedir = a.r.read_string();
    const int player = a.r.read_short();
    a.r.read_string();  // level name
    if (a.r.bad())
        return Step::stop;
    Client_Profile* c = client;
    std::memcpy(c->previous_gamedir, c->gamedir, sizeof c->gamedir);
    std::snprintf(c->gamedir, sizeof c->gamedir, "%.*s", static_cast<int>(gamedir.size()), gamedir.data());
    c->in_menu_map = 0;
    c->world_from_above = 1;
    detect_modification();
    if (c->client_is_proxy == 0 && std::strcmp(c->gamedir, c->previous_gamedir) != 0) {
        char line[sizeof c->gamedir + 32];
        std::snprintf(line, sizeof line, "exec Wexal2_%s.cfg\n", c->gamedir);
        print_to_client(c, line, print_kind_stufftext);
    }
    c->player_num = static_cast<u16>(player);
    copy_message(a);
    const std::size_t n = a.r.position() - a.start;
    if (n <= sizeof q2->serverdata) {
        std::memcpy(q2->serverdata, a.data + a.start, n);
        q2->serverdata_length = static_cast<u8>(n);
    } else {
        q2->serverdata_length = 0;  // too long to keep whole
    }
    q2_init_game_data(*c, false);
    return Step::next;
}

Step configstring(Analysis& a)
{
    const int index = a.r.read_short();
    std::string_view text = a.r.read_string();
    if (a.r.bad() || index < 0 || index >= q2_max_configstrings)
        return Step::stop;
    q2_take_configstring(a.w, index, text, a.data + a.start, a.r.position() - a.start);
    return Step::next;
}

// The fields of an entity behind its header, read into e; the reader steps
// over them. False when they run past the datagram.
bool entity_fields(Analysis& a, u32 bits, Q2_Entity& e, bool baseline)
{
    const std::size_t at = a.r.position();
    const int n = q2_read_entity(bits, a.data + at, a.r.size() - at, e, baseline);
    return n >= 0 && a.r.skip(static_cast<std::size_t>(n)) != nullptr;
}

// Spawnbaseline: one entity header and its fields, kept as the entity's
// baseline and copied on (with the effects filtered).
Step spawnbaseline(Analysis& a)
{
    u32 bits = 0;
    int number = 0;
    if (!q2_read_entity_header(a.r, bits, number) || number >= q2_max_entities)
        return Step::stop;
    if (!entity_fields(a, bits, q2->baselines[number], true))
        return Step::stop;
    copy_message(a);
    return Step::next;
}

// Packetentities: entity updates up to the entity number 0, against the
// list of the frame message before it. An entity that is not in the list
// enters from its baseline; a removal carries no fields and leaves the list.
// The message goes on as received, with the effects filtered in place;
// while the gib or dead-body filter leaves entities out (or the client's
// list of the frame compressed against still lacks some), it is rebuilt
// for the client's own lists.
Step packetentities(Analysis& a)
{
    // Without a frame message in this packet the updates still reach the
    // entities, but no frame list takes them.
    static Q2_Frame loose;
    Q2_Frame* list = &q2->frames[q2->pending_slot % q2_frame_slots];
    if (q2->frame_pending == 0) {
        loose = q2->frames[q2->frame_slot % q2_frame_slots];
        list = &loose;
    }
    const bool filtering = q2_entity_filters_on() || list->withheld_count > 0;
    static Q2_Frame base;
    if (filtering)
        base = *list;
    // A datagram of 4096 bytes holds fewer updates than this.
    static Q2_Entity_Update updates[2048];
    int update_count = 0;
    bool ascending = true;  // each number once, in order, as the protocol has them
    std::size_t updates_end = 0;
    for (;;) {
        u32 bits = 0;
        int number = 0;
        const std::size_t entity_start = a.r.position();
        if (!q2_read_entity_header(a.r, bits, number))
            return Step::stop;
        if (number == 0) {
            updates_end = entity_start;
            break;
        }
        if (number >= q2_max_entities)
            return Step::stop;
        const u16 n = static_cast<u16>(number);
        Q2_Entity& e = q2->entities[n];
        if (!q2_frame_has(*list, n)) {
            e = q2->baselines[n];
            e.delta_bits = 0;
            q2_frame_add(*list, n);
        }
        const bool removal = (bits & q2_u_remove) != 0;
        if (removal)
            q2_frame_remove(*list, n);
        else if (!entity_fields(a, bits, e, false))
            return Step::stop;
        if (update_count > 0 && updates[update_count - 1].number >= n)
            ascending = false;
        if (update_count < static_cast<int>(std::size(updates)))
            updates[update_count++] = {n, removal, entity_start, a.r.position()};
        else
            ascending = false;
    }
    if (filtering && ascending) {
        // The whole rest of the datagram as received bounds what the
        // rebuild may add: the packet stays one the client reads.
        const std::size_t limit = a.r.size() > observer_datagram_limit ? a.r.size() : observer_datagram_limit;
        const std::size_t planned = a.w.size() + (a.r.size() - a.start);
        a.w.write_byte(q2_svc_packetentities);
        q2_write_client_entities(base, *list, updates, update_count, a.data, limit > planned ? limit - planned : 0,
                                 a.w);
        a.w.write_short(0);
    } else {
        if (filtering) {
            // Out of order the message goes on as received: the client
            // holds whatever it names.
            for (int k = 0; k < update_count; ++k)
                q2_frame_withhold(*list, updates[k].number, false);
        }
        a.w.write_data(a.data + a.start, updates_end - a.start);
        a.w.write_short(0);
    }
    if (q2->frame_pending == 1) {
        q2->previous_frame_slot = q2->frame_slot;
        q2->frame_slot = q2->pending_slot;
        q2->frame_pending = 0;
    }
    return Step::next;
}

// Frame: the new slot starts from the list of the frame it is compressed
// against, or empty for an uncompressed frame and for a frame no slot holds.
Step frame(Analysis& a)
{
    const i32 serverframe = a.r.read_long();
    const i32 deltaframe = a.r.read_long();
    const int suppress = a.r.read_byte();
    const int areabits_length = a.r.read_byte();
    const u8* areabits = a.r.skip(static_cast<std::size_t>(areabits_length));
    if (a.r.bad())
        return Step::stop;
    q2->frame_seen = 1;
    q2->serverframe = serverframe;
    q2->deltaframe = deltaframe;
    const u8 slot = static_cast<u8>((q2->frame_slot + 1) % q2_frame_slots);
    Q2_Frame& f = q2->frames[slot];
    const Q2_Frame* from = nullptr;
    if (deltaframe == -1) {
        q2->player_state = Q2_Player_State{};
        if (q2->nodelta_count != 0 && --q2->nodelta_count == 0)
            print_to_client(client, "cl_nodelta 0\n", print_kind_stufftext);
    } else {
        for (const Q2_Frame& held : q2->frames)
            if (held.serverframe == static_cast<u32>(deltaframe)) {
                from = &held;
                break;
            }
        if (q2->nodelta_count != 0)
            print_to_client(client, "cl_nodelta 1\n", print_kind_stufftext);
    }
    if (from == nullptr)
        q2_frame_clear(f);
    else if (from != &f)
        f = *from;
    f.serverframe = static_cast<u32>(serverframe);
    q2->pending_slot = slot;
    q2->frame_pending = 1;
    q2->suppress_count = static_cast<u8>(suppress);
    q2->areabits_length = static_cast<u8>(areabits_length);
    std::memcpy(q2->areabits, areabits, static_cast<std::size_t>(areabits_length));
    copy_message(a);
    return Step::next;
}

Step playerinfo(Analysis& a)
{
    if (!q2_read_playerinfo(a.r))
        return Step::stop;
    return q2_write_playerinfo(a.w) < 0 ? Step::stop : Step::next;
}

Step download(Analysis& a)
{
    const int size = a.r.read_short();
    a.r.read_byte();  // percent
    if (a.r.bad() || size < -1)
        return Step::stop;  // a negative size other than "no file" ends the packet
    if (size > 0 && a.r.skip(static_cast<std::size_t>(size)) == nullptr)
        return Step::stop;
    copy_message(a);
    return Step::next;
}

Step fixed(Analysis& a, std::size_t length_after_code)
{
    if (a.r.skip(length_after_code) == nullptr)
        return Step::stop;
    copy_message(a);
    return Step::next;
}

Step message(Analysis& a, int code)
{
    switch (code) {
    case q2_svc_muzzleflash:
    case q2_svc_muzzleflash2: return fixed(a, 3);
    case q2_svc_temp_entity: return temp_entity(a);
    case q2_svc_layout: return layout(a);
    case q2_svc_inventory: return fixed(a, 512);
    case q2_svc_nop: return fixed(a, 0);
    case q2_svc_disconnect:
        if (client->state == CLIENT_DISCONNECTING_PROXY)
            copy_message(a);
        else
            server_dropped_client();
        return Step::next;
    case q2_svc_reconnect:
        copy_message(a);
        client->in_game = 0;
        q2->map_change_seen = 1;
        if (q2->observed)
            q2->map_changed = 1;
        return Step::next;
    case q2_svc_sound: return sound(a);
    case q2_svc_print: return print(a);
    case q2_svc_stufftext: return stufftext(a);
    case q2_svc_serverdata: return serverdata(a);
    case q2_svc_configstring: return configstring(a);
    case q2_svc_spawnbaseline: return spawnbaseline(a);
    case q2_svc_centerprint: return centerprint(a);
    case q2_svc_download: return download(a);
    case q2_svc_playerinfo: return playerinfo(a);
    case q2_svc_packetentities: return packetentities(a);
    case q2_svc_frame: return frame(a);
    case 0x7A:
    case 0x7B:
    case 0x7E:
    case 0x7F:
        // The link messages of an upstream proxy.
        a.r.seek(a.start);
        return link_server_message(code, a.r, a.w) ? Step::next : Step::stop;
    default:
        // Unknown codes end the packet.
        return Step::stop;
    }
}

void take_as_received(int code, const u8* message, std::size_t length)
{
    demo_take_message(code, message, length);
    if (q2->observed)
        observer_copy_message(code, message, length);
}

// The print messages between start and end, each code, level and text with
// its zero, as the analyser has read them whole.
void take_prints_as_received(const u8* data, std::size_t start, std::size_t end)
{
    Message_Reader run(data, end);
    run.seek(start);
    while (!run.at_end()) {
        const std::size_t at = run.position();
        run.read_byte();
        run.read_byte();
        run.read_string();
        if (run.bad())
            return;
        take_as_received(q2_svc_print, data + at, run.position() - at);
    }
}

} // namespace

void q2_analyse_server_data(u8* data, int length)
{
    // A datagram of its header alone is still a server packet: it is
    // counted and ends like any other.
    if (client == nullptr || q2 == nullptr || data == nullptr || length < 8)
        return;
    Message_Reader r(data, static_cast<std::size_t>(length));
    r.skip(8);
    Message_Writer w(client->packet, packet_size - 1, client->packet_length);
    q2->frame_seen = 0;
    took_sound_seen = false;
    q2->server_packets = static_cast<u16>(q2->server_packets + 1);
    Analysis a{r, w, data, 0};
    demo_begin_packet();
    if (q2->observed)
        observer_begin_copy();
    while (!r.at_end()) {
        a.start = r.position();
        const std::size_t mark = w.size();
        const int code = r.read_byte();
        const Step step = message(a, code);
        if (step == Step::next) {
            // The recording and the observers take the message as received,
            // after the filters that work in place; each print of a joined
            // run on its own; the entities as the client got them.
            if (code == q2_svc_print)
                take_prints_as_received(data, a.start, r.position());
            else if (code == q2_svc_packetentities && !w.overflowed())
                take_as_received(code, w.data() + mark, w.size() - mark);  // the client's list
            else
                take_as_received(code, data + a.start, r.position() - a.start);
        }
        if (w.overflowed()) {
            // The rebuilt packet is full: what fits is sent, nothing is cut.
            w.truncate(mark);
            break;
        }
        if (step == Step::stop)
            break;
    }
    client->packet_length = static_cast<u16>(w.size());
    if (q2->frame_pending == 1) {
        // A frame whose entities never came holds no list to compress
        // against.
        q2_frame_clear(q2->frames[q2->pending_slot % q2_frame_slots]);
        q2->frame_pending = 0;
    }
    if (took_sound_seen) {
        took_sound_seen = false;
        q2_check_frame_difference();
    }
    if (q2->death_pending == 1) {
        q2->death_pending = 0;
        client->death_teammates = q2_teammates_in_vicinity();
        client->death_enemies = q2_enemies_in_vicinity();
    }
    if (q2->skins_changed == 1 && client->in_game == 1) {
        q2_check_all_skins();
        q2->skins_changed = 0;
    }
    demo_end_packet();
    // Every packet of a running map carries a frame; one without it belongs
    // to a sign-on, so the next "begin" fires the map-start trigger again.
    // In the intermission it ends the map, and with it the recording; so
    // does the server's word that it changes the map (a server may send
    // packets without a frame while the map runs).
    bool map_over = false;
    if (q2->frame_seen == 0 && client->map_started == 1) {
        client->map_started = 0;
        map_over = q2->player_state.pm_type == q2_pm_freeze;
    }
    if (q2->map_change_seen == 1) {
        q2->map_change_seen = 0;
        map_over = true;
    }
    if (map_over && demo_records_current() && stop_demo())
        print_to_client(client, "recording stopped ...\n", print_kind_proxy);
}

const char* q2_analyse_stuffed(const char* text)
{
    if (std::strncmp(text, "\nname ", 6) == 0 && client->typed_name != nullptr) {
        char line[192];
        std::snprintf(line, sizeof line, "wait;wait;wait;name %s\n", client->typed_name);
        print_to_client(client, line, print_kind_stufftext);
    }
    return text;
}

bool q2_gamedir_usable_in_path(std::string_view gamedir)
{
    if (gamedir.empty() || gamedir.find("..") != std::string_view::npos)
        return false;
    return gamedir.find_first_of("/\\:") == std::string_view::npos;
}
