// The proxy's answers to status, info and ping queries on its game ports,
// and its heartbeats to master servers.
#pragma once

#include <cstddef>

#include "core/types.h"
#include "platform/platform.h"

// The budgets of the status and info answers, in bytes: per address (about
// eight answers at once, then one a second) and for all senders together.
inline constexpr u32 status_address_burst = 2048;
inline constexpr u32 status_address_per_second = 256;
inline constexpr u32 status_global_burst = 16384;
inline constexpr u32 status_global_per_second = 8192;
// Half of the budget of all senders is kept for senders heard from within
// the memory (a browser asking again): a flood from ever new sources spends
// only the other half.
inline constexpr u32 status_kept_burst = status_global_burst / 2;
inline constexpr u32 status_kept_per_second = status_global_per_second / 2;
inline constexpr std::size_t status_seen_places = 8192;
inline constexpr u64 status_seen_ms = 600'000;

// True when the connectionless datagram was a query to the proxy itself
// that is now handled (answered, or refused in silence); the main loop then
// drops it. False for everything else, which goes on to admission.
bool game_cl_message(const sockaddr_in* address);

// The replies, built in the shared buffer behind four 0xFF bytes; each
// returns the length of the datagram.
int build_qw_status();
int build_q2_status();
int build_q2_info();
int build_q2_heartbeat();

// The heartbeat rule: a public proxy sends when more than 299 seconds have
// passed since the last run (unsigned), and last_heartbeat 0 sends at once.
bool heartbeat_due(u32 now);
// The per-second step: sends the heartbeats when they are due.
void heartbeat_step(u32 now);
// Heartbeats to the configured master servers of each enabled game whose
// first row is in use.
void send_heartbeats();
