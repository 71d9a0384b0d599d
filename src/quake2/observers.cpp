#include "quake2/observers.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/clients.h"
#include "core/main_loop.h"
#include "core/common.h"
#include "core/message.h"
#include "core/q2_connection.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "menu/proxy_world.h"
#include "quake2/client_messages.h"
#include "quake2/entity_codec.h"
#include "quake2/game_data.h"
#include "quake2/player_state.h"
#include "quake2/server_messages.h"

namespace {

constexpr u32 reliable_bit = 0x80000000u;

// The frame copy being built: where its frame message begins, so that a
// frame whose player state or entities do not fit is taken out whole.
std::size_t frame_mark = 0;
bool frame_open = false;

// Where the frame copy may be split into datagrams: before every message
// but the player state and the entities, which the game reads as one with
// the frame before them. They belong to the copy of one client's block.
struct Copy_Splits {
    const Q2_Game_Data* owner = nullptr;
    u16 at[q2_observer_frame_size];
    std::size_t count = 0;
};
Copy_Splits copy_splits;

constexpr std::size_t header_bytes = 8;
constexpr std::size_t payload_limit = observer_datagram_limit - header_bytes;

void set_command(Q2_Game_Data* d, const char* text)
{
    std::snprintf(d->observer_command, sizeof d->observer_command, "%s", text);
}

// The header of the observer's sequenced packet; false for a
// connectionless one or a datagram too short to hold a header. Every
// reliable packet of the observer flips its reliable parity, which the
// acknowledgements carry back: a lost reliable packet is sent again.
bool take_header()
{
    if (!q2_take_client_datagram())
        return false;
    Message_Reader r(received_data, received_bytes);
    const u32 sequence = static_cast<u32>(r.read_long());
    r.read_long();    // acknowledgement: the proxy resends nothing
    r.read_ushort();  // qport
    if (r.bad())
        return false;
    if (sequence & reliable_bit)
        client->q2_reliable_parity ^= 1;
    client->incoming_sequence = sequence;
    return true;
}

void append_stufftext(Message_Writer& w, const char* text)
{
    const std::size_t mark = w.size();
    w.write_byte(q2_svc_stufftext);
    w.write_string(text);
    if (w.overflowed())
        w.truncate(mark);
}

// The observed player's own stufftexts stay with him: they come from a
// server the observer never joined. The sign-on texts pass.
bool stufftext_passes(const u8* message, std::size_t length)
{
    const std::string_view text(reinterpret_cast<const char*>(message) + 1, length > 1 ? length - 1 : 0);
    return text.starts_with("precache") || text.starts_with("changing") || text.starts_with("reconnect");
}

// The entities of the frame just received as the observed player holds
// them, each against its baseline.
void write_frame_entities(Message_Writer& out)
{
    // The frame, its player state and its entities go in one datagram: the
    // list is cut where that datagram would pass the game's limit.
    std::size_t capacity = out.capacity() - 2;
    if (frame_mark + payload_limit - 2 < capacity)
        capacity = frame_mark + payload_limit - 2;
    if (capacity <= out.size()) {
        frame_open = false;
        return;
    }
    Message_Writer w(out.data(), capacity, out.size());
    w.write_byte(q2_svc_packetentities);
    if (w.overflowed()) {
        frame_open = false;
        return;
    }
    const Q2_Frame& f = q2->frames[q2->frame_slot % q2_frame_slots];
    for (u16 i = 0; i < f.count; ++i) {
        if (q2_frame_withheld(f, f.entities[i]))
            continue;  // the observed player's filters left it out
        if (q2_write_packet_entity(f.entities[i], w, true) < 0)
            break;  // the copy is full: the rest of the list is left out
    }
    Message_Writer end(out.data(), out.capacity(), w.size());
    end.write_short(0);
    out = end;
}

int read_start_index(const char* text)
{
    if (std::strlen(text) <= 12)
        return 0;
    int pos = 12;
    return static_cast<int>(chartolong(text, &pos));
}

void sign_on_configstrings(Client_Profile* observer, const Q2_Game_Data* target, int start)
{
    Q2_Game_Data* d = observer->q2_data;
    if (start < 0 || start > q2_max_configstrings)
        return;
    int count = 0;
    for (int i = start; i < q2_max_configstrings; ++i) {
        const char* text = target->configstrings[i];
        if (text == nullptr || text[0] == 0)
            continue;
        const int n = static_cast<int>(std::strlen(text)) + 4;
        // A configstring longer than a burst goes alone in its own burst.
        if (count > 0 && count + n > observer_burst_bytes) {
            char command[50];
            std::snprintf(command, sizeof command, "cmd observer_cs %d\n", i);
            set_command(d, command);
            return;
        }
        count += n;
        cfgstr_to_client(observer, static_cast<i16>(i), text);
    }
    set_command(d, "cmd observer_bl 0\n");
}

void sign_on_baselines(Client_Profile* observer, const Q2_Game_Data* target, int start)
{
    Q2_Game_Data* d = observer->q2_data;
    if (start < 0 || start > q2_entity_slots)
        return;
    int count = 0;
    for (int i = start; i < q2_entity_slots; ++i) {
        const Q2_Entity& e = target->baselines[i];
        if (e.baseline_bits == 0)
            continue;
        if (count + 30 > observer_burst_bytes) {
            char command[50];
            std::snprintf(command, sizeof command, "cmd observer_bl %d\n", i);
            set_command(d, command);
            return;
        }
        u8 message[64];
        Message_Writer w(message, sizeof message);
        w.write_byte(q2_svc_spawnbaseline);
        if (q2_write_baseline_entity(e, static_cast<u16>(i), w) < 0)
            continue;
        add_to_client(observer, message, static_cast<u16>(w.size()));
        count += static_cast<int>(w.size());
    }
    set_command(d, observer_last_command);
}

// One datagram to an observer from its packet: the next sequence number,
// the reliable bit only when queued texts came with it.
void send_to_observer(Client_Profile* o, bool reliable)
{
    o->outgoing_sequence += 1;
    Message_Writer w(o->packet, header_bytes);
    w.write_long(static_cast<i32>(o->outgoing_sequence | (reliable ? reliable_bit : 0u)));
    w.write_long(static_cast<i32>(q2_proxy_ack(*o, o->incoming_sequence)));
    udp_send(q2_client_socket, &o->client_addr, o->packet, o->packet_length, false);
}

// The end of the datagram that starts at start: the whole rest of the copy
// when it fits, else the furthest split that keeps it within the game's
// limit; start itself when one message alone is too long.
std::size_t datagram_end(const Q2_Game_Data* d, std::size_t start, std::size_t end)
{
    if (end - start <= payload_limit)
        return end;
    std::size_t stop = start;
    if (copy_splits.owner == d)
        for (std::size_t i = 0; i < copy_splits.count; ++i) {
            const std::size_t at = copy_splits.at[i];
            if (at > start && at <= end && at - start <= payload_limit && at > stop)
                stop = at;
        }
    return stop;
}

// The next split behind start (or the end): where a message too long for
// any datagram ends.
std::size_t next_split(const Q2_Game_Data* d, std::size_t start, std::size_t end)
{
    std::size_t next = end;
    if (copy_splits.owner == d)
        for (std::size_t i = 0; i < copy_splits.count; ++i) {
            const std::size_t at = copy_splits.at[i];
            if (at > start && at < next)
                next = at;
        }
    return next;
}

// The frame copy to one observer, each datagram with its own header, in as
// many datagrams as the game's limit needs; the observer's queued texts
// follow in the last one, or in one of their own when they do not fit
// behind the frame.
void relay_frame(Client_Profile* o, const Q2_Game_Data* d)
{
    const std::size_t end = d->observer_frame_length < header_bytes ? header_bytes : d->observer_frame_length;
    std::size_t start = header_bytes;
    o->packet_length = static_cast<u16>(header_bytes);
    while (start < end) {
        const std::size_t stop = datagram_end(d, start, end);
        if (stop == start) {
            // One message longer than any datagram the game reads.
            start = next_split(d, start, end);
            continue;
        }
        if (o->packet_length > header_bytes)
            send_to_observer(o, false);
        std::memcpy(o->packet + header_bytes, d->observer_frame + start, stop - start);
        o->packet_length = static_cast<u16>(header_bytes + (stop - start));
        start = stop;
    }
    const u16 queued = o->client_queue_length;
    const u16 filled = o->packet_length;
    add_to_packet(o->client_queue, &o->client_queue_length, o->packet, &o->packet_length);
    if (o->packet_length == filled && o->client_queue_length == queued && queued > 0 && filled > header_bytes) {
        // No text fits behind the frame: the frame goes alone, the texts
        // after it.
        send_to_observer(o, false);
        o->packet_length = static_cast<u16>(header_bytes);
        add_to_packet(o->client_queue, &o->client_queue_length, o->packet, &o->packet_length);
        send_to_observer(o, o->packet_length > header_bytes);
    } else {
        send_to_observer(o, o->packet_length > filled);
    }
    o->q2_data->observe_time = received_packet_time;
}

} // namespace

