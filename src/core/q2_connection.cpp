#include "core/q2_connection.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "commands/menu_map.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/qw_connection.h"
#include "core/rejoin.h"
#include "core/stream_window.h"
#include "core/userinfo.h"
#include "core/udp.h"
#include "quake2/client_messages.h"
#include "quake2/demos.h"
#include "quake2/game_data.h"
#include "quake2/observers.h"
#include "quake2/server_messages.h"
#include "menu/hud.h"
#include "messaging/triggers.h"
#include "quake2/teams.h"
#include "menu/menu_send.h"
#include "services/ip_lists.h"

namespace {

constexpr u32 reliable_bit = 0x80000000u;
constexpr u32 sequence_mask = 0x7FFFFFFFu;
constexpr u32 keyword_getchallenge = 512;
constexpr u32 keyword_challenge = 513;
constexpr u32 keyword_connect = 514;
constexpr u32 keyword_print = 516;

// The sequence header of a client packet (10 bytes) or a server packet (8).
struct Header {
    u32 sequence = 0;
    u32 ack = 0;
    u16 qport = 0;
};

bool read_header(Header& h, bool with_qport)
{
    Message_Reader r(received_data, received_bytes);
    h.sequence = static_cast<u32>(r.read_long());
    h.ack = static_cast<u32>(r.read_long());
    if (with_qport)
        h.qport = static_cast<u16>(r.read_ushort());
    return !r.bad();
}

bool is_sequenced() { return received_cl_message == -1; }

// How far a's number is ahead of b's (negative: behind) in the 31 bits the
// netchan counts with.
i32 sequence_distance(u32 a, u32 b)
{
    return static_cast<i32>(((a - b) & sequence_mask) << 1) >> 1;
}

// Whether a client packet is the client's: the game writes the qport of
// its connect into every packet and numbers its packets one after the
// other. The first packet behind the connect starts the stream (a client
// relayed by a proxy below goes on with the numbers it had).
bool client_packet_is_its_own(const Header& h)
{
    const Client_Profile* c = client;
    if (h.qport != c->qport)
        return false;
    if (c->state == CLIENT_NEW)
        return true;
    return q2_number_in_window(h.sequence, c->q2_client_sequence, stream_elapsed_ms(received_packet_ms, c->q2_client_ms));
}

// The client packet is taken: the stream goes on from its number.
void take_client_packet(const Header& h)
{
    client->q2_client_sequence = h.sequence & sequence_mask;
    client->q2_client_ms = received_packet_ms;
    client_datagram_taken();
}

// The header of the client's sequenced datagram, when the datagram is the
// client's own; it is then taken.
bool take_client_datagram(Header& h)
{
    if (!read_header(h, true) || !client_packet_is_its_own(h))
        return false;
    take_client_packet(h);
    return true;
}

bool server_packet_is_its_own(const Header& h)
{
    const Client_Profile* c = client;
    return q2_number_in_window(h.sequence, c->q2_server_sequence, stream_elapsed_ms(received_packet_ms, c->q2_server_ms));
}

void take_server_packet(const Header& h)
{
    client->q2_server_sequence = h.sequence & sequence_mask;
    client->q2_server_ms = received_packet_ms;
    server_datagram_taken();
}

// A server's netchan starts afresh with its acceptance of the proxy's
// connect: its first packet is numbered 1.
void start_server_stream()
{
    client->q2_server_sequence = 0;
    client->q2_server_ms = received_packet_ms;
}

// Every reliable packet of the client flips its reliable parity.
void count_client_reliable(const Header& h)
{
    if (h.sequence & reliable_bit)
        client->q2_reliable_parity ^= 1;
}

// While the client acknowledges the proxy's own packets, keep where its
// reliable acknowledge bit stands (in the relay: until the server's stream
// reaches it).
void note_ack_phase(const Header& h, bool relay)
{
    if (!relay || (h.ack & ~reliable_bit) <= (client->sequence_offset & ~reliable_bit))
        client->q2_ack_phase = q2_ack_phase_base(h.ack);
}

u8 ack_phase() { return q2_ack_phase_at(client->q2_ack_phase, client->sequence_offset); }

// The proxy's own acknowledgement of a client packet: its sequence number
// and, in bit 31, the client's reliable count as the game's netchan keeps
// it (a flip per reliable packet). The bit of the last packet alone would
// tell the client that a lost reliable block had arrived.
u32 own_ack(u32 sequence) { return q2_proxy_ack(*client, sequence); }

void send_to_client(void* data, std::size_t length)
{
    udp_send(q2_client_socket, &client->client_addr, data, static_cast<u16>(length), false);
}

void send_to_server(void* data, std::size_t length)
{
    send_to_game_server(client, data, static_cast<u16>(length));
}

// Four 0xFF bytes and the text, without a NUL, to the client.
void reply_connectionless(std::string_view text)
{
    std::array<u8, 512> datagram;
    Message_Writer w(datagram.data(), datagram.size());
    w.write_long(-1);
    w.write_text(text);
    if (!w.overflowed())
        send_to_client(datagram.data(), w.size());
}

void forward_unchanged_to_client() { send_to_client(received_data, received_bytes); }
void forward_unchanged_to_server() { send_to_server(received_data, received_bytes); }

// The header into the client's packet; packet_length follows it.
void write_header(u32 sequence, u32 ack)
{
    Message_Writer w(client->packet, packet_size);
    w.write_long(static_cast<i32>(sequence));
    w.write_long(static_cast<i32>(ack));
    client->packet_length = static_cast<u16>(w.size());
}

// The header of a packet towards the server: the qport is the proxy's
// connection's there, never the client's own.
void write_client_header(u32 sequence, u32 ack)
{
    write_header(sequence, ack);
    Message_Writer w(client->packet, packet_size, client->packet_length);
    w.write_short(client->server_qport);
    client->packet_length = static_cast<u16>(w.size());
}

void send_packet_to_client()
{
    add_to_packet(client->client_queue, &client->client_queue_length, client->packet, &client->packet_length);
    send_to_client(client->packet, client->packet_length);
}

void send_packet_to_server()
{
    add_to_packet(client->server_queue, &client->server_queue_length, client->packet, &client->packet_length);
    send_to_server(client->packet, client->packet_length);
}

// The text of a connectionless datagram from byte `from`, as a C string
// that ends within the datagram.
struct Datagram_Text {
    std::array<char, max_datagram + 1> text{};
    explicit Datagram_Text(int from)
    {
        Message_Reader r(received_data, received_bytes);
        if (r.skip(static_cast<std::size_t>(from)) == nullptr)
            return;
        r.read_data(text.data(), r.remaining() < max_datagram ? r.remaining() : max_datagram);
    }
};

// Steps over one separator after a number, never past the end.
void skip_separator(const char* text, int& pos)
{
    if (text[pos] != 0)
        ++pos;
}

// A number at the cursor. At the end of the text the number reader steps
// the cursor one back, which at the start of an empty text would put it in
// front of the text: it stays at the start instead.
long read_number(const char* text, int& pos)
{
    const long value = chartolong(text, &pos);
    if (pos < 0)
        pos = 0;
    return value;
}

// Protocol and qport of a "connect"; the cursor ends behind the challenge's
// separator, where the userinfo begins.
int read_connect_numbers(const char* text)
{
    int pos = 0;
    client->protocol = static_cast<i32>(read_number(text, pos));
    skip_separator(text, pos);
    client->qport = static_cast<u16>(read_number(text, pos));
    skip_separator(text, pos);
    read_number(text, pos);  // the challenge: checked when the client was admitted
    skip_separator(text, pos);
    return pos;
}

bool first_command_is(std::string_view command)
{
    Message_Reader r(received_data, received_bytes);
    if (r.skip(11) == nullptr)
        return false;
    const std::size_t n = r.remaining() < command.size() ? r.remaining() : command.size();
    return std::string_view(reinterpret_cast<const char*>(r.current()), n) == command;
}

void answer_challenge()
{
    send_challenge(1, &client->client_addr);
    init_client(client);
}

// The answer to the "getchallenge" of a client that shakes hands anew: the
// challenge of its address, which keeps nothing, or the refusal of a
// banned address (false).
bool answer_new_handshake()
{
    if (!ban_check(client->client_addr.sin_addr.s_addr)) {
        send_banned_refusal(1, &client->client_addr);
        return false;
    }
    send_challenge(1, &client->client_addr);
    return true;
}

// A connect from the address and port of a player who dropped his server
// a moment ago (the game's own "reconnect": its disconnect, then at once a
// new handshake): he is taken back to that server, and the proxy's own
// world is not loaded in between.
void rejoin_server_left()
{
    sockaddr_in server{};
    u32 left_at = 0;
    if (!take_server_left(client->client_addr, received_packet_time, &server, &left_at))
        return;
    client->connect_addr = server;
    client->connect_pending = 1;
    client->menu_on = 0;
}

void connect_to_proxy()
{
    Datagram_Text t(12);
    const int rest = read_connect_numbers(t.text.data());
    bool accepted = true;
    const char* info = q2_build_userinfo(t.text.data() + rest, true, accepted);
    if (!accepted) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "print\n%s: you have to update your Wexal2! The current version is on the Wexal2 home page.\n",
                      Proxy_Ident);
        reply_connectionless(text);
        return;
    }
    // Stored in quotes with the marker pair; a long userinfo loses its
    // own last pairs, never the marker.
    store_client_userinfo(info);
    reply_connectionless("client_connect");
    rejoin_server_left();
}

