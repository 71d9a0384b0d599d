// The two outgoing queues of a client (towards its game client and towards
// its game server) and the builders of the messages the proxy adds to a
// game stream. A queue is a run of records: a little-endian u16 length and
// that many bytes of complete game messages; a record of length 0
// (packet_break) ends the datagram being filled.
#pragma once

#include "core/types.h"

struct Client_Profile;

inline constexpr int queue_limit = 8191;
inline constexpr int max_datagram_out = 1250;
inline constexpr int max_client_record = 1242;  // 1250 minus the 8-byte header towards the client
inline constexpr int max_server_record = 1240;  // 1250 minus the 10-byte header towards the server

enum print_kind : u8 {
    print_kind_stufftext = 4,
    print_kind_proxy = 5,
    print_kind_centerprint = 6,
    print_kind_prompt = 7,
    print_kind_layout = 8,
};

inline constexpr int color_buffer_size = 1024;
extern char color_buffer[color_buffer_size];

// A record of length bytes; length 0 queues a packet_break. A record that
// does not fit the queue, or could never fit a datagram, is dropped.
void add_to_client(Client_Profile* profile, const void* data, u16 length);
void add_to_server(Client_Profile* profile, const void* data, u16 length);
// Queues text as the message kind selects (print levels 0 to 3, stufftext,
// proxy message, centerprint, prompt, Quake 2 layout).
void print_to_client(Client_Profile* profile, const char* text, u8 kind);
// Queues text as a string command towards the game server.
void print_to_server(Client_Profile* profile, const char* text);
// The text in the highlighted character set, at most 1023 characters, in
// color_buffer.
const char* color(const char* text);

// Moves whole records from the head of the queue behind packet_length bytes
// of packet, as many as fit under 1250 bytes, up to the first packet_break.
// False when the queue is empty.
bool add_to_packet(u8* queue, u16* queue_length, u8* packet, u16* packet_length);
// The same records copied without taking them from the queue, from its
// first `limit` bytes only. Returns how many queue bytes they span (with
// the packet_break that ended them); drop_from_queue takes them later.
u16 copy_to_packet(const u8* queue, u16 queue_length, u16 limit, u8* packet, u16* packet_length);
void drop_from_queue(u8* queue, u16* queue_length, u16 bytes);
// Whether the first record of the queue finds no room behind
// packet_length bytes (a packet_break at the head is no record waiting).
bool queue_head_waits(const u8* queue, u16 queue_length, u16 packet_length);

// The Quake 2 relay's shift of the server's sequence numbers towards the
// current client (and of the acknowledgements back): the offset set at the
// server's acceptance, and one more for each datagram of the proxy's own
// sent in between.
u32 q2_relay_offset(const Client_Profile& profile);
// Sends the relayed server packet in the current client's packet to the
// client with the queued records that fit. A server that fills its
// datagrams leaves no room for the proxy's texts: when the first queued
// record found none, the proxy's own datagram follows at once with the
// records, numbered one above the server's packet (unreliable, with the
// same acknowledgement), and every later server number moves one up.
void q2_send_relayed_to_client();

// QuakeWorld relay to a new server: nothing sent yet, no answer of the
// proxy's own due.
void qw_relay_begins(Client_Profile* profile);
// QuakeWorld relay, before the server's packet (header written, messages
// rebuilt) takes the queued records: false when the client already has a
// packet of that number (the proxy's own answer to the same move), so this
// one would be thrown away and must not carry anything; otherwise it is
// noted as sent, and so is whether the first queued record finds no room.
bool qw_relayed_packet_goes(Client_Profile* profile);
// Whether the proxy's own datagram answers the client's move now (the last
// server packet had no room for the first queued record); the request is
// taken. The datagram goes only when its number is above the last one sent.
bool qw_own_answer_due(Client_Profile* profile, u32 number);
// Notes the proxy's own answer as the last packet sent.
void qw_own_answer_sent(Client_Profile* profile, u32 number);

// Fake server data towards the client.
void cfgstr_to_client(Client_Profile* profile, i16 index, const char* text);
void model_to_client(Client_Profile* profile, u8 index, const char* text);
void sound_to_client(Client_Profile* profile, u8 index, const char* text);
void userinfo_to_client(Client_Profile* profile, u8 slot, i32 user_id, const char* text);
void lightstyle_to_client(Client_Profile* profile, u8 style, const char* text);
void userdata_to_client(Client_Profile* profile, u8 slot, u16 frags, u16 ping, u8 packet_loss, float enter_time);
