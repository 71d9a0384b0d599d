#include "core/queues.h"

#include <cstring>
#include <string_view>

#include "core/clients.h"
#include "core/message.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "menu/chat_lines.h"

char color_buffer[color_buffer_size];

namespace {

// Room for the largest record a builder makes.
inline constexpr int record_room = max_client_record + 1;

void append(u8* queue, u16* queue_length, int max_record, const void* data, std::size_t n)
{
    if (n > static_cast<std::size_t>(max_record) || *queue_length + n + 2 > static_cast<std::size_t>(queue_limit))
        return;
    Message_Writer w(queue, queue_limit, *queue_length);
    w.write_short(static_cast<int>(n));
    if (n > 0)
        w.write_data(data, n);
    if (!w.overflowed())
        *queue_length = static_cast<u16>(w.size());
}

void append_to_client(Client_Profile* p, const Message_Writer& record)
{
    if (!record.overflowed())
        append(p->client_queue, &p->client_queue_length, max_client_record, record.data(), record.size());
}

} // namespace

void add_to_client(Client_Profile* p, const void* data, u16 length)
{
    append(p->client_queue, &p->client_queue_length, max_client_record, data, length);
}

void add_to_server(Client_Profile* p, const void* data, u16 length)
{
    append(p->server_queue, &p->server_queue_length, max_server_record, data, length);
}

const char* color(const char* text)
{
    int i = 0;
    for (; i < color_buffer_size - 1 && text[i] != 0; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != 0x0A && c != 0x0D && c != 0x7F)
            c |= 0x80;
        color_buffer[i] = static_cast<char>(c);
    }
    color_buffer[i] = 0;
    return color_buffer;
}

void print_to_client(Client_Profile* p, const char* text, u8 kind)
{
    if (kind > print_kind_layout)
        return;
    const bool print = kind <= 3 || kind == print_kind_proxy || kind == print_kind_prompt;
    if ((kind <= 3 || kind == print_kind_proxy) && p->game == 1 && p->menu_on == 1 && p->client_is_proxy == 0 &&
        chat_lines_hold(text)) {
        add_to_chat_lines(p, text, kind);
        return;
    }
    if (kind == print_kind_proxy)
        text = color(text);
    u8 record[record_room];
    Message_Writer w(record, sizeof record);
    if (print) {
        w.write_byte(p->print_code);
        w.write_byte(kind == print_kind_proxy ? 2 : kind);
    } else if (kind == print_kind_stufftext) {
        w.write_byte(p->stufftext_code);
    } else if (kind == print_kind_centerprint) {
        w.write_byte(p->centerprint_code);
    } else {
        w.write_byte(4);  // Quake 2 layout
    }
    w.write_string(text);
    append_to_client(p, w);
}

void print_to_server(Client_Profile* p, const char* text)
{
    u8 record[max_server_record + 1];
    Message_Writer w(record, sizeof record);
    w.write_byte(p->stringcmd_code);
    w.write_string(text);
    if (!w.overflowed())
        append(p->server_queue, &p->server_queue_length, max_server_record, w.data(), w.size());
}

