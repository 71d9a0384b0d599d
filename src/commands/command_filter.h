// The filter every string command of a game client passes before anything
// else sees it: the proxy's own dot commands, the download of the proxy's
// own Quake 2 map, the answer to a menu prompt, the flood guard, and the
// begin, disconnect and setinfo commands the proxy must follow.
#pragma once

#include "core/types.h"

// The dot command built from a menu prompt's answer: at most 255 characters
// and the NUL.
inline constexpr int execute_command_buffer_size = 256;
extern char execute_command_buffer[execute_command_buffer_size];

// Filters one string command of the current client (client, qw or q2,
// received_game, received_packet_time). text is the command as received,
// NUL-terminated; the filter may change it in place. Returns null when the
// command is swallowed, else the text to send on in its place: text itself,
// text + 1 (a command for the next proxy up), the command as it was
// received, or the rebuilt chat command in console_string_buffer (or
// DidiDuvu's easy_string). A returned text is valid until the next call.
char* analyse_console_command(char* text);

// The download of the proxy's map by the current client: whether one runs,
// and the row of the next block.
struct Map_Download {
    u8 downloading;
    u8 download_block;
};
Map_Download current_map_download();
