// The client configuration file "Wexal2.cfg": every setting of a client
// written as the say command that restores it, so that the game client
// replays them when it executes the file (at the proxy's welcome or on
// .loadconfig).
#pragma once

#include <string>

#include "commands/dispatcher.h"
#include "core/types.h"

// game_started_by_proxy (core/game_launch.h): only the game the proxy
// started itself has a directory that is the proxy's to write in.
#include "core/game_launch.h"

// The longest path of the file and its backup.
inline constexpr std::size_t client_config_path_max = 255;

// "on\n" or "off\n".
const char* bool_2_text(bool value);

// The script for the current client, line by line as it is written.
std::string client_config_text();

// Writes the script of the current client to Wexal2.cfg, keeping the
// previous file as Wexal2.bak, and leaves the answer in buffer. The new
// file is written under a temporary name and moved over the old one only
// when it is complete, so a failure keeps the old file.
void save_client_config();

Command_End saveconfig_command(Command_Call& call, char* argument);  // 80
Command_End loadconfig_command(Command_Call& call, char* argument);  // 81
