// The Quake 2 demo commands: .record, .stop and .easyrecord. Each body runs
// inside execute_command for the current client.
#pragma once

#include "commands/dispatcher.h"

Command_End record_command(Command_Call& call, char* argument);      // 114
Command_End stop_command(Command_Call& call, char* argument);        // 115
Command_End easyrecord_command(Command_Call& call, char* argument);  // 116
