// The proxy's answers to status, info and ping queries, and its heartbeats
// to master servers.
#pragma once

#include "platform/platform.h"

// True when the connectionless datagram was a query to the proxy itself
// that is now handled; the main loop then drops it.
bool game_cl_message(const sockaddr_in* address);
// Heartbeats to the configured master servers of a public proxy.
void send_heartbeats();