// The client's header towards the server and the string command
// "disconnect" behind it.
void write_disconnect_packet(u32 sequence, u32 ack)
{
    write_client_header(sequence, ack);
    Message_Writer w(client->packet, packet_size, client->packet_length);
    w.write_byte(4);  // string command
    w.write_string("disconnect");
    client->packet_length = static_cast<u16>(w.size());
}

// The relayed client shakes hands anew with no disconnect before (its game
// started again on the same port): the server is told that the player
// leaves, as the game tells it, in packets numbered after the last relayed
// one; the new connect takes him back to it.
void leave_server_for_new_handshake()
{
    Client_Profile* c = client;
    note_server_left(c->client_addr, c->server_addr, received_packet_time);
    for (int i = 0; i < 3; ++i) {
        c->outgoing_sequence = (c->outgoing_sequence + 1) & sequence_mask;
        write_disconnect_packet(c->outgoing_sequence, c->incoming_sequence);
        send_to_server(c->packet, c->packet_length);
    }
    c->packet_length = 0;
}

// A new handshake from the client's address while the client is with the
// proxy or relayed (the game started again on the same port, a player's
// reconnect): its "getchallenge" gets the address's challenge, and only a
// "connect" that carries it starts the client afresh. A sender who only
// knows the address never reads the challenge, and opens nothing. True
// when the datagram was one of the two.
bool new_handshake()
{
    if (received_cl_message == static_cast<i32>(keyword_getchallenge)) {
        answer_new_handshake();
        return true;
    }
    if (received_cl_message != static_cast<i32>(keyword_connect))
        return false;
    if (!connect_carries_challenge(client->client_addr))
        return true;
    if (!ban_check(client->client_addr.sin_addr.s_addr)) {
        send_banned_refusal(1, &client->client_addr);
        return true;
    }
    client_datagram_taken();
    if (client->state == CLIENT_CONNECTED_TO_SERVER)
        leave_server_for_new_handshake();
    init_client(client);
    connect_to_proxy();
    return true;
}

