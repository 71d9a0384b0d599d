#include "core/q3_connection.h"

// The Quake 3 handshake is not built yet.
void q3_get_new_client() {}
void q3_client_connected_to_proxy() {}
