// How far a game stream's number may jump: a QuakeWorld or Quake 2 netchan
// numbers its packets one after the other, so a packet ahead of the last
// one taken by more than its sender can have sent in the time since is not
// that sender's.
#pragma once

#include "core/receive_queue.h"
#include "core/types.h"

// Packets a stream may skip however little time has passed: the ones lost
// between two packets that reach the proxy at once (a burst the system
// held after a stall, read in one round), or a queue's worth of a player's
// moves that an overloaded proxy merged into his last.
inline constexpr u32 stream_burst_packets = receive_slots;

// Beyond half the 31-bit number space, ahead and behind are one.
inline constexpr u32 stream_widest_jump = 0x3FFFFFFFu;

// How far ahead of a stream's last packet taken, `elapsed_ms` milliseconds
// ago, the next one may be numbered by a sender of at most `per_second`
// packets a second.
constexpr u32 stream_jump_allowed(u32 per_second, u64 elapsed_ms)
{
    // Past this many milliseconds every sender has filled the widest jump.
    constexpr u64 longest_ms = u64{stream_widest_jump} * 1000;
    const u64 ms = elapsed_ms < longest_ms ? elapsed_ms : longest_ms;
    const u64 sent = ms / 1000 * per_second + ms % 1000 * per_second / 1000;
    const u64 jump = stream_burst_packets + sent;
    return static_cast<u32>(jump < stream_widest_jump ? jump : stream_widest_jump);
}

// The milliseconds from `since` to `now`; none when `since` is later.
constexpr u64 stream_elapsed_ms(u64 now, u64 since) { return now > since ? now - since : 0; }