// One second of the menu: the menu text as a centerprint and the chat lines
// below it. In the relay an upstream proxy's menu is asked for first, and
// only fresh chat lines are shown.
void menu_step(bool relay)
{
    Client_Profile* c = client;
    if (!menu_send_step(relay))
        return;
    if (relay) {
        send_chat_lines();
    } else {
        for (const Menu_Status_Line& line : c->chat_lines)
            if (line.text != nullptr)
                print_to_client(c, line.text, print_kind_prompt);
    }
}

// The client's packet (taken) to the server with the acknowledgement
// shifted back and the client's messages behind it.
void relay_client_packet(const Header& h)
{
    count_client_reliable(h);
    note_ack_phase(h, true);
    client->outgoing_sequence = h.sequence;
    client->incoming_sequence = q2_ack_to_server(h.ack, q2_relay_offset(*client), ack_phase());
    write_client_header(h.sequence, client->incoming_sequence);
    q2_analyse_client_data(reinterpret_cast<u8*>(received_data), received_bytes);
    if (client != nullptr)
        send_packet_to_server();
}

// The answer to the proxy's own status query: its flags and host name, the
// restriction report once per map.
void take_status_reply()
{
    Client_Profile* c = client;
    Message_Reader r(received_data, received_bytes);
    r.skip(10);
    std::string_view text(reinterpret_cast<const char*>(r.current()), r.remaining());
    {
        Datagram_Text copy(10);
        own_free(&q2->status_text);
        q2->status_text = own_strdup(copy.text.data());
    }
    // The serverinfo pairs are on the first line.
    std::string_view info = text.substr(0, text.find('\n'));
    while (!info.empty() && info.front() == '\\') {
        info.remove_prefix(1);
        const std::size_t key_end = info.find('\\');
        if (key_end == std::string_view::npos)
            break;
        std::string_view key = info.substr(0, key_end);
        info.remove_prefix(key_end + 1);
        std::string_view value = info.substr(0, info.find('\\'));
        info.remove_prefix(value.size());
        if (key == q2_server_flags_key) {
            u32 flags = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), flags).ec == std::errc())
                q2->server_flags = flags;
        } else if (key == "hostname") {
            own_free(&q2->hostname);
            std::string copy(value);
            q2->hostname = own_strdup(copy.c_str());
        }
    }
    if (c->client_is_proxy == 0 && q2->status_received == 0) {
        print_to_client(c, q2_restriction_heading, print_kind_proxy);
        bool any = false;
        for (int bit = 24; bit <= 30; ++bit)
            if (q2->server_flags & (1u << bit)) {
                print_to_client(c, q2_restriction_texts[bit - 24], print_kind_proxy);
                any = true;
            }
        if (!any)
            print_to_client(c, q2_restriction_none, print_kind_proxy);
    }
    if (c->server_is_proxy == 1) {
        const u8 status_known = 0x78;
        add_to_server(c, &status_known, 1);
    }
    q2->status_received = 1;
    q2->status_queried = 0;
    q2_check_all_teams();  // the flags may tell teams by skin or by model
    if (c->client_is_proxy == 1)
        forward_unchanged_to_client();
}

