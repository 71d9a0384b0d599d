#include "quakeworld/outside_calls.h"

#include <cstdio>

#include "commands/command_filter.h"
#include "commands/dispatcher.h"
#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "messaging/locations.h"
#include "messaging/pointing.h"
#include "quakeworld/game_data.h"
#include "messaging/statistics.h"
#include "menu/proxy_link.h"
#include "messaging/chat.h"
#include "messaging/triggers.h"

const char* qw_filter_client_command(const char* text)
{
    // The filter may change the command in place: it gets its own copy.
    static char command[max_datagram + 1];
    std::snprintf(command, sizeof command, "%s", text);
    return analyse_console_command(command);
}

void qw_team_alias(const char* alias)
{
    call_team_alias(alias);
}

const char* qw_frag_message(const char* text)
{
    return parse_death_message(text);
}

const char* qw_chat_message(const char* text)
{
    return analyse_chat_message(text);
}

const char* qw_other_print(const char* text, int level)
{
    return check_for_trigger(text, level);
}

void qw_list_frags()
{
    // The intermission call passes the shared buffer, which the dispatcher
    // empties: an argument that keeps the list silent when it is empty.
    execute_command(148, buffer);
}

void qw_map_loaded(const char*)
{
    // The file's name comes from the map's name only once the analyser's
    // guard has found it fit for a path.
    init_load_loc_file(qw_map_for_path());
}

const char* qw_nearest_location_name()
{
    return get_nearest_location_name();
}

u8 qw_teammates_near()
{
    return qw_teammates_in_vicinity();
}

u8 qw_enemies_near()
{
    return qw_enemies_in_vicinity();
}

bool qw_server_link_message(int code, Message_Reader& r, Message_Writer& w)
{
    return link_server_message(code, r, w);
}

bool qw_client_link_message(int code, Message_Reader& r, Message_Writer& w, bool& menu_key)
{
    return link_client_message(code, r, w, menu_key);
}
