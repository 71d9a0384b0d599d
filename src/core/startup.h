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

// Prints the banner: two newlines, ident and version, a row of "=".
void print_banner();