bool check_for_observers()
{
    if (client == nullptr)
        return false;
    for (int i = 0; i < connected_clients; ++i) {
        const Client_Profile* o = clients[i];
        if (o != client && o->state == CLIENT_OBSERVING && o->observe_id == client->client_id)
            return true;
    }
    return false;
}

void observer_begin_copy()
{
    q2->observer_frame_length = 8;
    frame_open = false;
    copy_splits.owner = q2;
    copy_splits.count = 0;
}

void observer_copy_message(int code, const u8* message, std::size_t length)
{
    Message_Writer w(q2->observer_frame, sizeof q2->observer_frame, q2->observer_frame_length);
    const std::size_t mark = w.size();
    switch (code) {
    case q2_svc_nop:
    case q2_svc_disconnect:
    case q2_svc_reconnect:
    case q2_svc_serverdata:
    case q2_svc_download:
        return;
    case q2_svc_stufftext:
        if (!stufftext_passes(message, length))
            return;
        w.write_data(message, length);
        break;
    case q2_svc_frame: {
        frame_mark = mark;
        frame_open = true;
        w.write_data(message, length);
        // Every frame of an observer stands alone.
        if (!w.overflowed() && length >= 9) {
            Message_Writer delta(q2->observer_frame + mark + 5, 4);
            delta.write_long(-1);
        }
        break;
    }
    case q2_svc_playerinfo:
        if (!frame_open)
            return;
        if (q2_write_playerinfo_observer(w, false) < 0)
            frame_open = false;
        break;
    case q2_svc_packetentities:
        if (!frame_open)
            return;
        write_frame_entities(w);
        break;
    default:
        if (code >= 0x7A && code <= 0x7F)
            return;
        w.write_data(message, length);
        break;
    }
    if ((code == q2_svc_playerinfo || code == q2_svc_packetentities) && !frame_open) {
        // A frame without its player state or entities cannot be read.
        q2->observer_frame_length = static_cast<u16>(frame_mark);
        return;
    }
    if (w.overflowed()) {
        if (code == q2_svc_frame)
            frame_open = false;
        return;
    }
    if (code != q2_svc_playerinfo && code != q2_svc_packetentities && w.size() > mark && copy_splits.owner == q2
        && copy_splits.count < std::size(copy_splits.at))
        copy_splits.at[copy_splits.count++] = static_cast<u16>(mark);
    q2->observer_frame_length = static_cast<u16>(w.size());
}

