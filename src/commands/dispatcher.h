// execute_command: runs one dot command for the current client (the globals
// client, current_client, client_state, received_game and qw or q2) and
// shows its answer by one common reply rule.
#pragma once

#include <cstdio>

#include "core/common.h"
#include "core/types.h"

// The per-call state that every command body reads and sets.
struct Command_Call {
    const char* reply;  // the answer; starts as the emptied shared buffer
    bool accepted;      // false: the body rejected its argument
    bool query;         // true: no argument, the body answers the current value
    bool changed;       // set by the setting parsers when the value changed
    int id;             // the command being run, for bodies that serve a table of ids
};

// How a body ends: through the reply step, or at once (it has sent its own
// output, or it answers nothing).
enum class Command_End : u8 { reply_step, no_reply };

using Command_Body = Command_End (*)(Command_Call& call, char* argument);

// Formats the answer into the shared buffer and makes it the reply.
template <typename... Args>
void answer(Command_Call& call, const char* format, Args... args)
{
    std::snprintf(buffer, buffer_size, format, args...);
    call.reply = buffer;
}

// Runs command id (0 to 150) with its argument (the text after the name and
// its blanks, or null). Any other id does nothing.
// The answer is shown as a proxy message when it is not empty and the
// client's echo is on, the argument was rejected or the command was a query.
void execute_command(int id, char* argument);

// The body behind an id, for the tests: null for an id outside 0 to 150.
// Every id of the tables has one: the program stops at start-up, naming the
// id, when one has none.
Command_Body command_body(int id);

// The start-up check: true when every id from 0 to 150 has a body by
// lookup; otherwise prints the start-up error line naming the first id
// without one and returns false.
bool every_command_has_a_body(Command_Body (*lookup)(int) = command_body);
