// Quake 2 connection states: the handlers the dispatch calls for a client
// or server datagram of a Quake 2 client, by its state.
#pragma once

#include <string_view>

#include "core/types.h"

void q2_get_new_client();
void q2_client_connected_to_proxy();
void q2_client_to_server();
void q2_server_to_client();
void q2_client_to_server_disconnect();
void q2_client_to_proxy_disconnect();

// The packets a Quake 2 game client or server can have sent in
// `elapsed_ms` milliseconds since its last packet taken: a few hundred a
// second at most (this many, with room), and a burst lost at once.
inline constexpr u32 q2_packets_per_second = 1000;
u32 q2_stream_window(u64 elapsed_ms);
// Whether `number` goes on from `last`, the number of the stream's last
// packet taken `elapsed_ms` milliseconds ago: ahead of it (in the 31 bits
// the netchan counts with), by no more than the window. A packet at or
// behind the last is a late or repeated one, which the game's netchan
// drops too.
bool q2_number_in_window(u32 number, u32 last, u64 elapsed_ms);

// Whether the current datagram from the current client's address is the
// client's own: a sequenced one that carries the qport of its connect and
// a number within its window, or a "connect" with the challenge its
// address was given. A sender who only knows the address (it never reads
// what the proxy sends there) has neither. Changes nothing.
bool q2_client_datagram_is_its_own();
// The current sequenced datagram from the client's address, when it is the
// client's own: the client's stream goes on from its number, and true.
// Otherwise nothing changes.
bool q2_take_client_datagram();
// Whether the current datagram from the current client's server is that
// server's own: a sequenced one numbered within the window of the server's
// numbers (once the connect has gone to it), a "challenge" only while the
// proxy asks for one. Changes nothing.
bool q2_server_datagram_is_its_own();

// Prints again, as prompts, the current client's chat lines that arrived
// less than 4 seconds ago.
void send_chat_lines();

// The proxy's own acknowledgement of a client packet `sequence` of p: its
// number and, in bit 31, the client's reliable parity as its netchan keeps
// it (a flip per reliable packet).
struct Client_Profile;
u32 q2_proxy_ack(const Client_Profile& p, u32 sequence);
// One second of the menu for the current client: the menu text as a
// centerprint and the chat lines below it (in the relay only fresh ones).
void q2_menu_step(bool relay);

// The relay's sequence shift: a server sequence on its way to the client
// gains the offset, a client acknowledgement on its way to the server loses
// it. Bit 31 (reliable) is kept as it is and never reached by a carry or a
// borrow.
u32 q2_sequence_to_client(u32 sequence, u32 offset);
// The client's acknowledgement towards the server. Its reliable bit counts
// the proxy's own reliable packets too: `phase` is the client's bit as it
// stood behind the last of them, and is taken off. An acknowledgement of a
// packet of the proxy's own (at or below the offset) becomes 0: nothing of
// the server's stream has arrived, and no reliable bit may tell the server
// that its first reliable message did.
u32 q2_ack_to_server(u32 ack, u32 offset, u8 phase);
// The server's acknowledgement towards the client: the server counts the
// client's reliable packets from its own fresh netchan, the client from its
// first packet to the proxy; `phase` is the client's count at the server's
// acceptance.
u32 q2_ack_to_client(u32 ack, u8 phase);
// The client's reliable acknowledge bit behind the proxy's own packet
// `sequence`, as the base from which q2_ack_phase_at() counts on: every
// packet of the proxy's own is reliable, each one flips the client's bit.
u8 q2_ack_phase_base(u32 ack);
u8 q2_ack_phase_at(u8 base, u32 sequence);

// The key of a server's status reply that carries its restriction flags,
// and the seconds between repeated status queries while none is answered.
inline constexpr std::string_view q2_server_flags_key = "wexal2_flags";
inline constexpr u32 q2_status_retry_seconds = 3;

// The restriction report: a heading, one line for each of bits 24 to 30,
// and the closing line when none of them is set.
inline constexpr const char* q2_restriction_heading = "Server restrictions:\n";
inline constexpr const char* q2_restriction_texts[7] = {
    " blood, gib and dead-body filters off\n",
    " explosion styles and effect filters off\n",
    " pointing restricted\n",
    " forced team and enemy skins off\n",
    " player view filters off\n",
    " vid_restart is reported\n",
    " sound markers limited\n",
};
inline constexpr const char* q2_restriction_none = " none, all features on\n";
