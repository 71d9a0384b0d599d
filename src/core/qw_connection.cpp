#include "core/qw_connection.h"
#include "quakeworld/client_messages.h"
#include "quakeworld/server_messages.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "commands/menu_map.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/rejoin.h"
#include "core/stream_window.h"
#include "core/udp.h"
#include "core/userinfo.h"
#include "menu/hud.h"
#include "messaging/triggers.h"
#include "menu/menu_send.h"
#include "menu/proxy_link.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"

namespace {

constexpr u32 reliable_bit = 0x80000000u;
constexpr u32 sequence_mask = 0x7FFFFFFFu;
constexpr int server_header_size = 8;

// The header of a sequenced datagram from the game client.
struct Client_Header {
    u32 sequence;
    u32 acknowledge;
    u16 qport;
};

bool read_client_header(Client_Header& h)
{
    Message_Reader r(received_data, received_bytes);
    h.sequence = static_cast<u32>(r.read_long());
    h.acknowledge = static_cast<u32>(r.read_long());
    h.qport = static_cast<u16>(r.read_ushort());
    return !r.bad();
}

// How far a's number is ahead of b's (negative: behind) in the 31 bits the
// netchan counts with.
i32 sequence_distance(u32 a, u32 b)
{
    return static_cast<i32>(((a - b) & sequence_mask) << 1) >> 1;
}

bool read_server_header(u32& sequence, u32& acknowledge)
{
    Message_Reader r(received_data, received_bytes);
    sequence = static_cast<u32>(r.read_long());
    acknowledge = static_cast<u32>(r.read_long());
    return !r.bad();
}

// The text of the datagram from byte `from` up to its first NUL or its end;
// empty when the datagram is shorter.
std::string_view datagram_text(std::size_t from)
{
    Message_Reader r(received_data, received_bytes);
    if (r.skip(from) == nullptr)
        return {};
    std::string_view rest(reinterpret_cast<const char*>(r.current()), r.remaining());
    return rest.substr(0, rest.find('\0'));
}

// The same as a NUL-terminated copy in out (cut to fit).
template <std::size_t N>
const char* datagram_text_copy(std::size_t from, char (&out)[N])
{
    std::string_view text = datagram_text(from);
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n > 0)
        std::memcpy(out, text.data(), n);
    out[n] = 0;
    return out;
}

// A connectionless datagram of text into datagram: its length, 0 when it
// does not fit.
std::size_t connectionless(u8 (&datagram)[max_datagram_out], std::string_view text, bool with_nul)
{
    Message_Writer w(datagram, sizeof datagram);
    w.write_long(-1);
    if (with_nul)
        w.write_string(text);
    else
        w.write_text(text);
    return w.overflowed() ? 0 : w.size();
}

void send_connectionless(socket_t socket, const sockaddr_in* to, std::string_view text, bool with_nul)
{
    u8 datagram[max_datagram_out];
    const std::size_t length = connectionless(datagram, text, with_nul);
    if (length > 0 && socket != no_socket)
        udp_send(socket, to, datagram, static_cast<u16>(length), false);
}

void send_connectionless_to_server(Client_Profile* p, std::string_view text)
{
    u8 datagram[max_datagram_out];
    const std::size_t length = connectionless(datagram, text, false);
    if (length > 0)
        send_to_game_server(p, datagram, static_cast<u16>(length));
}

void reply_to_client(std::string_view text, bool with_nul = false)
{
    send_connectionless(qw_client_socket, &client->client_addr, text, with_nul);
}

void send_challenge_to_client() { send_challenge(0, &client->client_addr); }

// The answer to the "getchallenge" of a client that shakes hands anew:
// its challenge, or the refusal of a banned address (false).
bool answer_new_handshake()
{
    if (!ban_check(client->client_addr.sin_addr.s_addr)) {
        send_refusal(0, &client->client_addr, refusal_banned);
        return false;
    }
    send_challenge_to_client();
    return true;
}

