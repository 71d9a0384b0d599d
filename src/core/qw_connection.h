// QuakeWorld connection states: the handlers the dispatch calls for a
// client or server datagram of a QuakeWorld client, by its state.
#pragma once

#include "core/types.h"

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
