#include "messaging/pointing.h"

// Until aiming is tracked nothing is pointed at and nobody is near.

bool pointing_main(double, double, double, double, double, double&, double&, double&)
{
    return false;
}

int qw_pointing_entity_nr(bool, bool)
{
    return -1;
}

int q2_pointing_entity_nr(bool)
{
    return -1;
}

u8 qw_teammates_in_vicinity()
{
    return 0;
}

u8 qw_enemies_in_vicinity()
{
    return 0;
}

u8 q2_teammates_in_vicinity()
{
    return 0;
}

u8 q2_enemies_in_vicinity()
{
    return 0;
}
