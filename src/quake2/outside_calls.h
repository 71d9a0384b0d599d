// Where the Quake 2 analyser hands over to parts of the proxy that are not
// wired in yet: team triggers, locations, pointing and vicinity, frag
// statistics. Each is one small function, so that the analyser calls every
// other subsystem through one place; until then each does the plain thing
// its comment names.
#pragma once

#include <cstddef>

#include "core/message.h"
#include "core/types.h"

// Makes the current game client run a trigger alias ("p_death\n" and the
// like): queued as a stufftext, under the Intelli Triggers rule.
void q2_team_alias(const char* alias);

// The name of the location nearest to the own player, or null for none.
const char* q2_nearest_location_name();

// The frag list (".listfrags") at the intermission: silent when nobody has
// statistics.
void q2_list_frags();

// Loads the .loc file of the new map (a plain map name without folder and
// ending) for the current client; null when the map name may not name a
// file.
void q2_load_loc_file(const char* map);

// A new map: a modified-file check this client has finished belongs to the
// old map, so the next one is its own.
void q2_new_map_for_modified_check();

// Whether a modified-file check of the current client has finished on this
// map without ordering a vid_restart itself.
bool q2_modified_check_done_here();

// A proxy link message of a proxy below (codes 0x79, 0x7C, 0x7D, 0x7E) at
// `position` of the datagram; the handler reads it, moves `position` behind
// it, appends what goes on up to the client's packet (and its
// packet_length) and may ask for the menu to be sent down. False when it
// cannot be read or the client is no proxy: the packet ends there.
bool q2_client_link_message(int code, const u8* data, std::size_t length, std::size_t& position, bool& menu_wanted);

// A proxy link message of a proxy above (codes 0x7A, 0x7B, 0x7E, 0x7F) at
// the reader, its code byte included; the handler reads it and writes what
// goes on down. False when it cannot be read or the server side is no
// proxy: the packet ends there.
bool q2_server_link_message(int code, Message_Reader& r, Message_Writer& w);
