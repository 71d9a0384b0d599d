// Start-up and shut-down of the program.
#pragma once

#include "core/types.h"
#include "platform/platform.h"

// The broadcast socket of the local server scan, opened at start-up.
extern socket_t broadcast_socket;
extern sockaddr_in scan_local_addr;
extern sockaddr_in broadcast_addr;

// The whole run: start-up, the main loop, shut-down. Returns the exit code.
int wexal_main(int argc, char** argv);

// Shut-down: waits until the Kingpin, QuakeWorld, Quake 2, Quake 3 and
// Half-Life masters, the forwarding proxy and the clock have ended (the
// Unreal and Tribes masters and the scan are not waited for), then clears
// their flags.
void wait_for_service_threads();

// Prints the banner: two newlines, ident and version, a row of "=".
void print_banner();