void handle_observers()
{
    Client_Profile* c = client;
    Q2_Game_Data* d = q2;
    if (c == nullptr || d == nullptr)
        return;
    const bool relayed = c->state == CLIENT_CONNECTED_TO_SERVER;
    const bool map_changed = d->map_changed != 0;
    d->map_changed = 0;
    for (int i = 0; i < connected_clients; ++i) {
        Client_Profile* o = clients[i];
        if (o == c || o->state != CLIENT_OBSERVING || o->observe_id != c->client_id || o->q2_data == nullptr)
            continue;
        if (relayed && !map_changed) {
            relay_frame(o, d);
        } else if (relayed) {
            o->state = CLIENT_START_OBSERVING;
            print_to_client(o, "cmd new\n", print_kind_stufftext);
            set_command(o->q2_data, "cmd observer_init\n");
            print_to_client(o, "Server changes Map\nplease wait ...\n", print_kind_proxy);
        } else {
            observer_back_to_proxy(o, "Observed Player left the Server\n");
        }
    }
}

void q2_client_start_observing()
{
    if (!take_header())
        return;
    q2->observer_busy = 0;
    client->outgoing_sequence += 1;
    {
        Message_Writer h(client->packet, 8);
        h.write_long(static_cast<i32>(client->outgoing_sequence | reliable_bit));
        h.write_long(static_cast<i32>(q2_proxy_ack(*client, client->incoming_sequence)));
        client->packet_length = 8;
    }
    q2_analyse_client_data(reinterpret_cast<u8*>(received_data), received_bytes);
    if (client == nullptr)
        return;
    Client_Profile* c = client;
    c->packet_length = 8;  // the observer's messages go nowhere
    add_to_packet(c->client_queue, &c->client_queue_length, c->packet, &c->packet_length);
    if (c->state == CLIENT_START_OBSERVING && c->q2_data != nullptr) {
        Q2_Game_Data* d = c->q2_data;
        Message_Writer w(c->packet, max_datagram_out, c->packet_length);
        d->observer_countdown -= 1;
        if (d->observer_countdown >= 0) {
            append_stufftext(w, "cmd waiting\n");
        } else {
            d->observer_countdown = 2;
            append_stufftext(w, d->observer_command);
        }
        c->packet_length = static_cast<u16>(w.size());
    }
    udp_send(q2_client_socket, &c->client_addr, c->packet, c->packet_length, false);
}

