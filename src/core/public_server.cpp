#include "core/public_server.h"

// Queries are not answered yet: everything goes on to admission.
bool game_cl_message(const sockaddr_in*) { return false; }
void send_heartbeats() {}