// The client's acknowledge tells about the packets it was sent from the
// number after its last acknowledge on: the reliable bit of each is noted.
void note_sent_to_client()
{
    Client_Profile* p = client;
    Message_Reader r(p->packet, p->packet_length);
    const u32 sequence = static_cast<u32>(r.read_long());
    if (r.bad())
        return;
    const i32 at = sequence_distance(sequence & sequence_mask, p->qw_sent_base);
    if (at < 0)
        return;  // at or behind the client's last acknowledge: it drops it
    if (at >= 64) {
        p->qw_sent_untracked = 1;
        p->qw_untracked_until = sequence & sequence_mask;
        return;
    }
    if (sequence & reliable_bit)
        p->qw_sent_flags |= u64{1} << at;
}

void send_packet_to_client()
{
    note_sent_to_client();
    udp_send(qw_client_socket, &client->client_addr, client->packet, client->packet_length, false);
}

// The client's acknowledge is read from a new netchan's first packet on.
void start_sent_notes(const Client_Header& h)
{
    Client_Profile* p = client;
    p->qw_sent_base = ((h.acknowledge & sequence_mask) + 1) & sequence_mask;
    p->qw_ack_bit = static_cast<u8>(h.acknowledge >> 31);
    p->qw_sent_flags = 0;
    p->qw_sent_untracked = 0;
}

void send_packet_to_server()
{
    send_to_game_server(client, client->packet, client->packet_length);
}

void forward_datagram(socket_t socket, const sockaddr_in* to)
{
    udp_send(socket, to, received_data, received_bytes, false);
}

void write_client_header(u32 sequence, u32 acknowledge)
{
    Message_Writer w(client->packet, packet_size);
    w.write_long(static_cast<i32>(sequence));
    w.write_long(static_cast<i32>(acknowledge));
    client->packet_length = static_cast<u16>(w.size());
}

// Every reliable packet of the game client flips its reliable-message bit;
// the relay needs that bit's phase when the client moves to a server.
void count_client_reliable(const Client_Header& h)
{
    if (h.sequence & reliable_bit)
        client->qw_reliable_parity ^= 1;
}

// The proxy's own acknowledgement of a client packet: its sequence number
// and, in bit 31, the client's reliable-message bit as the game's netchan
// counts it (a flip per reliable packet received). The bit of the last
// packet alone would tell the client that a lost reliable block had
// arrived, and the client would never send it again.
u32 own_acknowledge(u32 sequence)
{
    return (sequence & sequence_mask) | ((client->qw_reliable_parity & 1u) ? reliable_bit : 0u);
}

// The client's header towards the server: the client's own sequence as it
// is, the qport of the proxy's connection to the server, its acknowledge
// back in the server's numbers. While the client still acknowledges the
// proxy's own packets, the server is told that nothing of its stream has
// arrived yet.
void write_client_header_to_server(const Client_Header& h)
{
    u32 acknowledge_number = h.acknowledge & sequence_mask;
    u8 acknowledge_bit = static_cast<u8>(h.acknowledge >> 31);
    u32 acknowledge = 0;
    if (acknowledge_number <= client->qw_own_sequence) {
        client->qw_ack_phase = acknowledge_bit;
    } else {
        acknowledge = (acknowledge_number - client->sequence_offset) |
                      (static_cast<u32>(acknowledge_bit ^ client->qw_ack_phase) << 31);
    }
    client->outgoing_sequence = h.sequence;
    client->incoming_sequence = acknowledge;
    Message_Writer w(client->packet, packet_size);
    w.write_long(static_cast<i32>(h.sequence));
    w.write_long(static_cast<i32>(acknowledge));
    w.write_short(client->server_qport);
    client->packet_length = static_cast<u16>(w.size());
}

