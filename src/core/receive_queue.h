// The main loop's receive queue: 64 slots refilled by one wait over the
// listening sockets and every client's server socket, handed out one at a
// time with server-side datagrams first.
#pragma once

#include <array>

#include "core/types.h"
#include "platform/platform.h"

inline constexpr int receive_slots = 64;
inline constexpr int max_datagram = 4096;

struct Receive_Buffer {
    sockaddr_in from;
    char data[max_datagram + 1];
    i32 length;
    i32 game;       // 0 QuakeWorld, 1 Quake 2, 2 Quake 3
    i32 client;     // index into clients at hand-out, -1 for none
    u32 client_id;  // the owning client's id for a server-side datagram
    u8 full;
    u8 from_server;
};

extern std::array<Receive_Buffer, receive_slots> receive_buffers;

extern char* received_data;
extern u16 received_bytes;
extern i32 received_client;
extern i32 received_game;
extern u8 received_from_server;
// Whole seconds of a monotonic clock, taken before each wait: the "now" of
// every time test.
extern u32 received_packet_time;
// Milliseconds of the same clock, taken once a round after the wait: the
// "now" of the jump a game stream's number may make since its last packet.
extern u64 received_packet_ms;
extern u32 proxy_idle_time;
extern u32 proxy_packets_received;

// The listening sockets of the three game proxies (no_socket when closed).
extern socket_t qw_client_socket;
extern socket_t q2_client_socket;
extern socket_t q3_client_socket;

// A client's unreliable datagram that a later one of the same client has
// made useless is dropped only while the proxy is overloaded: when no wait
// for datagrams has found every socket read empty for longer than
// overload_ms. A proxy that keeps up relays every move, also one it reads
// late, as a game server counts each missing one as lost. Set by each
// refill (tests set it themselves).
inline constexpr u32 overload_ms = 100;
extern bool receive_overloaded;

// Whole seconds of a monotonic clock; a step of the wall clock does not move
// it. It starts far from 0, so that a time of 0 ("never") is long past.
u32 monotonic_seconds();

// The next datagram, with the received globals set; null when nothing came
// within one wait of at most a second.
Receive_Buffer* udp_receive();

// Empties the queue (start-up and tests).
void clear_receive_buffers();
// A slot filled outside a refill joins the queue (tests, benchmarks).
void queue_receive_slot(int index);

// The sockets the receive step waits on: a listening socket joins when it
// is bound, a client's server socket at admission, and each leaves before
// it is closed. False when the socket could not join: nothing that arrives
// on it would ever be read.
struct Client_Profile;
bool watch_listening_socket(int game, socket_t s);
bool watch_server_socket(const Client_Profile* p);
void unwatch_socket(socket_t s);