void q2_client_observing()
{
    if (!take_header())
        return;
    client->packet_length = 8;
    q2_analyse_client_data(reinterpret_cast<u8*>(received_data), received_bytes);
    if (client == nullptr)
        return;
    Client_Profile* c = client;
    c->packet_length = 8;  // nothing goes back: the texts travel with the next frame
    if (c->state != CLIENT_OBSERVING || c->q2_data == nullptr)
        return;
    if (c->menu_on == 1 && c->client_is_proxy == 0 && c->in_game == 1 && c->awaiting_input == 0)
        q2_menu_step(false);
    if (received_packet_time - c->q2_data->observe_time > observer_timeout_seconds) {
        observer_back_to_proxy(c);
        print_to_client(c, "Observed Player is timing out!\n", print_kind_proxy);
    }
}

void observer_sign_on_command(const char* text)
{
    Client_Profile* c = client;
    Q2_Game_Data* d = c->q2_data;
    if (d == nullptr)
        return;
    d->observer_busy = 1;
    const int index = find_client_by_id(c->observe_id);
    Client_Profile* target = index >= 0 ? clients[index] : nullptr;
    if (target == nullptr || target == c || target->q2_data == nullptr) {
        // His client may hold part of the other player's world by now.
        observer_back_to_proxy(c);
        print_to_client(c, "client to observe not found!\n", 2);
        return;
    }
    const Q2_Game_Data* t = target->q2_data;
    const std::string_view word(text + 9);
    if (word.starts_with("init")) {
        if (target->in_game == 1)
            set_command(d, "cmd observer_start\n");
    } else if (word.starts_with("start")) {
        if (t->serverdata_length > 0)
            add_to_client(c, t->serverdata, t->serverdata_length);
        set_command(d, "cmd observer_cs 0\n");
    } else if (word.starts_with("cs")) {
        sign_on_configstrings(c, t, read_start_index(text));
    } else if (word.starts_with("bl")) {
        sign_on_baselines(c, t, read_start_index(text));
    }
}

void start_observing(const Client_Profile* target)
{
    client->observe_id = target->client_id;
    if (client->q2_data != nullptr) {
        set_command(client->q2_data, "cmd observer_init\n");
        client->q2_data->observer_countdown = 0;
        client->q2_data->observer_busy = 0;
    }
    client->state = CLIENT_START_OBSERVING;
}

void observer_back_to_proxy(Client_Profile* o, const char* notice)
{
    o->state = CLIENT_CONNECTED;
    o->in_game = 0;
    print_to_client(o, "cmd new\n", print_kind_stufftext);
    if (notice != nullptr)
        print_to_client(o, notice, print_kind_proxy);
    // The observed player's world switched a game client's menu off: the
    // menu setting decides whether the proxy's world comes back, else his
    // "new" would wait for a world forever. A proxy below keeps its own
    // menu state.
    if (o->client_is_proxy == 0 || o->menu_on == 1)
        start_proxy_menu_map(o);
}
