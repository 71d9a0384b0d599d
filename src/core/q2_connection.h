// Quake 2 connection states: the handlers the dispatch calls for a client
// or server datagram of a Quake 2 client, by its state.
#pragma once

void q2_get_new_client();
void q2_client_connected_to_proxy();
void q2_client_to_server();
void q2_server_to_client();
void q2_client_to_server_disconnect();
void q2_client_to_proxy_disconnect();