void query_status()
{
    Client_Profile* c = client;
    if (c->in_game != 1 || c->server_is_proxy != 0 || q2->status_received != 0)
        return;
    if (q2->status_queried && received_packet_time - q2->status_query_time < q2_status_retry_seconds)
        return;
    q2->status_queried = 1;
    q2->status_query_time = received_packet_time;
    u8 query[11];
    Message_Writer w(query, sizeof query);
    w.write_long(-1);
    w.write_string("status");
    send_to_server(query, w.size());
}

} // namespace

u32 q2_stream_window(u64 elapsed_ms) { return stream_jump_allowed(q2_packets_per_second, elapsed_ms); }

bool q2_number_in_window(u32 number, u32 last, u64 elapsed_ms)
{
    const i32 ahead = sequence_distance(number, last);
    return ahead > 0 && static_cast<u32>(ahead) <= q2_stream_window(elapsed_ms);
}

bool q2_client_datagram_is_its_own()
{
    if (!is_sequenced())
        return connect_carries_challenge(client->client_addr);
    Header h;
    return read_header(h, true) && client_packet_is_its_own(h);
}

bool q2_take_client_datagram()
{
    Header h;
    return is_sequenced() && take_client_datagram(h);
}

bool q2_server_datagram_is_its_own()
{
    const Client_Profile* c = client;
    const bool connecting = c->state == CLIENT_CONNECTING_SERVER;
    if (!is_sequenced())
        return received_cl_message != static_cast<i32>(keyword_challenge) || connecting;
    Header h;
    if (!read_header(h, false) || (connecting && c->server_connect_sent != 1))
        return false;
    return server_packet_is_its_own(h);
}

