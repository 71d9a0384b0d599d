// The thin platform layer: sockets, console input, thread priorities and
// processes for the Linux and the Windows build. Nothing outside this folder
// looks at which platform it is built for.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock.h>
using socket_t = SOCKET;
using socket_len_t = int;
inline constexpr socket_t no_socket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
using socket_len_t = socklen_t;
inline constexpr socket_t no_socket = -1;

// The Winsock names the rest of the program uses, for the Linux build.
inline int WSAGetLastError() { return -1; }
inline void WSACleanup() {}
inline int closesocket(socket_t s) { return ::close(s); }
#endif

// Starts the socket library (Winsock 1.1 on Windows; nothing on Linux).
// On failure prints "WSAStartup failed(%s)\n" and ends the program with code 1.
void init_wsock();

// The text for a socket error code: always "Network Error!" on Linux, the
// Winsock constant's name (or "UNKNOWN ERROR!") on Windows.
const char* get_error_msg(int code);

bool socket_set_nonblocking(socket_t s);
bool socket_set_broadcast(socket_t s);
void socket_set_buffer_sizes(socket_t s, int size);

// A non-blocking read of one datagram; returns its length, or a value below 1
// when there is none.
int socket_receive(socket_t s, void* data, int size, sockaddr_in* from);
int socket_send(socket_t s, const sockaddr_in* to, const void* data, int length);

// The set of sockets one wait listens on. On Windows it holds at most 64
// sockets; add() returns false for a socket that does not fit.
struct Socket_Wait_Set {
    fd_set set;
    int highest;
    int count;
};
void socket_wait_clear(Socket_Wait_Set& s);
bool socket_wait_add(Socket_Wait_Set& s, socket_t sock);
// Waits until a socket of the set is readable or the time is up; returns the
// number of readable sockets, 0 on time-out, below 0 on error.
int socket_wait(Socket_Wait_Set& s, int seconds, int microseconds);
bool socket_wait_ready(const Socket_Wait_Set& s, socket_t sock);

// Reads what standard input has, up to size - 1 bytes, NUL-terminated.
// Returns the number of bytes read, 0 at end of input or on error, and -1
// when nothing arrived within timeout_ms (Linux). The Windows build blocks.
int console_read(char* data, int size, int timeout_ms);
// True where a thread blocked in console_read can be asked to end (Linux).
bool console_read_can_time_out();

// Process and thread priorities of the Windows build; nothing on Linux.
enum class Thread_Priority { lowest, normal, time_critical };
void set_thread_priority(Thread_Priority p);
void set_process_high_priority();
void detach_from_console();
// The pause the Windows build makes after starting a service thread; nothing
// on Linux.
void thread_start_pause(int milliseconds);

// The host's name; false when the platform cannot give it.
bool platform_host_name(char* name, std::size_t size);

// Blocking look-up of a host name's first IPv4 address (network order),
// safe to call from any thread; 0xFFFFFFFF when it cannot be resolved.
std::uint32_t platform_resolve_ipv4(const char* host);

// Moves the file from over the file to, replacing it in one step where the
// platform can (rename on Linux, MoveFileEx on Windows); false on failure,
// and the file to is then as it was.
bool platform_replace_file(const char* from, const char* to);
