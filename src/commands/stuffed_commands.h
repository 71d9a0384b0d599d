// Commands that a game server stuffs into the game client and that would
// come back to the proxy as the player's own dot commands ("say
// .clearips", "cmd .banip", an alias or bind that runs one, a bare
// ".adminpwd", in quotes or in capitals). The game client would send them
// with the player's rights, so the analysers of both games leave them out
// of the server's stufftext, and the player learns once per server that
// his server tried.
#pragma once

#include <string_view>

#include "core/message.h"
#include "core/types.h"

// True when the stuffed text names one of the proxy's commands behind its
// command mark anywhere in it, whatever the case, the quotes and the
// commands around it; a mark in front of a console variable ("$name")
// counts too, since the client puts the variable's text in its place.
// A server that is itself a proxy of this kind stuffs a few of its own
// menu commands on purpose (".menu_on", ".menu_startup", the menu keys),
// and those alone pass for a client linked to one.
bool stuffed_command_reaches_proxy(std::string_view command);

// The same test for one stuffed command; when it is true, the console line
// in verbose mode and, once per server connection, the player's notice.
// The analysers call this for every stuffed command.
bool drop_stuffed_dot_command(std::string_view command);

// A Quake 2 stufftext (text NUL-terminated, code the message code): when it
// holds such commands, writes the message without them (or nothing when
// none is left) and returns true; false when the text may go as it is.
bool write_stufftext_without_dot_commands(Message_Writer& w, u8 code, const char* text);