// The server's header towards the client: its sequence (which answers the
// client's move of the same number) above every number the client saw from
// the proxy, its acknowledge (of the client's own sequence) with the
// reliable bit in the client's phase.
void write_server_header_to_client(u32 sequence, u32 acknowledge)
{
    if (client->qw_offset_fixed == 0) {
        // A server that numbers its packets by the client's moves, as every
        // QuakeWorld server does, is already above the proxy's numbers.
        const u32 number = sequence & sequence_mask;
        client->sequence_offset = number > client->qw_own_sequence ? 0 : client->qw_own_sequence - number + 1;
        client->qw_offset_fixed = 1;
    }
    u32 shifted = (((sequence & sequence_mask) + client->sequence_offset) & sequence_mask) | (sequence & reliable_bit);
    u32 acknowledge_out =
        (acknowledge & sequence_mask) | (static_cast<u32>((acknowledge >> 31) ^ client->qw_send_phase) << 31);
    write_client_header(shifted, acknowledge_out);
    client->outgoing_sequence = shifted;
    client->incoming_sequence = acknowledge_out;
}

// The number of the proxy's own answer to the client's packet: the
// client's own number, as a server's answer carries it (shifted as the
// relayed packets of the last server were, so that a client back from a
// server numbered below the proxy's takes it).
u32 own_number(const Client_Header& h)
{
    return ((h.sequence & sequence_mask) + client->sequence_offset) & sequence_mask;
}

// Whether the client takes the proxy's answer to this packet: the game
// client throws away a packet whose number is not above the last one it
// got (the first packet of its netchan is numbered 0), so such a packet is
// answered as a server answers it: not at all.
bool answer_taken(const Client_Header& h)
{
    return own_number(h) > client->qw_own_sequence;
}

// The proxy's own packet to the client answers the client's packet of the
// same number, as a server's does.
void write_own_header(const Client_Header& h)
{
    client->outgoing_sequence = own_number(h);
    client->incoming_sequence = own_acknowledge(h.sequence);
    write_client_header(client->outgoing_sequence | reliable_bit, client->incoming_sequence);
}

// The guarded records have arrived (they leave the queue) or are lost
// (they go again with the next packet).
void settle_guard(bool arrived)
{
    Client_Profile* p = client;
    if (arrived) {
        const u16 covered = p->qw_guard_covered < p->qw_guarded ? p->qw_guard_covered : p->qw_guarded;
        drop_from_queue(p->client_queue, &p->client_queue_length, covered);
        p->qw_guarded = static_cast<u16>(p->qw_guarded - covered);
        // The client counted the reliable bit the proxy set: the server,
        // which did not set it, must not see it in the client's count.
        if (p->qw_guard_flagged == 1)
            p->qw_ack_phase ^= 1;
    }
    p->qw_guard_sequence = 0;
    p->qw_guard_flagged = 0;
}

// The client's acknowledge of a number at or past the packet that carried
// guarded records shows whether that packet arrived, as the netchan reads
// it: the client flips its bit for every packet with the reliable bit that
// it takes, so its bit against the one of its last acknowledge counts the
// flagged packets lost in between. The acknowledged packet itself has
// arrived; when the guarded one is the only other flagged packet in
// between, the count is its own (with more, an even count is read as
// none lost, an odd one as the guarded packet's). A packet that passed
// the 64 numbers noted leaves the count unknown, and the records go again.
void check_acknowledge(const Client_Header& h)
{
    Client_Profile* p = client;
    const u32 number = h.acknowledge & sequence_mask;
    const u8 bit = static_cast<u8>(h.acknowledge >> 31);
    const i32 last = sequence_distance(number, p->qw_sent_base);
    if (last < 0)
        return;  // nothing acknowledged that was not before
    const bool counted = last < 64 && p->qw_sent_untracked == 0;
    const u64 range = last >= 63 ? ~u64{0} : (u64{1} << (last + 1)) - 1;
    const u64 flagged = p->qw_sent_flags & range;
    const bool odd_lost = ((bit ^ p->qw_ack_bit ^ static_cast<u8>(std::popcount(flagged))) & 1) != 0;
    if (p->qw_guard_sequence != 0) {
        const i32 guard = sequence_distance(p->qw_guard_sequence, p->qw_sent_base);
        if (guard >= 0 && guard <= last)
            settle_guard(guard == last || (counted && !odd_lost));
    }
    p->qw_sent_flags = last >= 63 ? 0 : p->qw_sent_flags >> (last + 1);
    p->qw_sent_base = (number + 1) & sequence_mask;
    p->qw_ack_bit = bit;
    if (p->qw_sent_untracked == 1 && sequence_distance(number, p->qw_untracked_until) >= 0)
        p->qw_sent_untracked = 0;
}

