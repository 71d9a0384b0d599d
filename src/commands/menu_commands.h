// The dot commands that drive the menu: on and off, the menu keys (for this
// proxy's menu or one further up a chain), the choice of whose menu is
// shown, the key bindings, the help pages and the start-up of the menu map
// for a client with the proxy alone. Each body runs inside execute_command
// for the current client.
#pragma once

#include "commands/dispatcher.h"

// The body behind an id of this family (0-20, 22-33, 101, 129, 130), null
// for any other id.
Command_Body menu_command_body(int id);

// A proxy message longer than one print can carry, queued as several
// prints cut at line ends.
void print_long_proxy_text(const char* text);
