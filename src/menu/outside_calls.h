// Where the menu reads the local server scan and the forwarding proxy: each
// is one small function with the signature the menu was built against.
#pragma once

#include "core/types.h"
#include "platform/platform.h"
#include "services/forwarding.h"

// The local scan of the current client's game: how many servers it found,
// the text and the address of one (copies taken under the scan's lock; the
// text stays valid until the next call).
int menu_local_server_count();
const char* menu_local_server_text(int index);
bool menu_local_server_address(int index, sockaddr_in* address);

// Whether a scan runs, and the request for one.
bool menu_scan_in_progress();
void menu_start_scan();
// Sends the scan's status request to one server.
void menu_refresh_local_server(const sockaddr_in& address);