// The client queue behind the packet about to leave with sequence number
// `sequence`. Guarded records go one datagram's worth at a time and are
// taken from the queue only when their arrival is seen; nothing behind
// them overtakes them.
void client_queue_to_packet(u32 sequence)
{
    Client_Profile* p = client;
    if (p->qw_guarded > p->client_queue_length)
        p->qw_guarded = p->client_queue_length;
    if (p->qw_guarded == 0) {
        p->qw_guard_sequence = 0;
        add_to_packet(p->client_queue, &p->client_queue_length, p->packet, &p->packet_length);
        return;
    }
    if (p->qw_guard_sequence != 0)
        return;
    const u16 before = p->packet_length;
    const u16 covered = copy_to_packet(p->client_queue, p->client_queue_length, p->qw_guarded, p->packet,
                                       &p->packet_length);
    if (covered == 0)
        return;
    if (p->packet_length == before) {
        // Only a packet_break: nothing to wait for.
        drop_from_queue(p->client_queue, &p->client_queue_length, covered);
        p->qw_guarded = static_cast<u16>(p->qw_guarded - covered);
        return;
    }
    p->qw_guard_covered = covered;
    p->qw_guard_sequence = sequence & sequence_mask;
    // Only a packet with the reliable bit set shows in the client's
    // acknowledge whether it arrived: a server's packet without it gets it.
    p->qw_guard_flagged = 0;
    if ((p->packet[3] & 0x80) == 0) {
        p->packet[3] |= 0x80;
        p->outgoing_sequence |= reliable_bit;
        p->qw_guard_flagged = 1;
    }
}

// A server that fills its datagrams leaves no room for the proxy's texts:
// the proxy answers the client's move itself, as a server does, in an
// unreliable datagram with the last acknowledgement the client got. The
// server's answer to the same move comes after it and is not sent on.
void answer_move_when_full(const Client_Header& h)
{
    const u32 number = own_number(h);
    if (!qw_own_answer_due(client, number))
        return;
    write_client_header(number, client->qw_sent_acknowledge);
    client_queue_to_packet(number);
    send_packet_to_client();
    qw_own_answer_sent(client, number);
}

// One client packet relayed to the server: its header, its messages and
// the queued records towards the server.
void relay_client_packet(const Client_Header& h)
{
    write_client_header_to_server(h);
    qw_analyse_client_data(reinterpret_cast<const u8*>(received_data), received_bytes);
    add_to_packet(client->server_queue, &client->server_queue_length, client->packet, &client->packet_length);
    send_packet_to_server();
}

// The next word of a command line as a number, read as the game server
// reads its arguments: the blanks before it skipped, the word read as atoi
// reads it (a sign and digits; whatever follows the digits is ignored). The
// cursor ends at the start of the word after it, or on the NUL.
long read_argument_number(const char* text, int& pos)
{
    while (command_word_separator(text[pos]))
        ++pos;
    const long value = std::strtol(text + pos, nullptr, 10);
    while (text[pos] != 0 && !command_word_separator(text[pos]))
        ++pos;
    while (command_word_separator(text[pos]))
        ++pos;
    return value;
}

// A connect with the challenge this address was given, from the address
// and port of a player who dropped his server a moment ago (the game
// client's own reconnect): he is taken back to that server, once the time
// a server needs to let him go has passed, and the proxy's own world is
// not loaded in between. The time counts from this connect: what the
// proxy sends the new client first (its welcome) must have reached it
// before the server's sign-on begins, or the "cmd new" that follows the
// server's acceptance waits behind it and comes after the server's own
// first commands, and the client asks for the server's world twice. A
// proxy below, which reconnects its player only once its own wait is
// over, comes seconds after the drop.
void rejoin_server_left()
{
    Client_Profile* p = client;
    sockaddr_in server{};
    u32 left_at = 0;
    if (!connect_carries_challenge(p->client_addr) ||
        !take_server_left(p->client_addr, received_packet_time, &server, &left_at))
        return;
    p->connect_addr = server;
    p->connect_pending = 1;
    p->menu_on = 0;
    if (p->qw_data != nullptr)
        p->qw_data->disconnect_time = received_packet_time > left_at ? received_packet_time : left_at;
}

