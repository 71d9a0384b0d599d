// Quake 2 observers: a client of the proxy that watches the game of another
// Quake 2 client of the same proxy, from that player's view, without a
// server connection of its own. It is signed on with the observed client's
// serverdata, configstrings and baselines, then gets, for every server
// packet of the observed client, a frame that needs no earlier frame.
#pragma once

#include <cstddef>

#include "core/types.h"

struct Client_Profile;

// Sign-on bursts: configstrings and baselines queued for one "observer_"
// command stop before their counted bytes pass this.
inline constexpr int observer_burst_bytes = 1149;
// The sign-on's last command: the game client loads the map and answers
// "begin".
inline constexpr const char* observer_last_command = "precache 42\n";
// The largest datagram a stock Quake 2 client reads: one of 1400 bytes or
// more is dropped unread. A frame copy that grows past it (every entity
// written against its baseline) goes to the observer in several datagrams,
// split between messages.
inline constexpr std::size_t observer_datagram_limit = 1399;
// Seconds without a relayed frame before an observer is sent back.
inline constexpr u32 observer_timeout_seconds = 10;

// Whether some other client observes the current client (its state is
// CLIENT_OBSERVING and its observe_id is the current client's id).
bool check_for_observers();
// Relays the frame copy of the current (observed) client to its observers,
// signs them on again after a map change, or sends them back to the proxy
// when the observed client leaves its server.
void handle_observers();

// Handlers of an observer's own packets, by its state.
void q2_client_start_observing();
void q2_client_observing();

// The frame copy, driven by the analyser while the current client is
// observed: begun for each server packet, then every message the analyser
// has read whole, in the observers' form.
void observer_begin_copy();
void observer_copy_message(int code, const u8* message, std::size_t length);

// An "observer_" string command of the current client during its sign-on
// (the command filter calls it once per packet): answers it with the next
// burst of the observed client's sign-on and sets the next command.
void observer_sign_on_command(const char* text);

// The current client starts observing target.
void start_observing(const Client_Profile* target);
// Sends an observer back to the proxy alone: his client asks for a new
// world, and with the proxy's menu on (for a proxy below: with its menu
// on) gets the proxy's menu map again. A notice goes before the menu's
// packet breaks, so the player reads it as he leaves the observed game; the
// caller may add its own message after them.
void observer_back_to_proxy(Client_Profile* observer, const char* notice = nullptr);
