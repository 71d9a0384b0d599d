#include "core/q3_connection.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/clients.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/q3_huffman.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core/userinfo.h"
#include "services/ip_lists.h"

namespace {

// Bit 31 of a sequenced packet's first word marks a fragment of a larger
// message; the proxy's answers are whole packets.
constexpr u32 fragment_bit = 0x80000000u;
// A Quake 3 server message that acknowledges no command of the client (the
// stub takes none) and ends at once: the long 0, then svc_EOF (8). Behind
// the netchan header the game codes its messages byte by byte with a fixed
// Huffman code that both sides build from the same table of byte counts:
// 0 is the bits 0 1, 8 the bits 1 0 1 0 1, packed from the lowest bit of
// each byte up; 13 bits, which the game counts as two bytes.
constexpr u8 keep_alive_message[] = {0xaa, 0x15};
constexpr u32 keyword_getchallenge = 512;
constexpr u32 keyword_connect = 514;
// "connect " behind the four 0xFF bytes: the userinfo begins here.
constexpr std::size_t connect_userinfo_offset = 12;

bool is_sequenced() { return received_cl_message == -1; }

// Four 0xFF bytes and the text, without a NUL, unscrambled.
void reply_connectionless(std::string_view text)
{
    std::array<u8, 256> datagram;
    Message_Writer w(datagram.data(), datagram.size());
    w.write_long(-1);
    w.write_text(text);
    if (!w.overflowed())
        udp_send(q3_client_socket, &client->client_addr, datagram.data(), static_cast<u16>(w.size()), false);
}

// The client's netchan header: its sequence (without the fragment flag)
// and its qport; false for a datagram shorter than that header.
bool read_header(u32& sequence, u16& qport)
{
    Message_Reader r(received_data, received_bytes);
    sequence = static_cast<u32>(r.read_long()) & ~fragment_bit;
    qport = static_cast<u16>(r.read_ushort());
    return !r.bad();
}

// The proxy's answer as a Quake 3 server's packet: the sequence, then the
// message that only keeps the connection alive; the queued records behind
// it, scrambled on the way out.
void send_header_and_queue()
{
    Message_Writer w(client->packet, packet_size);
    w.write_long(static_cast<i32>(client->outgoing_sequence & ~fragment_bit));
    w.write_data(keep_alive_message, sizeof keep_alive_message);
    client->packet_length = static_cast<u16>(w.size());
    add_to_packet(client->client_queue, &client->client_queue_length, client->packet, &client->packet_length);
    udp_send(q3_client_socket, &client->client_addr, client->packet, client->packet_length, true);
}

// The userinfo of a "connect" as a C string.
struct Connect_Userinfo {
    std::array<char, max_datagram + 1> text{};
    Connect_Userinfo() { q3_connect_text(text.data(), text.size()); }
};

long first_value(const char* info, const char* key, int cursor = 0);

void connect_to_proxy()
{
    Connect_Userinfo info;
    // The game writes its qport into the userinfo of its connect, and into
    // every packet after it: a packet with another qport is not the
    // client's, whoever sent it first.
    const long qport = first_value(info.text.data(), "qport");
    client->qport = static_cast<u16>(qport < 0 ? 0 : qport);
    bool accepted = true;
    const char* rebuilt = q3_build_userinfo(info.text.data(), true, accepted);
    if (!accepted) {
        char text[96];
        std::snprintf(text, sizeof text, "print\n%s: you have to update your Wexal2!\n", Proxy_Ident);
        reply_connectionless(text);
        return;
    }
    // In quotes with the marker pair, unless the client is itself a proxy.
    store_client_userinfo(rebuilt);
    reply_connectionless("connectResponse");
}

} // namespace

bool q3_connect_text(char* text, std::size_t capacity)
{
    if (capacity == 0)
        return false;
    text[0] = 0;
    Message_Reader r(received_data, received_bytes);
    if (r.skip(connect_userinfo_offset) == nullptr)
        return false;
    // A coded text begins with its big-endian count; one that began with
    // either byte would count more than 8700 bytes, far more than a
    // client's userinfo and than the room for it here.
    std::size_t length = 0;
    const int first = r.peek_byte();
    if (first == '"' || first == '\\' || first == -1) {
        length = r.remaining() < capacity - 1 ? r.remaining() : capacity - 1;
        r.read_data(text, length);
    } else {
        Message_Writer w(text, capacity - 1 < q3_connect_text_max ? capacity - 1 : q3_connect_text_max);
        if (!q3_huffman_expand(r, w)) {
            text[0] = 0;
            return false;
        }
        length = w.size();
    }
    text[length] = 0;
    return true;
}