// "connect PROTOCOL QPORT CHALLENGE USERINFO" from the game client.
void accept_connect()
{
    char text[max_datagram + 1];
    datagram_text_copy(12, text);
    if (text[0] == 0)
        return;
    // Only the connect with the challenge this address was given is the
    // client's own: another, from a sender who cannot read what goes to
    // the address, changes nothing of the handshake under way.
    if (!connect_carries_challenge(client->client_addr))
        return;
    client_datagram_taken();
    // The numbers are read as the server reads them, whatever blanks or
    // signs the client wrote; they go on to the server in plain decimal.
    int pos = 0;
    client->protocol = static_cast<i32>(read_argument_number(text, pos));
    client->qport = static_cast<u16>(read_argument_number(text, pos));
    read_argument_number(text, pos);  // the challenge: checked when the client was admitted
    bool accepted = true;
    const char* rebuilt = qw_build_userinfo(text + pos, true, accepted);
    if (!accepted) {
        send_refusal(0, &client->client_addr, refusal_old_proxy);
        return;
    }
    store_client_userinfo(rebuilt);
    reply_to_client(std::string_view("j\0", 2));
    rejoin_server_left();
}

// The Quake 2 server has taken the client: the relay shifts the server's
// sequence numbers above the proxy's, keeps the reliable bit in the
// client's phase, and has the client ask for the server's world.
void accept_q2_server(Client_Profile* p)
{
    p->sequence_offset = p->outgoing_sequence & sequence_mask;
    p->q2_own_datagrams = 0;
    p->q2_send_phase = p->q2_reliable_parity;
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->server_connect_sent = 0;
    p->last_server_time = received_packet_time;
    link_new_server();
    print_to_client(p, "cmd new\n", print_kind_stufftext);
    p->incoming_sequence = 0;
    p->outgoing_sequence = 0;
}

// The client's header, and the datagram taken when it is of his netchan.
bool take_from_client(Client_Header& h)
{
    if (!read_client_header(h) || !qw_client_datagram_is_its_own(*client, h.sequence, h.qport))
        return false;
    qw_take_client_datagram(h.sequence);
    return true;
}

// How far ahead of a stream's last packet taken, `silent_ms` milliseconds
// ago, the next may be: what the sender can have sent since.
i32 jump_allowed(u64 silent_ms)
{
    constexpr u64 longest_ms = 64000;  // longer than any time-out
    return static_cast<i32>(stream_jump_allowed(qw_packets_per_second, silent_ms < longest_ms ? silent_ms : longest_ms));
}

// A number ahead of `last` by no more than its sender can have sent since
// the millisecond `since_ms`.
bool goes_on_from(u32 sequence, u32 last, u64 since_ms)
{
    const i32 ahead = sequence_distance(sequence & sequence_mask, last);
    return ahead > 0 && ahead <= jump_allowed(stream_elapsed_ms(received_packet_ms, since_ms));
}

} // namespace

bool qw_client_datagram_is_its_own(const Client_Profile& p, u32 sequence, u16 qport)
{
    return qport == p.qport && goes_on_from(sequence, p.qw_client_sequence, p.qw_client_ms);
}

void qw_take_client_datagram(u32 sequence)
{
    client->qw_client_sequence = sequence & sequence_mask;
    client->qw_client_ms = received_packet_ms;
    client_datagram_taken();
}

bool qw_server_datagram_is_its_own(const Client_Profile& p, u32 sequence)
{
    return p.qw_offset_fixed == 0 || goes_on_from(sequence, p.qw_server_sequence, p.qw_server_ms);
}

