#include "core/q2_connection.h"

// The Quake 2 handshake and relay are not built yet: every handler leaves
// the datagram alone.
void q2_get_new_client() {}
void q2_client_connected_to_proxy() {}
void q2_client_to_server() {}
void q2_server_to_client() {}
void q2_client_to_server_disconnect() {}
void q2_client_to_proxy_disconnect() {}
