// The thin platform layer: sockets, console input, thread priorities and
// processes for the Linux and the Windows build. Nothing outside this folder
// looks at which platform it is built for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock.h>
using socket_t = SOCKET;
using socket_len_t = int;
inline constexpr socket_t no_socket = INVALID_SOCKET;
inline constexpr const char* OS_Ident = "Win32";
inline constexpr bool platform_windows = true;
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
inline constexpr const char* OS_Ident = "Linux";
inline constexpr bool platform_windows = false;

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
// The receive buffer alone (the kernel may give less than asked).
void socket_set_receive_buffer(socket_t s, int size);

// A fresh non-blocking UDP socket bound to ip (network order, 0 for any)
// and a port the system picks; the bound address is written to bound. Used
// for a single exchange whose answer must come back to this socket alone.
// no_socket when it cannot be had; nothing is printed.
socket_t socket_open_udp(std::uint32_t ip, sockaddr_in* bound);

// A non-blocking read of one datagram; returns its length, or a value below 1
// when there is none.
int socket_receive(socket_t s, void* data, int size, sockaddr_in* from);
int socket_send(socket_t s, const sockaddr_in* to, const void* data, int length);
// Fixes the one peer a UDP socket sends to and hears from: the system
// keeps the way to it instead of looking it up for every datagram, and
// drops what any other sender sends to the socket. False when it cannot.
bool socket_set_peer(socket_t s, const sockaddr_in* peer);
// Sends to the peer fixed by socket_set_peer.
int socket_send_to_peer(socket_t s, const void* data, int length);
// Whether the socket call that has just failed (asked before any other
// call) failed because the peer fixed by socket_set_peer refused an
// earlier datagram: the peer's host said that nothing listens on that port
// (ECONNREFUSED on Linux, WSAECONNRESET on Windows).
bool socket_call_refused();
// One datagram of a batch send.
struct Datagram_Out {
    const void* data;
    int length;
    const sockaddr_in* to;
};
// Sends count datagrams from one socket in their order, in as few calls as
// the platform allows (sendmmsg on Linux, one send after the other
// elsewhere). A datagram the system refuses is passed over, as a single
// send would lose it; returns how many went out.
int socket_send_many(socket_t s, const Datagram_Out* out, int count);
// Room for one datagram of a batch read, and what the read found there.
struct Datagram_Room {
    void* data;
    int size;
    sockaddr_in* from;
    int length;  // set by the read: the datagram's length, cut to size
};
// Rooms that stay the same from read to read (the receive queue's slots):
// what the system needs to know of each room is prepared once, so a read
// costs what it receives rather than what it could have received. The
// rooms' buffers and addresses must not move while this exists.
class Datagram_Rooms {
public:
    Datagram_Rooms(Datagram_Room* rooms, int count);
    ~Datagram_Rooms();
    Datagram_Rooms(const Datagram_Rooms&) = delete;
    Datagram_Rooms& operator=(const Datagram_Rooms&) = delete;

    // Non-blocking reads of up to count waiting datagrams into the rooms
    // [first, first + count) (cut to the rooms there are), in their order
    // of arrival, in one go where the platform can (recvmmsg on Linux: one
    // call for what a socket holds), one read after the other elsewhere.
    // Returns how many were read; 0 when none was waiting or the socket
    // failed.
    int receive(socket_t s, int first, int count);
    // Whether the last receive ended on a refusal by the socket's fixed
    // peer (see socket_call_refused); what it read before stays read.
    bool refused() const { return refused_; }

    struct State;

private:
    // The platform's reads into rooms [first, first + count), all of them
    // rooms there are.
    int read(socket_t s, int first, int count);

    Datagram_Room* rooms_;
    int count_;
    State* state_;
    bool refused_ = false;
};
// A non-blocking read of one whole datagram: its length, or a value below 1
// when there is none. A datagram longer than size is taken off the socket,
// reported by too_long and its length is not returned (below 1).
int socket_receive_whole(socket_t s, void* data, int size, sockaddr_in* from, bool* too_long);

