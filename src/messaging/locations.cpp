#include "messaging/locations.h"

#include <cmath>

#include "core/clients.h"

// Until .loc files are loaded no client has a mark.

const char* get_nearest_location_name()
{
    return client != nullptr && client->game == 1 ? "%l" : "";
}

int get_nearest_location_number(i16, i16, i16)
{
    return -1;
}

const char* location_pointing()
{
    return "";
}

double get_distance(i16 x1, i16 y1, i16 z1, i16 x2, i16 y2, i16 z2)
{
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    const double dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
