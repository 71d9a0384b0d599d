// Kicking a client of the proxy and banning an address: the kicked client
// is told, its game server is told, and it leaves the client table once its
// disconnect message has gone out.
#pragma once

#include "services/ip_lists.h"

struct Client_Profile;

// Kicks the client at index of clients on behalf of the current client;
// false when index is the current client (or no client).
bool kick_client(int index);
// Kicks every client whose address the lists no longer allow.
void check_all_clients_for_ban();
// Bans an address: off the allow list, onto the ban list, both saved, then
// every client checked.
void add_new_ban(const IP_List& entry);

// Seconds a kicked client may take to receive its disconnect before it is
// removed anyway.
inline constexpr u32 kick_grace_seconds = 3;
// True when a kicked client's queues are sent (or its grace has run out):
// the main loop then removes it.
bool kicked_client_has_left(const Client_Profile* profile);