void qw_take_server_datagram(u32 sequence)
{
    client->qw_server_sequence = sequence & sequence_mask;
    client->qw_server_ms = received_packet_ms;
    server_datagram_taken();
}

void qw_get_new_client()
{
    if (received_cl_message == 512) {
        send_challenge_to_client();
        init_client(client);
        return;
    }
    if (received_cl_message == 514) {
        accept_connect();
        return;
    }
    if (received_cl_message != -1)
        return;
    // The first sequenced packet completes the handshake, unless the client
    // is already leaving. A packet too short to hold the string at byte 11
    // says nothing.
    Client_Header h{};
    if (!read_client_header(h) || received_bytes < 12 || h.qport != client->qport)
        return;
    if (datagram_text(11).starts_with("drop"))
        return;
    client->state = CLIENT_CONNECTED;
    qw_take_client_datagram(h.sequence);
    client->qw_server_sequence = 0;
    start_sent_notes(h);
    client->qw_guard_flagged = 0;
    client->qw_reliable_parity = 0;
    client->qw_send_phase = 0;
    client->qw_ack_phase = 0;
    client->qw_offset_fixed = 0;
    client->sequence_offset = 0;
    client->qw_guard_sequence = 0;
    client->qw_own_sequence = 0;
    count_client_reliable(h);
    welcome_new_client();
    // The welcome (aliases, the exec of the configuration) must arrive.
    client->qw_guarded = client->client_queue_length;
    // The game client's first packet, numbered 0, is answered by its next.
    if (answer_taken(h)) {
        write_own_header(h);
        client->qw_own_sequence = client->outgoing_sequence;
        send_packet_to_client();
    }
    client->server_is_proxy = 0;
    client->chain_position = 0;
    client->chain_length = 1;
}

void qw_client_connected_to_proxy()
{
    check_connection_state();
    // A client that starts a new handshake (its own reconnect, the game
    // started again on the same port) gets its challenge, which keeps
    // nothing; its connect with it starts it afresh (see the main loop).
    if (received_cl_message == 512)
        answer_new_handshake();
    if (received_cl_message != -1)
        return;
    Client_Header h{};
    if (!take_from_client(h))
        return;
    // As a server does, the proxy answers every packet of the client with
    // a packet of the same number: the client counts every number it does
    // not get as a packet lost. A packet not above the last answer is a
    // late or repeated one; a server's netchan drops it, and so does this.
    if (!answer_taken(h))
        return;
    count_client_reliable(h);
    check_acknowledge(h);
    write_own_header(h);
    // The client's commands and dot commands take effect; nothing the
    // analyser rebuilt goes back to the client.
    client->packet_length = server_header_size;
    qw_analyse_client_data(reinterpret_cast<const u8*>(received_data), received_bytes);
    client->packet_length = server_header_size;
    if (client->menu_on == 1 && client->client_is_proxy == 0 && client->in_game == 1) {
        add_to_client(client, qw_menu_player_move.data(), qw_menu_player_move.size());
        if (client->awaiting_input == 0)
            menu_send_step(false);
    }
    client_queue_to_packet(client->outgoing_sequence);
    client->qw_own_sequence = client->outgoing_sequence;
    send_packet_to_client();
}

