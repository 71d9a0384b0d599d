#include "quake2/outside_calls.h"

#include "commands/dispatcher.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "messaging/locations.h"

void q2_team_alias(const char* alias)
{
    if (client != nullptr)
        print_to_client(client, alias, print_kind_stufftext);
}

const char* q2_nearest_location_name()
{
    return get_nearest_location_name();
}

void q2_list_frags()
{
    // The intermission call passes the shared buffer, which the dispatcher
    // empties: an argument that keeps the list silent when it is empty.
    execute_command(120, buffer);
}

void q2_load_loc_file(const char* map)
{
    init_load_loc_file(map);
}

void q2_new_map_for_modified_check() {}

bool q2_modified_check_done_here()
{
    return false;
}

bool q2_client_link_message(int, const u8*, std::size_t, std::size_t&, bool&)
{
    return false;
}
