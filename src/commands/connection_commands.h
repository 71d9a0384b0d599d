// The dot commands that move a client between the proxy and game servers,
// let the clients of one proxy see and talk to each other, tell the route
// of the connection and set the Quake 2 server password. Each body runs
// inside execute_command for the current client.
#pragma once

#include "commands/dispatcher.h"

// The underline of the client list: segments of 12, 5, 13 and 4 line
// characters (0x1D, 0x1E..., 0x1F) separated by blanks.
extern const char proxy_list_clients_line[];

// Labels of the client list for every state, 13 characters each.
const char* client_state_label(u8 state);

// The current client, relayed, leaves its game server for the proxy as
// .disconnect has it do: the server gets its disconnect three times, then
// the client is with the proxy alone (with the menu, when the proxy shows
// one); the auto-connect is given up and a chain above ends here.
void leave_server_for_proxy();

Command_End connect_command(Command_Call& call, char* argument);        // 94, 122
Command_End disconnect_command(Command_Call& call, char* argument);     // 95
Command_End qw_disconnect_command(Command_Call& call, char* argument);  // 123
Command_End stopconnect_command(Command_Call& call, char* argument);    // 96, 124
Command_End reconnect_command(Command_Call& call, char* argument);      // 97, 125
Command_End stopresolve_command(Command_Call& call, char* argument);    // 98, 126
Command_End password_command(Command_Call& call, char* argument);       // 93
Command_End say_command(Command_Call& call, char* argument);            // 57
Command_End listclients_command(Command_Call& call, char* argument);    // 47
Command_End way_command(Command_Call& call, char* argument);            // 86
Command_End follow_command(Command_Call& call, char* argument);         // 59
Command_End observe_command(Command_Call& call, char* argument);        // 60
Command_End observestop_command(Command_Call& call, char* argument);    // 61