void check_connection_state()
{
    Client_Profile* p = client;
    if (p->state == CLIENT_CONNECTED) {
        if (p->connect_pending == 1) {
            if (p->game == 0) {
                u32 left = p->qw_data != nullptr ? p->qw_data->disconnect_time : 0;
                if (received_packet_time - left <= 2)
                    return;
            } else if (p->game != 1) {
                return;
            }
            p->connect_pending = 0;
            p->server_addr = p->connect_addr;
            p->state = CLIENT_CONNECTING_SERVER;
        } else if (autoconnect == 1 && p->client_id == 1) {
            p->server_addr = autoconnect_server_addr;
            p->state = CLIENT_CONNECTING_SERVER;
            p->menu_on = 0;
        } else if (p->resolved == 1) {
            p->resolved = 0;
            own_free(&p->resolve_host);
            if (p->connect_addr.sin_addr.s_addr == 0xFFFFFFFFu) {
                print_to_client(p, "unable to resolve ip!\n", print_kind_proxy);
            } else {
                p->server_addr = p->connect_addr;
                p->state = CLIENT_CONNECTING_SERVER;
            }
        }
        return;
    }
    if (p->state == CLIENT_CONNECTING_SERVER && received_packet_time - p->challenge_time > 3) {
        p->server_addr.sin_family = AF_INET;
        p->challenge_time = received_packet_time;
        p->server_connect_sent = 0;
        p->server_refused = 0;
        send_connectionless_to_server(p, "getchallenge\n");
        char line[64];
        std::snprintf(line, sizeof line, "connecting Server %s:%d\n", ip_to_text(p->server_addr.sin_addr.s_addr),
                      ntohs(p->server_addr.sin_port));
        print_to_client(p, line, print_kind_proxy);
    }
}

void qw_q2_server_connecting_client()
{
    Client_Profile* p = client;
    char text[max_datagram + 1];
    switch (received_cl_message) {
    case 513:  // Quake 2: "challenge NUMBER"
    case 525:  // QuakeWorld: "cNUMBER"
    {
        datagram_text_copy(received_cl_message == 513 ? 14 : 5, text);
        p->challenge = static_cast<i32>(std::strtol(text, nullptr, 10));
        print_to_client(p, "connecting...\n", 1);
        p->server_qport = choose_server_qport(p);
        char connect[sizeof p->userinfo + 64];
        std::snprintf(connect, sizeof connect, "connect %d %d %d %s\n", p->protocol, p->server_qport, p->challenge,
                      p->userinfo);
        send_connectionless_to_server(p, connect);
        p->server_connect_sent = 1;
        return;
    }
    case 515:  // Quake 2 acceptance
        if (p->game == 1)
            accept_q2_server(p);
        return;
    case 526:  // QuakeWorld acceptance
        if (p->game != 0)
            return;
        p->state = CLIENT_CONNECTED_TO_SERVER;
        link_new_server();
        // The server opens a new netchan while the client goes on with the
        // one it has with the proxy: the server's numbers follow the
        // client's moves and pass as they are (checked at its first
        // packet); the reliable bits are kept in each side's phase.
        p->sequence_offset = 0;
        p->qw_offset_fixed = 0;
        qw_relay_begins(p);
        p->qw_send_phase = p->qw_reliable_parity;
        p->qw_ack_phase = 0;
        add_to_client(p, nullptr, 0);
        add_to_client(p, nullptr, 0);
        print_to_client(p, "cmd new\n", print_kind_stufftext);
        // Without "cmd new" the client never asks for the server's world:
        // it, and whatever was queued before it, must arrive.
        p->qw_guarded = p->client_queue_length;
        return;
    case 516:  // "print\n" and the server's text
        if (received_bytes < 10)
            return;
        print_to_client(p, datagram_text_copy(10, text), 0);
        return;
    case 527:  // QuakeWorld connectionless print
        print_to_client(p, datagram_text_copy(5, text), 2);
        return;
    case -1:
        // A sequenced Quake 2 datagram is the server's acceptance too, once
        // the connect has gone to it: before, it is a late one of the
        // server's last connection (a server that dropped the player goes on
        // sending for a moment), whose server holds no client for him.
        if (p->game == 1 && p->server_connect_sent == 1)
            accept_q2_server(p);
        return;
    default:
        return;
    }
}

void qw_client_to_server()
{
    // A client that shakes hands anew (its own reconnect with no drop
    // before, the game started again on the same port) gets the proxy's
    // challenge: the server's would take its connect past the proxy, to a
    // server that then holds a netchan the proxy does not relay.
    if (received_cl_message == 512) {
        answer_new_handshake();
        return;
    }
    if (received_cl_message != -1) {
        send_to_game_server(client, received_data, received_bytes);
        return;
    }
    // A packet that is not his own, or not ahead of his last, is dropped
    // as the server's netchan would drop it: nothing in it is read.
    Client_Header h{};
    if (!take_from_client(h))
        return;
    count_client_reliable(h);
    check_acknowledge(h);
    relay_client_packet(h);
    answer_move_when_full(h);
}

