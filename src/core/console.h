// The operator console: commands read from standard input.
#pragma once

#include <thread>

extern std::thread console_pid;

// Acts on one console line (its newline removed). Returns true for a "fwip"
// command, after which the next line is read at once. A "fwip=NAME" hands
// the name to the resolver and returns; the new address takes effect (and
// is shown) when the console next looks, within a second or at the next
// line.
bool console_command(const char* line);

// Prints the status report ("s").
void console_status();

void start_console_thread();
// Ends the console thread; it may be waiting for input.
void stop_console_thread();
