// The forwarding proxy: a plain UDP relay beside the game proxy. Every
// sender on the forwarding port gets a row with a socket of its own towards
// one fixed server, so the server sees one address per client; datagrams go
// on unchanged both ways. A row is freed when its client has been silent
// longer than the time-out. The relay runs in a thread of its own.
#pragma once

#include <array>
#include <atomic>

#include "core/types.h"
#include "platform/platform.h"

struct FW_Client {
    sockaddr_in client_addr;
    sockaddr_in server_addr;  // the target when the row was taken
    sockaddr_in local_addr;   // the bound address of the row's socket
    socket_t socket;          // no_socket while the row has none
    u32 last_time;            // second of the client's last datagram
    u8 active;
    u8 repeated;              // the client has sent more than its first datagram
    // Its client's traffic on the steady clock, in milliseconds: when the
    // row was taken, when its last datagram came, and its last three moments
    // of traffic (recent_ms[0] the latest), datagrams at least
    // fw_moment_spacing_ms apart.
    u64 taken_ms;
    u64 last_ms;
    // How many times its client had come again when it took the row (0:
    // it found the row free, or one that gave way to any new sender).
    u16 taken_knocks;
    u64 recent_ms[3];
    // The game's own handshake through the row: the number of the server's
    // last challenge answer to it (server_challenge, when challenge_seen),
    // and whether the row's client has carried that number back in its
    // connect (proven): it reads what the server sends it, as no blind
    // forger can.
    i32 server_challenge;
    u8 challenge_seen;
    u8 proven;
};

inline constexpr int fw_rows = 32;
// Neither side's datagrams are longer than this; longer ones are dropped
// and counted.
inline constexpr int fw_datagram_max = 4096;
// With every row taken, a row whose client has sent nothing but its first
// datagram for this many seconds gives way to a new sender: a forged
// sender holds no row long, a real player sends all the time.
inline constexpr u32 fw_single_datagram_seconds = 3;
// A game client sends again and again: about once a second while it shakes
// hands, many times a second in a game. A row whose client has shown its
// last three moments of traffic within this time is busy and keeps its
// row; datagrams closer together than fw_moment_spacing_ms are one moment,
// so a burst of datagrams now and then makes no busy row.
inline constexpr u64 fw_busy_window_ms = 4000;
inline constexpr u64 fw_moment_spacing_ms = 250;
// A row that is younger than this keeps it whatever its traffic: its
// client's handshake is under way.
inline constexpr u64 fw_row_grace_ms = 2000;
// With every row taken, a new sender is noted; each time it sends again at
// least fw_knock_spacing_ms and at most fw_knock_memory_ms after the last,
// as a game client does whose datagrams go unanswered, it counts once more,
// and it may take the row of a client that is not busy (the one quiet
// longest) among those whose client had come again fewer times. A blind
// forger's datagrams, each from a sender never seen before, can then only
// take the rows that hold one datagram long enough, never a busy client's,
// and a forger that comes back now and then loses its row to a client that
// keeps coming.
inline constexpr u64 fw_knock_spacing_ms = 500;
inline constexpr u64 fw_knock_memory_ms = 10000;

extern std::array<FW_Client, fw_rows> fw_clients;
extern std::atomic<u8> fw_current_clients;
// The bound address of the listening socket (shown by the menus).
extern sockaddr_in fw_own_client_addr;
// Datagrams dropped for being longer than fw_datagram_max.
extern std::atomic<u32> fw_too_long_datagrams;

// The forwarding target (fw_addr), read and replaced under one lock: the
// console, the dot command and the forwarder's new rows never see half an
// address.
sockaddr_in fw_target();
void fw_set_target(const sockaddr_in& address);

// True when port (network order) is the local port of one of the rows'
// sockets: a datagram from this host with that port is a forwarded client.
bool fw_row_port(u16 port);

// The rules of the rows, as the thread applies them.
// Clears all rows (closing their sockets) and the client count.
void fw_reset_rows();
// The active row of the sender, -1 for none.
int fw_row_of(const sockaddr_in& sender);
// The row for a client's datagram at now_ms (steady clock): its own row,
// or (when the IP lists allow the sender) the first inactive row among the
// first fw_maxclients, or with all of them taken the row that has waited
// longest since its client's only datagram, when that is
// fw_single_datagram_seconds or more, or for a sender that has come again
// (see fw_knock_spacing_ms) the row of the client quiet longest among the
// unproven ones past their grace that came again fewer times when they
// took their rows, one that is not busy first; a proven row never gives
// way (fw_note_client_datagram); the row is taken with
// the current target and a fresh socket. -1: the datagram is dropped, also
// when no socket could be opened for the row (the descriptors used up):
// that sender is refused, the others served.
int fw_client_datagram_ms(const sockaddr_in& sender, u64 now_ms);
// The same at a whole second.
int fw_client_datagram(const sockaddr_in& sender, u32 now);
// Whether a datagram on row's socket from sender goes on to the row's
// client: only the row's server is relayed.
bool fw_server_datagram(int row, const sockaddr_in& sender);
// A server datagram relayed to row's client: a challenge answer ("c" and
// the number, QuakeWorld; "challenge " and the number, Quake 2) is noted
// for the row.
void fw_note_server_datagram(int row, const u8* data, int length);
// A datagram of row's client: a "connect" whose challenge (the third
// number behind the keyword) is the one the row's server answered proves
// the row. A proven row keeps its client until its time-out; with every
// row taken, the unproven ones give way to a new sender, a busy one only
// when no other can.
void fw_note_client_datagram(int row, const u8* data, int length);
// Chooses the key of the notes of turned-away senders (tests: a case that
// depends on where the notes fall sets it).
void fw_set_knock_key(u64 key);
// Frees every active row whose client has been silent more than
// fw_client_timeout seconds at now; their sockets are closed, so a late
// datagram of the server never reaches the row's next client.
void fw_expire_rows(u32 now);

// Start-up: binds the listening socket on fw_client_port (a port of 0
// becomes the port bound), starts the thread and prints its line. A failed
// bind clears fw_proxy and stops the program.
void start_fwproxy();
// The thread body.
void fwproxy();
// Shut-down, once fw_proxy is clear: joins the thread.
void join_fwproxy();
