#include "quake2/outside_calls.h"

#include "core/clients.h"
#include "core/queues.h"

void q2_team_alias(const char* alias)
{
    if (client != nullptr)
        print_to_client(client, alias, print_kind_stufftext);
}

const char* q2_nearest_location_name()
{
    return nullptr;
}

u8 q2_teammates_in_vicinity()
{
    return 0;
}

u8 q2_enemies_in_vicinity()
{
    return 0;
}

void q2_list_frags() {}
