// QuakeWorld connection states: the handlers the dispatch calls for a
// client or server datagram of a QuakeWorld client, by its state.
#pragma once

#include "core/types.h"

struct Client_Profile;

// The most packets a game client or its server sends in a second (a move
// every frame at the highest rate a player sets, with room): the jump a
// stream's number may make is bounded by the time since its last packet.
inline constexpr u32 qw_packets_per_second = 500;

// Whether a sequenced datagram from the client's address is of its
// netchan: the qport of its connect, and a number ahead of its last packet
// taken by no more than it can have sent since (qport and sequence as in
// the datagram's header; the reliable bit is ignored). A packet that is
// not ahead is late or repeated: the netchan drops it. Changes nothing.
bool qw_client_datagram_is_its_own(const Client_Profile& p, u32 sequence, u16 qport);
// The client's datagram is taken: its stream is at its number, and its
// time-outs count from now.
void qw_take_client_datagram(u32 sequence);
// The same for a sequenced datagram from the client's game server, by the
// server's own numbers; its first packet after the acceptance is where its
// stream starts.
bool qw_server_datagram_is_its_own(const Client_Profile& p, u32 sequence);
void qw_take_server_datagram(u32 sequence);

void qw_get_new_client();
void qw_client_connected_to_proxy();
void qw_client_to_server();
void qw_server_to_client();
void qw_client_to_server_disconnect();
void qw_client_to_proxy_disconnect();
// The relayed client shakes hands anew from its address and port with no
// drop before (its own reconnect): the server it is on is told that the
// player leaves, and is kept for his new connect, which takes him back.
void qw_leave_server_for_new_handshake();
// Run by the QuakeWorld and Quake 2 handlers of states 1 and 2 before they
// look at the packet: starts a server connect (a pending connect, the
// auto-connect of client 1, a resolved host name) and repeats the challenge
// request while the server stays silent.
void check_connection_state();
// Server datagrams while a QuakeWorld or Quake 2 client connects to its
// server.
void qw_q2_server_connecting_client();
