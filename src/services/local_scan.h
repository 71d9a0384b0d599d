// The local server scan: the games' "status" query is sent to every port
// from 27500 to 28000 of the local network's broadcast address, and every
// QuakeWorld and Quake 2 server that answers is listed with its host name
// and player count. The scan runs in a thread of its own on the broadcast
// socket that start-up opens; the menus and the dot commands read copies of
// the lists.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "core/types.h"
#include "platform/platform.h"

// The display line: the host name cut or padded to 28 columns, the player
// count in two columns, "/", the player limit and a blank. The player limit
// is cut to a few characters, so every line fits its row.
inline constexpr std::size_t local_server_name_columns = 28;
inline constexpr std::size_t local_server_limit_columns = 8;
inline constexpr std::size_t local_server_text_size = 48;

struct Local_Server {
    sockaddr_in addr;
    char text[local_server_text_size];
};

inline constexpr int local_server_rows = 1000;
inline constexpr int local_server_max = 999;
inline constexpr int local_scan_first_port = 27500;
inline constexpr int local_scan_last_port = 28000;
// Answers are taken this many seconds after the end of a sweep or a
// refresh; at other times the broadcast socket's datagrams are dropped.
inline constexpr u32 local_scan_answer_seconds = 5;
// The longest answer read; a NUL goes behind it.
inline constexpr int local_scan_answer_max = 4095;

// The lists of the two games. They are written by the scan thread and read
// by the main loop, both under local_servers_mutex.
extern std::array<Local_Server, local_server_rows> qw_local_servers;
extern std::array<Local_Server, local_server_rows> q2_local_servers;
extern int qw_local_server_count;
extern int q2_local_server_count;
extern std::mutex local_servers_mutex;

// 0xFF x4 "status\n" and its NUL: 12 bytes.
inline constexpr std::string_view status_request{"\xff\xff\xff\xffstatus\n", 12};
inline constexpr int status_request_length = 12;

// sl_start_scan asks for a sweep (the scan command, the menu's scan page);
// sl_in_progress is 1 while the sweep runs; scan_local_down is 1 once the
// thread has ended (and before it runs).
extern std::atomic<u8> sl_start_scan;
extern std::atomic<u8> sl_in_progress;
extern std::atomic<u8> scan_local_down;

// The second until which answers are taken (the end of the last sweep or
// refresh plus local_scan_answer_seconds).
extern std::atomic<u32> scan_answers_until;

// The display line of a server, at most local_server_text_size - 1
// characters, into text.
void local_server_line(char (&text)[local_server_text_size], std::string_view host_name, int players,
                       std::string_view player_limit);

// Records one answer (data[length] is a NUL): a QuakeWorld "n\" answer in
// the QuakeWorld list, a Quake 2 "print" answer in the Quake 2 list, each
// only when its serverinfo holds a host name and a player limit. A server
// already listed gets its line replaced; a new one is appended while fewer
// than 999 rows are in use.
void add_server_info(const u8* data, int length, const sockaddr_in& sender);
// An answer that arrives at now: recorded while a sweep runs or within the
// answer time after one or after a refresh, else dropped. True when taken.
bool take_scan_answer(const u8* data, int length, const sockaddr_in& sender, u32 now);

// Empties both lists.
void clear_local_servers();

// A copy of one game's list, made under the lock (game 0 QuakeWorld, any
// other the Quake 2 list): the count, and the row at index (false when
// there is none).
int local_server_count(int game);
bool local_server_copy(int game, int index, Local_Server* row);

// Sends the status request to one listed server on the broadcast socket,
// and keeps the answer time open for its reply.
void refresh_local_server(const sockaddr_in& address);

// Start-up: the broadcast address of the first suitable network interface
// into broadcast_addr (kept when none is found), with the lines for a list
// or flags that cannot be read.
void get_broadcast_addr(socket_t socket);

// The thread body; ends at once without a broadcast socket.
void scan_local();
// Start-up starts the thread; shut-down joins it once it has seen the
// shut-down flag, before it closes the broadcast socket.
void start_scan_local();
void join_scan_local();