void qw_leave_server_for_new_handshake()
{
    Client_Profile* p = client;
    note_server_left(p->client_addr, p->server_addr, received_packet_time);
    // The server is told as the game client tells it when it leaves:
    // "drop", three times, in packets numbered after the last relayed one.
    for (int i = 0; i < 3; ++i) {
        p->outgoing_sequence = (p->outgoing_sequence + 1) & sequence_mask;
        Message_Writer w(p->packet, packet_size);
        w.write_long(static_cast<i32>(p->outgoing_sequence));
        w.write_long(static_cast<i32>(p->incoming_sequence));
        w.write_short(p->server_qport);
        w.write_byte(4);
        w.write_string("drop");
        p->packet_length = static_cast<u16>(w.size());
        send_packet_to_server();
    }
    p->packet_length = 0;
}

void qw_server_to_client()
{
    if (received_cl_message != -1) {
        forward_datagram(qw_client_socket, &client->client_addr);
        return;
    }
    // Only the server's own stream reaches the client: a sequenced
    // datagram that is not ahead of its last, or further than the server
    // can have sent since, changes nothing.
    u32 sequence = 0, acknowledge = 0;
    if (!read_server_header(sequence, acknowledge) || !qw_server_datagram_is_its_own(*client, sequence))
        return;
    qw_take_server_datagram(sequence);
    write_server_header_to_client(sequence, acknowledge);
    qw_analyse_server_data(reinterpret_cast<const u8*>(received_data), received_bytes);
    messaging_packet_step();
    // A player in this proxy's own menu map whose server is a proxy of
    // this kind with no game for him yet (an auto-connect to it): nothing
    // from above places him in that world, so the view is held still in it
    // as with the proxy alone; without it the game client never gets a
    // frame to show.
    if (client->in_menu_map == 1 && client->menu_on == 1 && client->client_is_proxy == 0 && client->in_game == 1)
        add_to_client(client, qw_menu_player_move.data(), qw_menu_player_move.size());
    if (client->in_game == 1 && client->client_is_proxy == 0 && client->awaiting_input == 0) {
        if (client->menu_on == 1)
            menu_send_step(true);
        else
            qw_hud_step();
    }
    if (!qw_relayed_packet_goes(client))
        return;
    client_queue_to_packet(client->outgoing_sequence);
    send_packet_to_client();
}

void qw_client_to_server_disconnect()
{
    if (received_cl_message != -1)
        return;
    Client_Header h{};
    if (!take_from_client(h))
        return;
    count_client_reliable(h);
    check_acknowledge(h);
    if (client->drop_count == 0) {
        client->outgoing_sequence = h.acknowledge;
        client->state = CLIENT_CONNECTED;
        client->in_game = 0;
        // A proxy below was told by the chain's end and brings back its own
        // world: the menu start-up stuffed to it too would load it twice.
        if (client->menu_on == 1 && client->client_is_proxy == 0)
            print_to_client(client, "say .menu_on\n", print_kind_stufftext);
        return;
    }
    write_client_header_to_server(h);
    Message_Writer w(client->packet, packet_size, client->packet_length);
    w.write_byte(4);
    w.write_string("drop");
    client->packet_length = static_cast<u16>(w.size());
    add_to_packet(client->server_queue, &client->server_queue_length, client->packet, &client->packet_length);
    send_packet_to_server();
    --client->drop_count;
}

void qw_client_to_proxy_disconnect()
{
    if (received_cl_message == -1) {
        Client_Header h{};
        if (!take_from_client(h))
            return;
        if (client->drop_count == 0) {
            remove_client(current_client);
            return;
        }
        count_client_reliable(h);
        check_acknowledge(h);
        relay_client_packet(h);
        --client->drop_count;
        return;
    }
    if (received_cl_message != 512 || !answer_new_handshake())
        return;
    client->state = CLIENT_NEW;
    init_client(client);
}
