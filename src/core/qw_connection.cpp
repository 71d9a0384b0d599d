#include "core/qw_connection.h"

// The QuakeWorld handshake and relay are not built yet: every handler
// leaves the datagram alone.
void qw_get_new_client() {}
void qw_client_connected_to_proxy() {}
void qw_client_to_server() {}
void qw_server_to_client() {}
void qw_client_to_server_disconnect() {}
void qw_client_to_proxy_disconnect() {}
void qw_q2_server_connecting_client() {}
