// The dot commands of the local server scan and the forwarding proxy's
// target. Each body runs inside execute_command for the current client.
#pragma once

#include "commands/dispatcher.h"

Command_End scanlocal_command(Command_Call& call, char* argument);     // 42
Command_End listlocal_command(Command_Call& call, char* argument);     // 43
Command_End forwardingip_command(Command_Call& call, char* argument);  // 48