u32 q2_proxy_ack(const Client_Profile& p, u32 sequence)
{
    return (sequence & ~reliable_bit) | (p.q2_reliable_parity & 1u ? reliable_bit : 0u);
}

void q2_menu_step(bool relay) { menu_step(relay); }

u32 q2_sequence_to_client(u32 sequence, u32 offset)
{
    return (sequence & reliable_bit) | ((sequence + offset) & ~reliable_bit);
}

u32 q2_ack_to_server(u32 ack, u32 offset, u8 phase)
{
    const u32 n = ack & ~reliable_bit;
    offset &= ~reliable_bit;
    if (n <= offset)
        return 0;
    return (n - offset) | ((((ack >> 31) ^ phase) & 1u) << 31);
}

u32 q2_ack_to_client(u32 ack, u8 phase) { return ack ^ (static_cast<u32>(phase & 1u) << 31); }

u8 q2_ack_phase_base(u32 ack) { return static_cast<u8>(((ack >> 31) ^ ack) & 1u); }

u8 q2_ack_phase_at(u8 base, u32 sequence) { return static_cast<u8>((base ^ sequence) & 1u); }

void send_chat_lines()
{
    for (const Menu_Status_Line& line : client->chat_lines)
        if (line.text != nullptr && line.time > received_packet_time - 4)
            print_to_client(client, line.text, print_kind_prompt);
}

void q2_get_new_client()
{
    if (received_cl_message == static_cast<i32>(keyword_getchallenge)) {
        answer_challenge();
        return;
    }
    if (received_cl_message == static_cast<i32>(keyword_connect)) {
        if (connect_carries_challenge(client->client_addr)) {
            client_datagram_taken();
            connect_to_proxy();
        }
        return;
    }
    if (!is_sequenced())
        return;
    Header h;
    if (!read_header(h, true) || !client_packet_is_its_own(h) || first_command_is("disconnect"))
        return;
    take_client_packet(h);
    client->state = CLIENT_CONNECTED;
    client->q2_reliable_parity = 0;
    client->q2_send_phase = 0;
    count_client_reliable(h);
    note_ack_phase(h, false);
    welcome_new_client();
    client->incoming_sequence = h.sequence;
    client->outgoing_sequence = h.ack + 1;
    write_header(client->outgoing_sequence | reliable_bit, own_ack(client->incoming_sequence));
    client->server_is_proxy = 0;
    client->chain_position = 0;
    client->chain_length = 1;
    // The packet carries "new" and whatever else the client had to send
    // ("cmd .connect ..." typed at once): its commands count like those of
    // every later packet.
    q2_analyse_client_data(reinterpret_cast<u8*>(received_data), received_bytes);
    if (client == nullptr)
        return;
    client->packet_length = 8;  // no server to forward the messages to
    send_packet_to_client();
}

void q2_client_connected_to_proxy()
{
    check_connection_state();
    if (client->state == CLIENT_CONNECTING_SERVER)
        start_server_stream();
    if (!is_sequenced()) {
        new_handshake();
        return;
    }
    demo_check_connection();
    Header h;
    if (!take_client_datagram(h))
        return;
    count_client_reliable(h);
    note_ack_phase(h, false);
    client->outgoing_sequence += 1;
    client->incoming_sequence = h.sequence;
    write_header(client->outgoing_sequence | reliable_bit, own_ack(h.sequence));
    q2_analyse_client_data(reinterpret_cast<u8*>(received_data), received_bytes);
    if (client == nullptr)
        return;
    client->packet_length = 8;  // no server to forward the messages to
    if (client->menu_on == 1 && client->client_is_proxy == 0 && client->in_game == 1) {
        add_to_client(client, q2_menu_player_move.data(), q2_menu_player_move.size());
        if (client->awaiting_input == 0)
            menu_step(false);
    }
    send_packet_to_client();
}

