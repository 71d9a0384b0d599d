// The proxy's own heads-up text over the game: the clock and the
// centerprinted chat lines, merged for QuakeWorld with the game server's
// last centerprint into one centerprint text, and for Quake 2 added to the
// server's layout. The clock thread keeps the time of day.
#pragma once

#include <array>
#include <string>

#include "core/types.h"

// The local time "%H:%M:%S" with bit 7 set on every character. Written by
// the clock thread under clients_mutex; read under it.
extern char time_buffer[20];

// Formats the time now into time_buffer (under clients_mutex).
void update_time_buffer();
// A copy of the clock's 8 characters and a NUL, taken under clients_mutex.
std::array<char, 9> current_time_text();

// One tick of the clock: the time, then the clock of every client's menu
// text that shows one.
void time_control_tick();
// The clock thread's body: a tick every second until shut-down is asked
// for; then time_control_down is set.
void time_control();
// Sets the time, then starts the clock thread.
void start_time_control();
// Waits for the clock thread to end (after shut-down was asked for).
void stop_time_control();

// A HUD text never passes this many bytes, so its message always fits one
// datagram towards the client.
inline constexpr int hud_text_limit = 1240;

// The clock and the chat block appended to a QuakeWorld HUD text; line is
// the line the text ends on, shown whether anything is to be seen.
struct Hud_Text {
    std::string text;
    int line = 0;
    bool shown = false;
    // Bytes the chat block may take, and what it took.
    std::size_t chat_budget = std::string::npos;
    std::size_t chat_used = 0;
};
void insert_clock(Hud_Text& hud);
void insert_centerprint_chat(Hud_Text& hud);

// The QuakeWorld HUD text of the current client (in buffer), or null when
// nothing is to be shown.
const char* build_centerprint();
// The Quake 2 layout of the current client (in buffer), empty when there is
// nothing.
const char* build_layout();

// Once a second in the relay while the menu is off: the QuakeWorld HUD text
// queued as a centerprint.
void qw_hud_step();
// Once a second in the Quake 2 relay: the layout queued when the proxy's
// own layout is wanted.
void q2_hud_step();
