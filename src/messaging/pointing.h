// What the player aims at and who is near: the pointed-object macros, the
// took detection and the death report read these.
#pragma once

#include "core/types.h"

// Whether the target at the offset (dx, dy, dz) from the player (target
// minus player, packet units) is aimed at better than the best so far; on
// true the three best values are updated. The target must lie within 40
// degrees of the view in yaw and in pitch; of those, the one with the
// least sum of the two angle differences and a thousandth of the distance
// wins, and on equal sums the earlier one stays. The yaw is measured in the
// horizontal plane and its difference taken the short way round, so that a
// view across the 180-degree line sees what lies beyond it.
bool pointing_main(double dx, double dy, double dz, double view_yaw, double view_pitch, double& best_a,
                   double& best_b, double& best_distance);

// The best aim of one search, as pointing_main keeps it.
struct Aim_Best {
    double a = 1e6;
    double b = 1e6;
    double distance = 1e6;
};

// A protocol angle (65536 a full turn, read as signed) in degrees.
double angle_degrees(i16 angle);
// pointing_main for a target position, seen from the current client's
// origin along its view angles.
bool client_aims_at(i16 x, i16 y, i16 z, Aim_Best& best);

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