namespace {

// The value of the first such key of a whole userinfo as a number, -1 for
// none.
long first_value(const char* info, const char* key, int cursor)
{
    while (get_next_userinfo(info, cursor))
        if (std::strcmp(info_variable, key) == 0)
            return std::strtol(info_value, nullptr, 10);
    return -1;
}

long first_challenge(const char* info, int cursor = 0) { return first_value(info, "challenge", cursor); }

// A new handshake of a client the proxy already has (its game started
// again on the same port): the "getchallenge" gets the address's
// challenge, as a new client's does, or the refusal of a banned address;
// only the connect that carries that challenge starts the client afresh.
// A sender who only knows the address never reads the challenge.
void new_handshake()
{
    const bool banned = !ban_check(client->client_addr.sin_addr.s_addr);
    if (static_cast<u32>(received_cl_message) == keyword_getchallenge) {
        if (banned)
            send_banned_refusal(2, &client->client_addr);
        else
            send_challenge(2, &client->client_addr);
        return;
    }
    if (static_cast<u32>(received_cl_message) != keyword_connect || banned ||
        !connect_carries_challenge(client->client_addr))
        return;
    init_client(client);
    connect_to_proxy();
}

} // namespace

long q3_connect_challenge(long expected, std::size_t* decoded)
{
    if (decoded != nullptr)
        *decoded = 0;
    Message_Reader r(received_data, received_bytes);
    if (r.skip(connect_userinfo_offset) == nullptr)
        return -1;
    const int first = r.peek_byte();
    if (first == '"' || first == '\\' || first == -1) {
        std::array<char, max_datagram + 1> text{};
        q3_connect_text(text.data(), text.size());
        return first_challenge(text.data());
    }
    Q3_Huffman_Decoder decoder(r);
    if (!decoder.has_count() || decoder.count() > q3_connect_text_max)
        return -1;
    std::array<char, q3_connect_text_max + 1> text{};
    std::size_t length = 0;
    int cursor = 0;  // where the first pair not yet read begins
    bool found = false;
    long challenge = -1;
    for (int byte = decoder.next(); byte >= 0; byte = decoder.next()) {
        text[length++] = static_cast<char>(byte);
        text[length] = 0;
        if (found || (byte != '\\' && byte != '"'))
            continue;
        // A pair is read whole once the byte behind its value has come.
        int at = cursor;
        while (!found && get_next_userinfo(text.data(), at) && text[static_cast<std::size_t>(at)] != 0) {
            cursor = at;
            if (std::strcmp(info_variable, "challenge") == 0) {
                found = true;
                challenge = std::strtol(info_value, nullptr, 10);
            }
        }
        // Another sender's challenge (or a made-up one): nothing more of
        // the text is worth expanding.
        if (found && challenge != expected)
            break;
    }
    if (decoded != nullptr)
        *decoded = decoder.expanded();
    if (found && challenge != expected)
        return challenge;
    if (decoder.failed())
        return -1;
    return found ? challenge : first_challenge(text.data(), cursor);
}

void q3_get_new_client()
{
    if (!is_sequenced()) {
        if (static_cast<u32>(received_cl_message) == keyword_getchallenge) {
            send_challenge(2, &client->client_addr);
            init_client(client);
        } else if (static_cast<u32>(received_cl_message) == keyword_connect &&
                   connect_carries_challenge(client->client_addr)) {
            connect_to_proxy();
        }
        return;
    }
    u32 sequence = 0;
    u16 qport = 0;
    if (!read_header(sequence, qport) || qport != client->qport)
        return;
    client->state = CLIENT_CONNECTED;
    // A server's first sequenced packet is numbered 1.
    client->outgoing_sequence = 1;
    client->incoming_sequence = sequence;
    send_header_and_queue();
    client->server_is_proxy = 0;
    client->chain_position = 0;
    client->chain_length = 1;
}

void q3_client_connected_to_proxy()
{
    if (!is_sequenced()) {
        new_handshake();
        return;
    }
    u32 sequence = 0;
    u16 qport = 0;
    // A packet with another qport is not this client's.
    if (!read_header(sequence, qport) || qport != client->qport)
        return;
    ++client->outgoing_sequence;
    client->incoming_sequence = sequence;
    send_header_and_queue();
}
