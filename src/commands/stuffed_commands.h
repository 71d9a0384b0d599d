// Commands that a game server stuffs into the game client and that would
// come back to the proxy as the player's own dot commands ("say
// .clearips", an alias or bind that runs one, or a bare ".adminpwd"). The
// game client would send them with the player's rights, so the analysers
// leave them out of the server's stufftext.
#pragma once

#include <string_view>

#include "core/message.h"
#include "core/types.h"

// True when the stuffed command (one command, without its separator) would
// send a dot command back to the proxy. A server that is itself a proxy of
// this kind stuffs its own dot commands on purpose (".menu_startup"), so
// for a client linked to one nothing counts.
bool stuffed_command_reaches_proxy(std::string_view command);

// The same test, and the console line in verbose mode when it is true:
// the analysers call this for every stuffed command.
bool drop_stuffed_dot_command(std::string_view command);

// A Quake 2 stufftext (text NUL-terminated, code the message code): when it
// holds such commands, writes the message without them (or nothing when
// none is left) and returns true; false when the text may go as it is.
bool write_stufftext_without_dot_commands(Message_Writer& w, u8 code, const char* text);
