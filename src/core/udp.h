// UDP sockets, sending, the Quake 3 scrambling and address resolution.
#pragma once

#include <thread>

#include "core/types.h"
#include "platform/platform.h"

inline constexpr int sockaddr_len = sizeof(sockaddr_in);

extern char* host_name;
extern u32 host_ip;
extern u32 proxy_packets_send;
// The main loop's thread; only its sends are counted in proxy_packets_send.
extern std::thread::id main_thread_id;

// Opens a non-blocking IPv4 datagram socket bound to port (host order) and
// world_ip, reads the bound address back into addr and sets both buffer
// sizes. On failure prints the error line and returns no_socket; whether
// that ends the program is the caller's choice (a listening socket at
// start-up does, a new client's socket only refuses that client).
socket_t get_and_bind_socket(u16 port, sockaddr_in* addr, int buffer_size);

// Sends length bytes; with q3 the datagram is scrambled in place first.
void udp_send(socket_t socket, const sockaddr_in* to, void* data, u16 length, bool q3);
// Sends length bytes to the peer the socket is fixed to (socket_set_peer).
// False when the system reports that the peer's port no longer answers.
bool udp_send_to_peer(socket_t socket, const void* data, u16 length);

// While the main loop holds sends, the datagrams it sends to the game
// clients from a listening socket wait and go out together at the next
// flush, in one call where the platform can: the loop flushes before it
// waits again, so nothing waits longer than the handling of one batch of
// received datagrams. Letting go flushes.
void udp_hold_sends(bool hold);
void udp_flush_sends();

// The Quake 3 scrambling of sequenced datagrams; applying it twice restores
// the datagram.
void q3_decode(char* data, int length);

void get_host_ip_name();

// Dotted quad or host name to an IPv4 address (network order), 0xFFFFFFFF
// when it cannot be resolved.
u32 get_ip_address(const char* text, bool at_startup);
// The decimal number at text, modulo 65536, in network order.
u16 ascii_to_port(const char* text);
// "host" or "host:port" into addr; the port stays when none is given.
bool ip_port_to_addr(sockaddr_in* addr, const char* text, bool at_startup);
// "a.b.c.d" or "a.b.c.d:port" into addr, without name look-up. The text is
// cut at its ':'.
bool read_ip_address(char* text, sockaddr_in* addr);

// Dotted quad of an address in network order (a static buffer per thread).
const char* ip_to_text(u32 address);
