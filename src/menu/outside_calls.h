// Where the menu hands over to parts of the proxy not built yet: the local
// server scan and the forwarding proxy's address. Each is one small
// function (or datum) with the signature its owner will have; until then
// each does the plain thing its comment names.
#pragma once

#include "core/types.h"
#include "platform/platform.h"

// The local scan of the current client's game: how many servers it found,
// the text and the address of one. None.
int menu_local_server_count();
const char* menu_local_server_text(int index);
bool menu_local_server_address(int index, sockaddr_in* address);

// Whether a scan runs, and the request for one. None runs; nothing starts.
bool menu_scan_in_progress();
void menu_start_scan();
// Sends the scan's status request to one server. Nothing.
void menu_refresh_local_server(const sockaddr_in& address);

// The address the forwarding proxy listens on. Not bound: all zero.
extern sockaddr_in fw_own_client_addr;
