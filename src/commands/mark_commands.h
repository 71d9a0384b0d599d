// The dot commands of the location marks: mark the player's position,
// show and delete the nearest mark. Each change is saved to the map's .loc
// file at once.
#pragma once

#include "commands/dispatcher.h"

Command_End mark_command(Command_Call& call, char* argument);        // 34
Command_End showmark_command(Command_Call& call, char* argument);    // 35
Command_End deletemark_command(Command_Call& call, char* argument);  // 36
