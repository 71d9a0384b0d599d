// The administrator's commands for the heartbeats of a public proxy: the
// Quake 2 and QuakeWorld master addresses and a heartbeat sent at once.
#pragma once

#include "commands/dispatcher.h"

Command_End q2heartbeat_command(Command_Call& call, char* argument);    // 49
Command_End qwheartbeat_command(Command_Call& call, char* argument);    // 50
Command_End sendheartbeat_command(Command_Call& call, char* argument);  // 51
