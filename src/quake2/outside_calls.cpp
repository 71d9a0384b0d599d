#include "quake2/outside_calls.h"

#include "commands/dispatcher.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "messaging/locations.h"
#include "menu/proxy_link.h"
#include "messaging/queries.h"
#include "messaging/triggers.h"

void q2_team_alias(const char* alias)
{
    call_team_alias(alias);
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

bool q2_client_link_message(int code, const u8* data, std::size_t length, std::size_t& position, bool& menu_wanted)
{
    Message_Reader r(data, length);
    r.seek(position);
    Message_Writer w(client->packet, packet_size - 1, client->packet_length);
    if (!link_client_message(code, r, w, menu_wanted) || client == nullptr || r.bad() || w.overflowed())
        return false;
    position = r.position();
    client->packet_length = static_cast<u16>(w.size());
    return true;
}

bool q2_server_link_message(int code, Message_Reader& r, Message_Writer& w)
{
    return link_server_message(code, r, w);
}
