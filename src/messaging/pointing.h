// What the player aims at and who is near: the pointed-object macros, the
// took detection and the death report read these.
#pragma once

#include "core/types.h"

// Whether the target at the offset (dx, dy, dz) from the player (target
// minus player, packet units) is aimed at better than the best so far; on
// true the three best values are updated.
bool pointing_main(double dx, double dy, double dz, double view_yaw, double view_pitch, double& best_a,
                   double& best_b, double& best_distance);

// The entity the QuakeWorld player points at: its number, 10000 + slot for
// a player, or -1 for none.
int qw_pointing_entity_nr(bool all, bool players);
// The entity the Quake 2 player points at, or -1.
int q2_pointing_entity_nr(bool all);

// Teammates and enemies in the own player's vicinity.
u8 qw_teammates_in_vicinity();
u8 qw_enemies_in_vicinity();
u8 q2_teammates_in_vicinity();
u8 q2_enemies_in_vicinity();