void q2_client_to_server()
{
    if (is_sequenced()) {
        Header h;
        if (take_client_datagram(h))
            relay_client_packet(h);
        return;
    }
    // The server's own handshake is never reached through the relay: its
    // connect would open a second netchan past the proxy.
    if (new_handshake())
        return;
    forward_unchanged_to_server();
}

void q2_server_to_client()
{
    // While it relays the client the proxy asks the server for no
    // challenge: one now is none of its own, and goes nowhere.
    if (!q2_server_datagram_is_its_own())
        return;
    if (received_cl_message == static_cast<i32>(keyword_print) && q2->status_queried == 1) {
        Message_Reader r(received_data, received_bytes);
        r.skip(10);
        if (r.peek_byte() == '\\') {
            take_status_reply();
            return;
        }
    }
    if (!is_sequenced()) {
        forward_unchanged_to_client();
        return;
    }
    Header h;
    if (!read_header(h, false))
        return;
    take_server_packet(h);
    client->incoming_sequence = q2_ack_to_client(h.ack, client->q2_send_phase);
    client->outgoing_sequence = q2_sequence_to_client(h.sequence, q2_relay_offset(*client));
    write_header(client->outgoing_sequence, client->incoming_sequence);
    q2->observed = check_for_observers() ? 1 : 0;
    q2_analyse_server_data(reinterpret_cast<u8*>(received_data), received_bytes);
    messaging_packet_step();
    demo_check_connection();

    Client_Profile* c = client;
    // A player in this proxy's own menu map whose server is a proxy of
    // this kind with no game for him yet (an auto-connect to it): nothing
    // from above sends him a frame of that world, so the proxy's frozen one
    // goes with every packet as with the proxy alone; without a frame the
    // game client never shows the world.
    if (c->in_menu_map == 1 && c->menu_on == 1 && c->client_is_proxy == 0 && c->in_game == 1)
        add_to_client(c, q2_menu_player_move.data(), q2_menu_player_move.size());
    if (c->in_game == 1 && c->client_is_proxy == 0 && c->awaiting_input == 0) {
        if (c->menu_on == 1)
            menu_step(true);
        q2_hud_step();
    }
    query_status();
    q2_send_relayed_to_client();
    if (q2->observed)
        handle_observers();
}

void q2_client_to_server_disconnect()
{
    if (!is_sequenced())
        return;
    Header h;
    if (!take_client_datagram(h))
        return;
    demo_check_connection();
    // The observers learn at once that the player is leaving his server.
    if (check_for_observers())
        handle_observers();
    Client_Profile* c = client;
    if (c->drop_count == 0) {
        c->outgoing_sequence = h.ack;
        c->state = CLIENT_CONNECTED;
        c->in_game = 0;
        // A proxy below was told by the chain's end and brings back its own
        // world: the menu start-up stuffed to it too would switch its
        // player's menu off again.
        if (c->menu_on == 1 && c->client_is_proxy == 0)
            print_to_client(c, "cmd say .menu_on\n", print_kind_stufftext);
        return;
    }
    count_client_reliable(h);
    note_ack_phase(h, true);
    write_disconnect_packet(h.sequence, q2_ack_to_server(h.ack, q2_relay_offset(*c), ack_phase()));
    send_packet_to_server();
    c->outgoing_sequence = h.ack;
    c->drop_count = static_cast<u8>(c->drop_count - 1);
}

void q2_client_to_proxy_disconnect()
{
    demo_check_connection();
    if (is_sequenced()) {
        Header h;
        if (!take_client_datagram(h))
            return;
        if (client->drop_count == 0) {
            remove_client(current_client);
            return;
        }
        relay_client_packet(h);
        client->drop_count = static_cast<u8>(client->drop_count - 1);
        return;
    }
    if (received_cl_message != static_cast<i32>(keyword_getchallenge) || !answer_new_handshake())
        return;
    client->state = CLIENT_NEW;
    init_client(client);
}