// A region for blocks the program keeps while it runs (the clients'
// profiles and game data), never given back: reserved at once, the system
// gives each page only when it is first written. Linux asks for large
// pages for it, so that the blocks of a full client table are reached
// through a few entries of the processor's address cache instead of
// thousands. Null when the region cannot be had.
void* platform_reserve_region(std::size_t bytes);

// The broadcast address of the first network interface that is up, not
// the loopback, not point-to-point and can broadcast, read from the
// interface list with the flags and broadcast-address requests on socket s.
// configuration is false when the list could not be read; flag_failures
// counts the interfaces whose flags could not be read. The Windows build
// looks up nothing and finds none.
struct Broadcast_Lookup {
    bool configuration;
    int flag_failures;
    bool found;
    std::uint32_t address;  // network order
};
Broadcast_Lookup platform_broadcast_address(socket_t s);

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

// Sockets that are waited on together and kept from one wait to the next: a
// socket joins with a number of the caller's and leaves before it is
// closed; a wait reports the numbers of the readable ones. Linux keeps the
// set in the kernel (epoll), so a wait costs the same however many sockets
// there are; Windows selects over a set as large as the members, beyond
// the 64 of Winsock's own fd_set. add() returns false when the socket
// cannot join (the kernel refuses it): no wait would report it.
class Socket_Poller {
public:
    Socket_Poller();
    ~Socket_Poller();
    Socket_Poller(const Socket_Poller&) = delete;
    Socket_Poller& operator=(const Socket_Poller&) = delete;

    bool add(socket_t sock, std::uint64_t tag);
    // Asked before every registration when set: true makes add() fail as
    // a refusing kernel would (tests).
    static bool (*refuse_registration)(socket_t sock);
    void remove(socket_t sock);
    // Waits until a socket is readable or the time is up; writes the numbers
    // of up to max readable sockets into ready and returns how many, 0 on
    // time-out, below 0 on error.
    int wait(int timeout_ms, std::uint64_t* ready, int max);

    struct State;

private:
    State* state_;
};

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

// Processes. The started game is a child process: its process id on Linux,
// its process handle on Windows; 0 stands for none.
using process_t = std::intptr_t;

// Starts the program args[0] with args as its argument vector, in the
// folder dir, without a shell: no character of an argument can change what
// runs. A relative args[0] is taken from the current folder. Linux forks,
// changes into dir in the child and calls execv; a failed change or exec
// reaches the parent through a close-on-exec pipe. Windows passes args[0]
// as the application name and the arguments quoted by the C runtime's
// rules. Returns the child, or 0 when it could not be started.
process_t process_start(const std::vector<std::string>& args, const char* dir);
// True while the child runs. On Linux a child that has ended is reaped.
bool process_running(process_t child);
// Lets the child go without waiting for it.
void process_release(process_t child);

// One argument of a Windows command line, quoted as the C runtime splits
// it again: blanks, tabs and double quotes put it in quotes, backslashes
// are doubled where they stand before a quote.
std::string windows_quote_argument(const std::string& argument);
// The whole command line: each argument quoted, joined by one blank.
std::string windows_command_line(const std::vector<std::string>& args);

// The console control events of the Windows build and what the program
// does with each: Ctrl-C and Ctrl-Break stop the proxy in order and are
// consumed, so the platform's default handling does not end the process
// before the orderly stop; every other event passes on.
struct Console_Event_Decision {
    bool stop;      // raise the shut-down flag
    bool consumed;  // the handler's result: TRUE
};
Console_Event_Decision console_event_decision(std::uint32_t event);
// Registers the console control handler that raises *flag (Windows); the
// Linux build installs no handler.
void install_console_stop_handler(std::atomic<std::uint8_t>* flag);
// Moves the file from over the file to, replacing it in one step where the
// platform can (rename on Linux, MoveFileEx on Windows); false on failure,
// and the file to is then as it was.
bool platform_replace_file(const char* from, const char* to);
