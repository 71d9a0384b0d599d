// Location marks of the current client's map, loaded from and saved to the
// map's .loc file.
#pragma once

#include "core/types.h"

// The name of the mark nearest the client's origin (the mark's own text);
// without any mark "%l" for a Quake 2 client, "" otherwise.
const char* get_nearest_location_name();
// The index of the nearest mark of the client's map, or -1.
int get_nearest_location_number(i16 x, i16 y, i16 z);
// The name of the mark the player points at, or "".
const char* location_pointing();
// The distance of two points.
double get_distance(i16 x1, i16 y1, i16 z1, i16 x2, i16 y2, i16 z2);
