// Where the Quake 2 analyser hands over to parts of the proxy that are not
// wired in yet: team triggers, locations, pointing and vicinity, frag
// statistics. Each is one small function, so that the analyser calls every
// other subsystem through one place; until then each does the plain thing
// its comment names.
#pragma once

#include "core/types.h"

// Makes the current game client run a trigger alias ("p_death\n" and the
// like): queued as a stufftext.
void q2_team_alias(const char* alias);

// The name of the location nearest to the own player, or null for none.
// None.
const char* q2_nearest_location_name();

// Teammates and enemies in the own player's vicinity. None.
u8 q2_teammates_in_vicinity();
u8 q2_enemies_in_vicinity();

// The frag list (".listfrags") at the intermission. Nothing.
void q2_list_frags();
