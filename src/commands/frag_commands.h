// The frag list commands: .listfrags (Quake 2 and QuakeWorld ids) and its
// help, .listfragshelp. Each body runs inside execute_command for the
// current client.
#pragma once

#include "commands/dispatcher.h"

Command_End listfragshelp_command(Command_Call& call, char* argument);  // 88
Command_End listfrags_command(Command_Call& call, char* argument);      // 120 (Quake 2), 148 (QuakeWorld)