u16 copy_to_packet(const u8* queue, u16 queue_length, u16 limit, u8* packet, u16* packet_length)
{
    if (limit > queue_length)
        limit = queue_length;
    Message_Reader r(queue, limit);
    // A handler's payload above the limit is left as it is; nothing joins it.
    const std::size_t room = *packet_length > max_datagram_out ? *packet_length : max_datagram_out;
    Message_Writer w(packet, room, *packet_length);
    std::size_t covered = 0;
    while (!r.at_end()) {
        int n = r.read_ushort();
        if (r.bad() || static_cast<std::size_t>(n) > r.remaining()) {
            // A record that runs past the fill count: the queue is broken,
            // so all of it goes rather than garbage being sent.
            covered = queue_length;
            break;
        }
        if (n == 0) {
            covered = r.position();
            break;
        }
        if (static_cast<std::size_t>(n) > w.room())
            break;
        w.write_data(r.skip(static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
        covered = r.position();
    }
    *packet_length = static_cast<u16>(w.size());
    return static_cast<u16>(covered);
}

void drop_from_queue(u8* queue, u16* queue_length, u16 bytes)
{
    if (bytes >= *queue_length) {
        *queue_length = 0;
    } else if (bytes > 0) {
        std::memmove(queue, queue + bytes, *queue_length - bytes);
        *queue_length = static_cast<u16>(*queue_length - bytes);
    }
}

bool add_to_packet(u8* queue, u16* queue_length, u8* packet, u16* packet_length)
{
    if (*queue_length == 0)
        return false;
    drop_from_queue(queue, queue_length, copy_to_packet(queue, *queue_length, *queue_length, packet, packet_length));
    return true;
}

bool queue_head_waits(const u8* queue, u16 queue_length, u16 packet_length)
{
    Message_Reader r(queue, queue_length);
    const int n = r.read_ushort();
    return !r.bad() && n > 0 && packet_length + n > max_datagram_out;
}

u32 q2_relay_offset(const Client_Profile& p) { return p.sequence_offset + p.q2_own_datagrams; }

void q2_send_relayed_to_client()
{
    constexpr u32 reliable_bit = 0x80000000u;
    Client_Profile* c = client;
    const bool waits = queue_head_waits(c->client_queue, c->client_queue_length, c->packet_length);
    add_to_packet(c->client_queue, &c->client_queue_length, c->packet, &c->packet_length);
    udp_send(q2_client_socket, &c->client_addr, c->packet, c->packet_length, false);
    if (!waits)
        return;
    const u32 number = ((c->outgoing_sequence & ~reliable_bit) + 1) & ~reliable_bit;
    Message_Writer w(c->packet, packet_size);
    w.write_long(static_cast<i32>(number));
    w.write_long(static_cast<i32>(c->incoming_sequence));
    c->packet_length = static_cast<u16>(w.size());
    add_to_packet(c->client_queue, &c->client_queue_length, c->packet, &c->packet_length);
    udp_send(q2_client_socket, &c->client_addr, c->packet, c->packet_length, false);
    c->outgoing_sequence = number;
    ++c->q2_own_datagrams;
}

void qw_relay_begins(Client_Profile* p)
{
    p->qw_sent_sequence = 0;
    p->qw_own_due = 0;
}

bool qw_relayed_packet_goes(Client_Profile* p)
{
    constexpr u32 sequence_mask = 0x7FFFFFFFu;
    const u32 number = p->outgoing_sequence & sequence_mask;
    if (p->qw_sent_sequence != 0 && number <= p->qw_sent_sequence)
        return false;
    p->qw_sent_sequence = number;
    p->qw_sent_acknowledge = p->incoming_sequence;
    // Records held back until the client shows it has the last of them
    // would not go in a datagram of the proxy's own either.
    const bool held = p->qw_guarded > 0 && p->qw_guard_sequence != 0;
    p->qw_own_due = !held && queue_head_waits(p->client_queue, p->client_queue_length, p->packet_length) ? 1 : 0;
    return true;
}

bool qw_own_answer_due(Client_Profile* p, u32 number)
{
    const bool due = p->qw_own_due == 1 && number > p->qw_sent_sequence;
    p->qw_own_due = 0;
    return due;
}

void qw_own_answer_sent(Client_Profile* p, u32 number) { p->qw_sent_sequence = number; }

void cfgstr_to_client(Client_Profile* p, i16 index, const char* text)
{
    u8 record[record_room];
    Message_Writer w(record, sizeof record);
    w.write_byte(13);
    w.write_short(index);
    w.write_string(text);
    append_to_client(p, w);
}

namespace {

void list_to_client(Client_Profile* p, u8 code, u8 index, const char* text)
{
    u8 record[record_room];
    Message_Writer w(record, sizeof record);
    w.write_byte(code);
    w.write_byte(index);
    w.write_string(text);
    w.write_byte(0);  // empty name: end of the list
    w.write_byte(0);  // next index 0: the list is complete
    append_to_client(p, w);
}

} // namespace

void model_to_client(Client_Profile* p, u8 index, const char* text) { list_to_client(p, 45, index, text); }

void sound_to_client(Client_Profile* p, u8 index, const char* text) { list_to_client(p, 46, index, text); }

void userinfo_to_client(Client_Profile* p, u8 slot, i32 user_id, const char* text)
{
    u8 record[record_room];
    Message_Writer w(record, sizeof record);
    w.write_byte(40);
    w.write_byte(slot);
    w.write_long(user_id);
    w.write_string(text);
    append_to_client(p, w);
}

void lightstyle_to_client(Client_Profile* p, u8 style, const char* text)
{
    u8 record[record_room];
    Message_Writer w(record, sizeof record);
    w.write_byte(12);
    w.write_byte(style);
    w.write_string(text);
    append_to_client(p, w);
}

void userdata_to_client(Client_Profile* p, u8 slot, u16 frags, u16 ping, u8 packet_loss, float enter_time)
{
    u8 record[17];
    Message_Writer w(record, sizeof record);
    w.write_byte(14);
    w.write_byte(slot);
    w.write_short(frags);
    w.write_byte(36);
    w.write_byte(slot);
    w.write_short(ping);
    w.write_byte(53);
    w.write_byte(slot);
    w.write_byte(packet_loss);
    w.write_byte(37);
    w.write_byte(slot);
    w.write_float(enter_time);
    append_to_client(p, w);
}
