#include "quake2/outside_calls.h"

#include "core/clients.h"
#include "core/queues.h"
#include "messaging/queries.h"
#include "messaging/triggers.h"

void q2_team_alias(const char* alias)
{
    call_team_alias(alias);
}

const char* q2_nearest_location_name()
{
    return nullptr;
}

void q2_list_frags() {}

void q2_load_loc_file(const char*) {}

void q2_new_map_for_modified_check()
{
    if (client != nullptr && client->client_id == modified_client_id)
        modified_done = 0;
}

bool q2_modified_check_done_here()
{
    return client != nullptr && client->client_id == modified_client_id && modified_done != 0
        && modified_vidrestart == 0;
}

bool q2_client_link_message(int, const u8*, std::size_t, std::size_t&, bool&)
{
    return false;
}
